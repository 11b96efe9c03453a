/*
 * Converts text between UTF-8 and Windows-1252, and tests whether bytes are well-formed UTF-8 or
 * plain printable ASCII. Both directions share one 32-entry table for the bytes 0x80..0x9F,
 * indexed when decoding and searched when encoding; every other byte equals its code point.
 * Encoding validates the whole input first, so its own loop can trust lead bytes and lengths. No
 * state is kept between calls.
 */
#include "base/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace qm {

// The lead byte carries the length and the top bits, and each later byte six more bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; 0 marks the unassigned bytes.
constexpr char16_t kHigh1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (i < s.size()) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp;
        // Lead bytes 0xC0 and 0xC1 could only start an overlong form of ASCII, so they fail here
        // and the range check below needs no case for n == 1.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Refuses a sequence cut off by the end before its bytes are read; i is below the size, so
        // the subtraction cannot wrap.
        if (s.size() - i - 1 < n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone lets through: overlong forms (E0 80 80 gives 0),
        // surrogates (ED A0 80 gives 0xD800) and values past the end (F4 90 80 80 gives 0x110000).
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string Windows1252ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else if (c < 0xA0)
            AppendUtf8(out, kHigh1252[c - 0x80] ? kHigh1252[c - 0x80] : kReplacement);
        else
            AppendUtf8(out, c);
    }
    return out;
}

std::optional<std::string> Utf8ToWindows1252(std::string_view utf8) {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // These thresholds are enough only because the text was validated: no continuation byte
        // can stand at i, and utf8[i + k] stays inside.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // The cast keeps 16 bits, so U+1201A would match the entry 0x201A and U+10000 an
        // unassigned slot; the test of c against 0xFFFF below refuses both.
        const char16_t* hit = std::find(std::begin(kHigh1252), std::end(kHigh1252), static_cast<char16_t>(c));
        if (c > 0xFFFF || c == 0 || hit == std::end(kHigh1252)) return std::nullopt;
        out += static_cast<char>(0x80 + (hit - std::begin(kHigh1252)));
    }
    return out;
}

bool IsPrintableAscii(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // With no top bit set no sum carries into the next byte: b + 0x60 reaches 0x80 from 0x20 up, and
    // b + 0x01 does at 0x7F.
    const auto printable = [](std::uint64_t w) {
        return (w & kHighs) == 0 && ((w + kOnes * 0x60) & ~(w + kOnes) & kHighs) == kHighs;
    };
    // The copy overwrites just the first bytes of w; the remaining blanks pass the test, so an
    // empty text counts as printable.
    std::uint64_t w = kOnes * ' ';  // a short text is padded with blanks
    if (s.size() < 8) {
        if (!s.empty()) std::memcpy(&w, s.data(), s.size());
        return printable(w);
    }
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::memcpy(&w, s.data() + i, 8);
        if (!printable(w)) return false;
    }
    // The last word overlaps the one before.
    if (i < s.size()) std::memcpy(&w, s.data() + s.size() - 8, 8);
    // When the size is a multiple of 8, w still holds the last word of the loop, and testing it
    // again changes nothing.
    return printable(w);
}

}  // namespace qm
