// Finding the control characters that plain output shows escaped: C0, DEL and C1 in UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qm {

/// The first index at or after `i` of a byte that is or may begin a control character: below 0x20, 0x7F,
/// or 0xC2 (the lead byte of U+0080..U+00BF). Eight bytes at a time where none is.
inline std::size_t FindControlLead(std::string_view s, std::size_t i) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        const std::uint64_t del = x ^ (kOnes * 0x7F);
        const std::uint64_t lead = x ^ (kOnes * 0xC2);
        // A byte below 0x20, a zero byte in del or in lead: no false negatives.
        if ((((x - kOnes * 0x20) & ~x) | ((del - kOnes) & ~del) | ((lead - kOnes) & ~lead)) & kHighs) break;
    }
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F || c == 0xC2) return i;
    }
    return s.size();
}

/// Whether the text may hold a control character as the escaping of plain output sees them (false: it holds none).
inline bool MayHoldControl(std::string_view utf8) { return FindControlLead(utf8, 0) < utf8.size(); }

}  // namespace qm
