// Turning the archive's 8-bit names into UTF-8 text for output, display and file names.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf8.h"

namespace qm {

class NameEncoding {
public:
    /// The default: UTF-8 when the bytes are valid UTF-8, otherwise the ANSI code page on Windows and
    /// Windows-1252 elsewhere.
    NameEncoding() = default;
    /// A named 8-bit encoding known to the system (iconv, or a Windows code page) ("CP932", "GBK", "WINDOWS-1252",
    /// "UTF-8", ...); nullopt when it is unknown. An empty name gives the default.
    static std::optional<NameEncoding> Named(std::string_view name);

    /// Always valid UTF-8; bytes that do not convert become U+FFFD.
    std::string ToUtf8(std::string_view bytes) const;
    /// UTF-8 text as the 8-bit bytes that the archive stores: the bytes themselves for the default rule,
    /// else converted to the named encoding. nullopt when the text is not valid UTF-8 or the encoding
    /// cannot hold one of its characters.
    std::optional<std::string> FromUtf8(std::string_view utf8) const;
    /// Converts the bytes at `start`..end of `text` to UTF-8 in place; they stay as they are when they need
    /// no conversion.
    void ToUtf8InPlace(std::string& text, std::size_t start) const;
    const std::string& Name() const { return name_; }

    /// The default rule with the encoding detected for one archive's names (DetectNameEncoding's result):
    /// non-ASCII names are decoded and encoded with it; "" keeps the plain default rule. Name() stays "".
    static NameEncoding Automatic(std::string detected);
    /// The encoding the default rule uses for non-UTF-8 names ("" for none detected).
    const std::string& Detected() const { return detected_; }

private:
    std::string name_;      // empty: the default rule
    std::string detected_;  // with the default rule: the detected codec
};

/// The names' 8-bit encoding judged from their bytes: "" when every name is valid UTF-8 or nothing is clear
/// (the default rule), else "CP932", "GBK" or "WINDOWS-1251": of the candidates that decode every name, the one
/// whose characters look most like its script. Only the first `limit` non-ASCII names are read.
std::string DetectNameEncoding(const std::vector<std::string_view>& names, std::size_t limit = 10000);

}  // namespace qm
