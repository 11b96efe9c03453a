// Text files for the preview: the encoding detected, the first kMaxTextBytes converted to UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/NameEncoding.h"

namespace qm::preview {

/// At most this much of a file is read as text (1 MiB).
inline constexpr std::size_t kMaxTextBytes = 1024 * 1024;

enum class TextEncoding {
    Utf8Bom,  // EF BB BF
    Utf16Le,  // FF FE
    Utf16Be,  // FE FF
    Utf8,     // no mark, valid UTF-8
    Names,    // the archive's name encoding
};

/// From the byte order mark (UTF-8, UTF-16 LE or BE); else UTF-8 when the first kMaxTextBytes are valid
/// UTF-8 (a sequence cut at that bound aside); else the archive's name encoding.
TextEncoding DetectTextEncoding(std::span<const std::uint8_t> data);

/// The name shown for an encoding: "UTF-8", "UTF-16 LE", "UTF-16 BE", or the name encoding's own name
/// ("Windows-1252" or "ANSI code page" for its default rule).
std::string TextEncodingName(TextEncoding encoding, const NameEncoding& names);

struct Text {
    std::string utf8;  // always valid UTF-8, without the byte order mark
    TextEncoding encoding = TextEncoding::Utf8;
    bool cut = false;  // the data is longer than kMaxTextBytes
};

/// The first kMaxTextBytes of `data` in `encoding` (a choice of the user's, or DetectTextEncoding's)
/// as UTF-8. Bytes that do not convert become U+FFFD; a character cut at the bound is dropped.
Text DecodeText(std::span<const std::uint8_t> data, TextEncoding encoding, const NameEncoding& names);
inline Text DecodeText(std::span<const std::uint8_t> data, const NameEncoding& names) {
    return DecodeText(data, DetectTextEncoding(data), names);
}

}  // namespace qm::preview
