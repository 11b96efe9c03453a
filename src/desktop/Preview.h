// What both preview panes share: what a file is shown as (decided here, drawn by each pane), the bounded
// reads behind each view, the hex view's rows and the detail lines beside a texture or a sound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "operations/App.h"
#include "operations/Preview.h"
#include "preview/Picture.h"
#include "preview/Refusal.h"
#include "preview/Sound.h"
#include "preview/Text.h"

namespace qm {

enum class PreviewKind {
    None,     // not a file, or nothing selected
    Text,     // decoded text, wrapped
    Image,    // a format the system's image readers decode (PNG, JPEG, BMP, GIF, TIFF)
    Texture,  // DDS or TGA, through the core's decoders
    Sound,    // WAV or Ogg Vorbis, decoded to PCM and played from memory
    Hex,      // anything else: offsets, hex and text columns over the whole file
};

/// A text view reads at most this much of a file.
inline constexpr std::int64_t kPreviewTextBytes = 1024 * 1024;
/// Images, textures and sounds are decoded whole, so read whole; a larger one is shown as hex.
inline constexpr std::int64_t kPreviewDecodeBytes = 32 * 1024 * 1024;

/// What a decoder takes: the first kPreviewDecodeBytes of file item i, or `head` (its first bytes, read
/// before) when that holds them all already.
ItemHead ReadForDecoding(const AppState& app, std::int32_t itemIndex, const ItemHead& head);

/// The most pixels a picture is decoded to (4096 x 4096, 64 MiB as RGBA8).
inline constexpr std::uint64_t kPreviewMaxPixels = 4096ull * 4096ull;

/// How a file is shown, from its type (any case, without the dot), its whole size and its first bytes. A
/// picture or sound over kPreviewDecodeBytes is shown as hex; a file of no known type is text when its
/// first bytes hold no control bytes (tab, line feed, carriage return, form feed aside) and start with no
/// byte order mark of UTF-16, else hex.
PreviewKind PreviewKindOf(std::string_view type, std::int64_t size, std::span<const std::uint8_t> head);

/// Reads [offset, offset + length) of the file shown, fewer bytes at its end; empty on a failed read.
using RangeReader = std::function<std::vector<std::uint8_t>(std::int64_t offset, std::int64_t length)>;

/// A reader of file item i through the bounded read of its volume.
RangeReader ItemRangeReader(const AppState& app, std::int32_t itemIndex);

inline constexpr std::int64_t kHexBytesPerLine = 16;
/// The hex view reads the file in windows of this size, keeping the two used last.
inline constexpr std::int64_t kHexWindowBytes = 64 * 1024;

/// "0000fff0  41 42 ...  |AB..|": the offset, up to 16 bytes as hex (the line padded to full width) and the
/// bytes as ASCII with '.' for others.
std::string HexLine(std::int64_t offset, std::span<const std::uint8_t> bytes);

/// The rows of a hex view over a file of `size` bytes, any of them at any time: the windows holding the
/// rows asked for are read through `read`, never the whole file.
class HexRows {
public:
    HexRows(std::int64_t size, RangeReader read);
    std::int64_t LineCount() const { return (size_ + kHexBytesPerLine - 1) / kHexBytesPerLine; }
    /// Line i (0 based); empty past the end or where the read failed.
    std::string Line(std::int64_t i);

private:
    struct Window {
        std::int64_t start = -1;
        std::vector<std::uint8_t> bytes;
    };
    const Window& WindowAt(std::int64_t start);

