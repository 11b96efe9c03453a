#include "archive/NameEncoding.h"

#include <cstdint>
#include <cstring>

#include "platform/Platform.h"

namespace qm {

std::optional<NameEncoding> NameEncoding::Named(std::string_view name) {
    NameEncoding e;
    if (name.empty()) return e;
    std::string n(name);
    if (!platform::HasCodec(n)) return std::nullopt;
    e.name_ = std::move(n);
    return e;
}

namespace {

// No byte has its top bit set; eight bytes a step.
bool IsAscii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

}  // namespace

void NameEncoding::ToUtf8InPlace(std::string& text, std::size_t start) const {
    const std::string_view bytes = std::string_view(text).substr(start);
    if (IsAscii(bytes) || (name_.empty() && IsValidUtf8(bytes))) return;
    std::string utf8 = ToUtf8(bytes);
    text.resize(start);
    text += utf8;
}

std::string NameEncoding::ToUtf8(std::string_view bytes) const {
    if (IsAscii(bytes)) return std::string(bytes);
    if (name_.empty()) return IsValidUtf8(bytes) ? std::string(bytes) : platform::LegacyToUtf8(bytes);
    return platform::CodecToUtf8(name_, bytes);
}

std::optional<std::string> NameEncoding::FromUtf8(std::string_view utf8) const {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    if (name_.empty()) return std::string(utf8);
    return platform::Utf8ToCodec(name_, utf8);
}

}  // namespace qm
