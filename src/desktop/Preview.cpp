/*
 * Chooses how an archive item is previewed and prepares what the view shows. DescribePreview reads
 * a bounded head of the item, lets PreviewKindOf pick a kind from the type text and those bytes,
 * and then hands images to the caller's ImageReader and textures and sounds to DecodeForPreview.
 * An item that cannot be decoded falls back to HexRows, which reads the archive in windows as
 * lines are asked for. The remaining functions turn decoded data into detail lines, text or a
 * playable wave.
 */
#include "desktop/Preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "operations/Preview.h"
#include "preview/Texture.h"

namespace qm {

namespace {

// Folds only ASCII letters, so the bytes of multi-byte UTF-8 characters pass unchanged and the
// result does not depend on the locale.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <std::size_t N>
bool OneOf(const std::string& type, const std::array<std::string_view, N>& types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

constexpr std::array<std::string_view, 7> kImageTypes = {"png", "jpg", "jpeg", "bmp", "gif", "tif", "tiff"};
constexpr std::array<std::string_view, 2> kTextureTypes = {"dds", "tga"};
constexpr std::array<std::string_view, 2> kSoundTypes = {"wav", "ogg"};
constexpr std::array<std::string_view, 14> kTextTypes = {"txt", "ini", "cfg",  "xml", "json", "lua", "csv",
                                                         "log", "htm", "html", "md",  "inf",  "bat", "sh"};

// One control byte other than tab, line feed, carriage return or form feed makes the data binary.
// Bytes from 0x80 up are accepted, so UTF-8 and 8-bit code pages pass. Empty input counts as text
// here, which is why PreviewKindOf tests for it first.
bool LooksLikeText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;  // UTF-16 with its mark: the zero bytes are its own
    for (std::uint8_t b : bytes)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) return false;
    return true;
}

}  // namespace

// The head is used again when it already holds the whole item or as much as decoding may read; a
// small item is thus read once. A head with a failure is read anew.
ItemHead ReadForDecoding(const AppState& app, std::int32_t itemIndex, const ItemHead& head) {
    if (head.cause.empty() && static_cast<std::int64_t>(head.bytes.size()) >= std::min(head.size, kPreviewDecodeBytes))
        return head;
    return ReadItemHead(app, itemIndex, kPreviewDecodeBytes);
}

// A known type decides before the contents do. Pictures and sounds above the decoding limit become
// Hex, since they would be cut, while text types have no size limit because a cut text can still
// be shown. Other types are judged by their head, and an empty one gives Hex.
PreviewKind PreviewKindOf(std::string_view type, std::int64_t size, std::span<const std::uint8_t> head) {
    const std::string t = Lower(type);
    const bool decodable = size <= kPreviewDecodeBytes;
    if (OneOf(t, kImageTypes)) return decodable ? PreviewKind::Image : PreviewKind::Hex;
    if (OneOf(t, kTextureTypes)) return decodable ? PreviewKind::Texture : PreviewKind::Hex;
    if (OneOf(t, kSoundTypes)) return decodable ? PreviewKind::Sound : PreviewKind::Hex;
    if (OneOf(t, kTextTypes)) return PreviewKind::Text;
    return !head.empty() && LooksLikeText(head) ? PreviewKind::Text : PreviewKind::Hex;
}

// The reader keeps a reference to `app` and the bare index: `app` must outlive it, and the index
// must still mean the same item when it is called. A failed read comes back as no bytes, without
// its cause.
RangeReader ItemRangeReader(const AppState& app, std::int32_t itemIndex) {
    return [&app, itemIndex](std::int64_t offset, std::int64_t length) {
        ItemHead range = ReadItemRange(app, itemIndex, offset, length);
        return range.cause.empty() ? std::move(range.bytes) : std::vector<std::uint8_t>{};
    };
}