    std::int64_t size_;
    RangeReader read_;
    Window windows_[2];
    int recent_ = 1;  // the window used last
};

/// The lines beside a texture: its stored format, "W x H" of its largest level (the level shown when that
/// is a smaller one) and its mip levels.
std::vector<std::string> TextureDetails(const std::string& format, std::int32_t width, std::int32_t height,
                                        std::int32_t mipCount, std::int32_t levelShown, std::int32_t shownWidth,
                                        std::int32_t shownHeight);

/// The lines beside a sound: its format, duration ("m:ss.cc"), rate and channels.
std::vector<std::string> SoundDetails(const std::string& format, double seconds, std::int32_t rate,
                                      std::int32_t channels);

/// The same for a decoded picture and sound.
std::vector<std::string> TextureDetails(const preview::Picture& picture);
std::vector<std::string> SoundDetails(const preview::Sound& sound);

/// A texture (DDS or TGA by its type) or a sound (WAV or OGG) decoded through the core's decoders, bounded
/// as they are. False with `problem` set when the type names neither or the data is refused.
[[nodiscard]] bool DecodeTexture(std::string_view type, std::span<const std::uint8_t> file, preview::Picture& out,
                                 preview::Refusal& problem);
[[nodiscard]] bool DecodeSound(std::string_view type, std::span<const std::uint8_t> file, preview::Sound& out,
                               preview::Refusal& problem);

/// A texture or a sound of file item i as its pane shows it: read through ReadForDecoding (`head` its first
/// bytes) and decoded by the decoder `kind` names. Neither is set when the read or the decoder refused,
/// and `problem` says why.
struct DecodedPreview {
    std::optional<preview::Picture> texture;
    std::optional<preview::Sound> sound;
    preview::Refusal problem;
};
DecodedPreview DecodeForPreview(const AppState& app, std::int32_t itemIndex, const ItemHead& head, PreviewKind kind,
                                std::string_view type);

/// A RIFF WAVE file of 16-bit PCM holding the sound's samples, for a system player that takes a file in
/// memory.
std::vector<std::uint8_t> PcmWave(const preview::Sound& sound);

/// The text view's encoding menu: "Automatic" (detected from the data), then each encoding to force.
struct TextEncodingChoice {
    const char* caption;
    std::optional<preview::TextEncoding> encoding;  // empty: detected
    /// With TextEncoding::Names: the 8-bit encoding of this name ("WINDOWS-1251", ...), not the names' own.
    const char* named = nullptr;
};
/// Automatic, the Unicode forms, the names' encoding, then each 8-bit encoding the names can be shown in.
std::span<const TextEncodingChoice> TextEncodingChoices();

/// The text shown for `data` (its first kPreviewTextBytes or more): in `forced` when given, else in the
/// detected encoding; `caption` names the encoding used ("UTF-16 LE", the name encoding's name, ...).
struct PreviewText {
    std::string utf8;
    std::string caption;
    bool cut = false;  // only the first kPreviewTextBytes are shown
};
PreviewText DecodePreviewText(std::span<const std::uint8_t> data, std::optional<preview::TextEncoding> forced,
                              const NameEncoding& names);
/// The text in the encoding `choice` gives (its own 8-bit encoding for a named one).
PreviewText DecodePreviewText(std::span<const std::uint8_t> data, const TextEncodingChoice& choice,
                              const NameEncoding& names);

/// The line beside a text: the encoding used, and ", the first 1 MiB" when it was cut.
std::string TextDetails(const PreviewText& text);

/// "1:05.25": minutes, seconds and hundredths.
std::string Duration(double seconds);

/// The system's image readers behind a pane (a toolkit's readers, the system's codecs). A reader keeps the
/// picture it decoded last, which its pane draws.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    /// Whether it reads files of this type (lower case) beyond the common ones PreviewKindOf names: such a
    /// file, else shown as hex, is tried as a picture first.
    virtual bool ReadsType(std::string_view type) const {
        (void)type;
        return false;
    }
    /// Decodes a whole file of this type (lower case) and keeps the picture; false when it does not take
    /// the data or the picture has over kPreviewMaxPixels.
    virtual bool Read(std::string_view type, std::span<const std::uint8_t> file) = 0;
};

/// What a pane shows for a file item, with what it needs to draw it.
struct PreviewShown {
    /// None: nothing selected, or the file could not be read (`message` says why); Image: the pane's
    /// ImageReader holds the picture.
    PreviewKind kind = PreviewKind::None;
    /// Shown in place of a preview: why the file could not be read.
    std::string message;
    /// The line above the view: a texture's or a sound's details, or why a texture or sound is shown as hex.
    std::vector<std::string> details;
    /// Text: the file's first kPreviewTextBytes and one more when there is one (the text was cut), for
    /// DecodePreviewText in the encoding chosen.
    std::vector<std::uint8_t> text;
    std::optional<preview::Picture> texture;
    std::optional<preview::Sound> sound;
    /// Hex: the rows over the whole file, read through the bounded read of its volume.
    std::unique_ptr<HexRows> hex;
};

/// Decides how file item i (0 or not a file: nothing) is shown: its first bytes read, the kind chosen by
/// PreviewKindOf; a picture the image reader does not take, and a texture or a sound its decoder refuses
/// (the reason in the details), are shown as hex. `app` outlives the hex rows.
PreviewShown DescribePreview(const AppState& app, std::int32_t itemIndex, ImageReader& images);

}  // namespace qm
