#include "desktop/Preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "operations/Preview.h"

namespace qm {

namespace {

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

bool LooksLikeText(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return true;  // UTF-16 with its mark: the zero bytes are its own
    for (std::uint8_t b : bytes)
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) return false;
    return true;
}

}  // namespace

PreviewKind PreviewKindOf(std::string_view type, std::int64_t size, std::span<const std::uint8_t> head) {
    const std::string t = Lower(type);
    const bool decodable = size <= kPreviewDecodeBytes;
    if (OneOf(t, kImageTypes)) return decodable ? PreviewKind::Image : PreviewKind::Hex;
    if (OneOf(t, kTextureTypes)) return decodable ? PreviewKind::Texture : PreviewKind::Hex;
    if (OneOf(t, kSoundTypes)) return decodable ? PreviewKind::Sound : PreviewKind::Hex;
    if (OneOf(t, kTextTypes)) return PreviewKind::Text;
    return !head.empty() && LooksLikeText(head) ? PreviewKind::Text : PreviewKind::Hex;
}

RangeReader ItemRangeReader(const AppState& app, std::int32_t itemIndex) {
    return [&app, itemIndex](std::int64_t offset, std::int64_t length) {
        ItemHead range = ReadItemRange(app, itemIndex, offset, length);
        return range.cause.empty() ? std::move(range.bytes) : std::vector<std::uint8_t>{};
    };
}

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

const HexRows::Window& HexRows::WindowAt(std::int64_t start) {
    for (int i = 0; i < 2; ++i)
        if (windows_[i].start == start) {
            recent_ = i;
            return windows_[i];
        }
    recent_ = 1 - recent_;  // the one used less recently
    Window& w = windows_[recent_];
    w.start = start;
    w.bytes = read_(start, std::min(kHexWindowBytes, size_ - start));
    return w;
}

std::string HexRows::Line(std::int64_t i) {
    if (i < 0 || i >= LineCount()) return {};
    const std::int64_t offset = i * kHexBytesPerLine;
    const Window& w = WindowAt(offset / kHexWindowBytes * kHexWindowBytes);
    const std::int64_t at = offset - w.start;
    const auto held = static_cast<std::int64_t>(w.bytes.size());
    if (at >= held) return {};
    const auto n = static_cast<std::size_t>(std::min(kHexBytesPerLine, held - at));
    return HexLine(offset, std::span(w.bytes.data() + at, n));
}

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

}  // namespace qm