// Bytes 41 0a at offset 16 give "00000010  41 0a ", then blanks, then " |A.|". The offset has at
// least eight digits and grows to sixteen at most, which fits the buffer with its two spaces and
// the terminator.
std::string HexLine(std::int64_t offset, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char start[24];
    std::snprintf(start, sizeof start, "%08llx  ", static_cast<unsigned long long>(offset));
    std::string out = start;
    const std::size_t n = std::min<std::size_t>(bytes.size(), kHexBytesPerLine);
    for (std::size_t i = 0; i < kHexBytesPerLine; ++i) {
        if (i < n) {
            out += kDigits[bytes[i] >> 4];
            out += kDigits[bytes[i] & 15];
            out += ' ';
        } else {
            // A short last line is padded by the width of each absent byte, so that its text
            // column stays under the others.
            out += "   ";
        }
    }
    out += " |";
    for (std::size_t i = 0; i < n; ++i) out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    out += '|';
    return out;
}

HexRows::HexRows(std::int64_t size, RangeReader read)
    : size_(std::max<std::int64_t>(size, 0)), read_(std::move(read)) {}

// Keeps two windows, so that a view lying across a boundary does not read both again for each
// repaint. The returned reference holds its data only until a later call replaces that window. A
// failed read is kept as an empty window too, and is not tried again until the window is replaced.
const HexRows::Window& HexRows::WindowAt(std::int64_t start) {
    for (int i = 0; i < 2; ++i)
        if (windows_[i].start == start) {
            recent_ = i;
            return windows_[i];
        }
    recent_ = 1 - recent_;  // the one used less recently
    Window& w = windows_[recent_];
    w.start = start;
    // The last window ends with the item, so the reader is not asked for bytes beyond it.
    w.bytes = read_(start, std::min(kHexWindowBytes, size_ - start));
    return w;
}

std::string HexRows::Line(std::int64_t i) {
    if (i < 0 || i >= LineCount()) return {};
    const std::int64_t offset = i * kHexBytesPerLine;
    // The division rounds down to the window's start: with windows of W bytes, offset 2W + 32
    // loads the window at 2W and gives `at` = 32.
    const Window& w = WindowAt(offset / kHexWindowBytes * kHexWindowBytes);
    const std::int64_t at = offset - w.start;
    const auto held = static_cast<std::int64_t>(w.bytes.size());
    // A window that came back short or empty leaves its missing lines blank, though LineCount()
    // still counts them.
    if (at >= held) return {};
    const auto n = static_cast<std::size_t>(std::min(kHexBytesPerLine, held - at));
    return HexLine(offset, std::span(w.bytes.data() + at, n));
}

std::vector<std::string> TextureDetails(const preview::Picture& p) {
    // A full size of zero or less means none was given, and the decoded picture's own size stands
    // in for it.
    return TextureDetails(p.format, p.fullWidth > 0 ? p.fullWidth : p.width, p.fullHeight > 0 ? p.fullHeight : p.height,
                          p.mipCount, p.level, p.width, p.height);
}

std::vector<std::string> SoundDetails(const preview::Sound& s) {
    return SoundDetails(s.format, s.Seconds(), s.rate, s.channels);
}

bool DecodeTexture(std::string_view type, std::span<const std::uint8_t> file, preview::Picture& out,
                   preview::Refusal& problem) {
    const std::string t = Lower(type);
    if (t == "dds") return preview::DecodeDds(file, out, problem);
    if (t == "tga") return preview::DecodeTga(file, out, problem);
    problem = preview::Refusal(preview::RefusalCause::Unsupported);
    return false;
}

bool DecodeSound(std::string_view type, std::span<const std::uint8_t> file, preview::Sound& out,
                 preview::Refusal& problem) {
    const std::string t = Lower(type);
    if (t == "wav") return preview::DecodeWav(file, out, problem);
    if (t == "ogg") return preview::DecodeVorbis(file, out, problem);
    problem = preview::Refusal(preview::RefusalCause::Unsupported);
    return false;
}

// On success either the texture or the sound is set; otherwise `problem` holds the refusal. A
// failed read is reported as damaged data with the read's cause, and a kind other than Texture or
// Sound as unsupported.
DecodedPreview DecodeForPreview(const AppState& app, std::int32_t itemIndex, const ItemHead& head, PreviewKind kind,
                                std::string_view type) {
    DecodedPreview out;
    const ItemHead whole = ReadForDecoding(app, itemIndex, head);
    if (!whole.cause.empty()) {
        out.problem = preview::Refusal(preview::RefusalCause::DamagedData, whole.cause);
    } else if (kind == PreviewKind::Texture) {
        preview::Picture texture;
        if (DecodeTexture(type, whole.bytes, texture, out.problem)) out.texture = std::move(texture);
    } else if (kind == PreviewKind::Sound) {
        preview::Sound sound;
        if (DecodeSound(type, whole.bytes, sound, out.problem)) out.sound = std::move(sound);
    } else {
        out.problem = preview::Refusal(preview::RefusalCause::Unsupported);
    }
    return out;
}

// Builds a 44-byte header followed by the 16-bit samples. The shifts write the low byte first, as
// RIFF needs, whatever the machine's byte order.
std::vector<std::uint8_t> PcmWave(const preview::Sound& sound) {
    const auto dataBytes = static_cast<std::uint32_t>(sound.samples.size() * 2);
    const auto channels = static_cast<std::uint16_t>(sound.channels);
    const auto rate = static_cast<std::uint32_t>(sound.rate);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(four[i]));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 1000 samples make 2000 data bytes, 2036 here
    // and 2044 in all.
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rate);
    // Bytes per second, then bytes per frame: stereo at 44100 Hz gives 176400 and 4.
    u32(rate * channels * 2u);
    u16(static_cast<std::uint16_t>(channels * 2u));
    u16(16);
    text("data");
    u32(dataBytes);
    for (std::int16_t s : sound.samples) u16(static_cast<std::uint16_t>(s));
    return out;
}

std::span<const TextEncodingChoice> TextEncodingChoices() {
    using E = preview::TextEncoding;
    // No encoding means detection from the data. The entries with a third value decode as names
    // do, but in that code page instead of the archive's encoding.
    static constexpr TextEncodingChoice kChoices[] = {
        {"Automatic", std::nullopt},  {"UTF-8", E::Utf8},          {"UTF-16 LE", E::Utf16Le},
        {"UTF-16 BE", E::Utf16Be},    {"Name encoding", E::Names}, {"Windows-1252", E::Names, "WINDOWS-1252"},
        {"CP932", E::Names, "CP932"}, {"GBK", E::Names, "GBK"},    {"Windows-1251", E::Names, "WINDOWS-1251"},
    };
    return kChoices;
}

PreviewText DecodePreviewText(std::span<const std::uint8_t> data, const TextEncodingChoice& choice,
                              const NameEncoding& names) {
    // When the named code page is not available, the text is decoded with `names` instead, and the
    // caption then tells the encoding really used.
    if (choice.named)
        if (const std::optional<NameEncoding> named = NameEncoding::Named(choice.named)) {
            PreviewText text = DecodePreviewText(data, choice.encoding, *named);
            text.caption = choice.caption;
            return text;
        }
    return DecodePreviewText(data, choice.encoding, names);
}

PreviewText DecodePreviewText(std::span<const std::uint8_t> data, std::optional<preview::TextEncoding> forced,
                              const NameEncoding& names) {
    preview::Text text = preview::DecodeText(data, forced ? *forced : preview::DetectTextEncoding(data), names);
    return {std::move(text.utf8), preview::TextEncodingName(text.encoding, names), text.cut};
}

std::string TextDetails(const PreviewText& text) { return text.caption + (text.cut ? ", the first 1 MiB" : ""); }

// Rounding to hundredths comes before the split, so a carry reaches the minutes: 59.999 gives 6000
// and "1:00.00", not "0:60.00". 125.5 gives 12550 and "2:05.50". Negative lengths count as 0.
std::string Duration(double seconds) {
    const auto hundredths = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 100.0));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

std::vector<std::string> TextureDetails(const std::string& format, std::int32_t width, std::int32_t height,
                                        std::int32_t mipCount, std::int32_t levelShown, std::int32_t shownWidth,
                                        std::int32_t shownHeight) {
    std::vector<std::string> lines{format, std::to_string(width) + " x " + std::to_string(height)};
    lines.push_back(mipCount == 1 ? "1 mip level" : std::to_string(mipCount) + " mip levels");
    // Level 0 is the full picture, whose size is already given above.
    if (levelShown > 0)
        lines.push_back("Shown: level " + std::to_string(levelShown) + ", " + std::to_string(shownWidth) + " x " +
                        std::to_string(shownHeight));
    return lines;
}

std::vector<std::string> SoundDetails(const std::string& format, double seconds, std::int32_t rate,
                                      std::int32_t channels) {
    const std::string layout = channels == 1   ? "Mono"
                               : channels == 2 ? "Stereo"
                                               : std::to_string(channels) + " channels";
    return {format, Duration(seconds), std::to_string(rate) + " Hz", layout};
}

PreviewShown DescribePreview(const AppState& app, std::int32_t itemIndex, ImageReader& images) {
    PreviewShown shown;
    // Directories and indexes outside 1..Count() give the default result, before the table is read
    // at that index.
    if (itemIndex < 1 || itemIndex > app.table.Count() || !app.table.At(itemIndex).IsFile()) return shown;
    const std::string type = Lower(app.encoding.ToUtf8(app.table.At(itemIndex).typeText));
    // A byte past the text view's bound, so that a text cut there says so.
    const ItemHead head = ReadItemHead(app, itemIndex, kPreviewTextBytes + 1);
    if (!head.cause.empty()) {
        shown.message = head.cause;
        return shown;
    }
    const PreviewKind kind = PreviewKindOf(type, head.size, head.bytes);
    // The second case lets the ImageReader try types it knows beyond the fixed list. The size is
    // tested again because Hex also stands for pictures too large to decode. If reading fails,
    // control goes on to the hex view.
    if (kind == PreviewKind::Image ||
        (kind == PreviewKind::Hex && head.size <= kPreviewDecodeBytes && images.ReadsType(type))) {
        const ItemHead whole = ReadForDecoding(app, itemIndex, head);
        if (whole.cause.empty() && images.Read(type, whole.bytes)) {
            shown.kind = PreviewKind::Image;
            return shown;
        }
    } else if (kind == PreviewKind::Text) {
        shown.kind = PreviewKind::Text;
        shown.text = head.bytes;
        return shown;
    } else if (kind == PreviewKind::Texture || kind == PreviewKind::Sound) {
        DecodedPreview decoded = DecodeForPreview(app, itemIndex, head, kind, type);
        if (decoded.texture) {
            shown.kind = PreviewKind::Texture;
            shown.details = TextureDetails(*decoded.texture);
            shown.texture = std::move(decoded.texture);
            return shown;
        }
        if (decoded.sound) {
            shown.kind = PreviewKind::Sound;
            shown.details = SoundDetails(*decoded.sound);
            shown.sound = std::move(decoded.sound);
            return shown;
        }
        // The reason for the refusal goes with the hex view that follows.
        shown.details = {decoded.problem.Text()};
    }
    shown.kind = PreviewKind::Hex;
    // The rows hold a reader that refers to `app`, so they must not be used after it is gone.
    shown.hex = std::make_unique<HexRows>(head.size, ItemRangeReader(app, itemIndex));
    return shown;
}

}  // namespace qm
