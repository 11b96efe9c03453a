/*
 * Finds the encoding of a file's bytes and converts its head, at most kMaxTextBytes, to UTF-8.
 * Detection trusts a byte order mark first and then tests the head for valid UTF-8. Decoding takes
 * the encoding it is given without checking it against the data, so it looks for the mark again
 * and repairs what does not fit. Both trim a UTF-8 sequence split by the bound in the same way,
 * and no state is kept between calls.
 */
#include "preview/Text.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace qm::preview {

namespace {

// The view shares the span's memory, so the bytes must outlive it.
std::string_view View(std::span<const std::uint8_t> d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

bool StartsWith(std::span<const std::uint8_t> d, std::initializer_list<std::uint8_t> mark) {
    // The size test comes first because std::equal reads mark.size() bytes of d without knowing
    // where d ends.
    return d.size() >= mark.size() && std::equal(mark.begin(), mark.end(), d.begin());
}

// The length of `s` without a UTF-8 sequence that the cut at the bound left unfinished.
std::size_t WithoutCutSequence(std::string_view s) {
    // Three steps back are enough: an unfinished sequence has at most three of its four bytes. A
    // tail of E2 82 passes 82, finds E2 at back = 2 with length 3, and loses both bytes; a tail of
    // E2 82 AC finds E2 at back = 3 and stays whole.
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? s.size() - back : s.size();
    }
    // Reached for an empty string or a tail of continuation bytes alone, such as the last three of
    // a complete four-byte sequence; nothing is trimmed.
    return s.size();
}

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t SequenceAt(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    // C0 and C1 are left out because they could only start overlong forms. The narrowed
    // second-byte bounds do the same for E0 and F0, and for F4 they stop at U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length test must stay first: it keeps b(i + 1) and the loop below inside s. Callers pass
    // i < s.size(), so the subtraction does not wrap.
    if (s.size() - i < n || b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return n;
}

// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string RepairUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = SequenceAt(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte is skipped, not the length the lead byte promised, so valid text after a
            // broken sequence survives: E2 82 41 becomes two U+FFFD and "A".
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// UTF-16 code units, an unpaired surrogate as U+FFFD; an odd last byte is left out.
std::string Utf16ToUtf8(std::span<const std::uint8_t> d, bool bigEndian) {
    std::string out;
    // A two-byte unit takes at most three bytes in UTF-8 and a four-byte pair takes four, so half
    // as much again holds the whole result.
    out.reserve(d.size() + d.size() / 2);
    const std::size_t units = d.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        return bigEndian ? static_cast<char32_t>(d[2 * i] << 8 | d[2 * i + 1])
                         : static_cast<char32_t>(d[2 * i + 1] << 8 | d[2 * i]);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = U+1F600. The extra step below passes the low half.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // A high surrogate without its partner ends up here too; the unit after it is not consumed
        // and is read on its own in the next round.
        AppendUtf8(out, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return out;
}

std::span<const std::uint8_t> Head(std::span<const std::uint8_t> d) {
    return d.first(std::min(d.size(), kMaxTextBytes));
}

}  // namespace

TextEncoding DetectTextEncoding(std::span<const std::uint8_t> data) {
    if (StartsWith(data, {0xEF, 0xBB, 0xBF})) return TextEncoding::Utf8Bom;
    if (StartsWith(data, {0xFF, 0xFE})) return TextEncoding::Utf16Le;
    if (StartsWith(data, {0xFE, 0xFF})) return TextEncoding::Utf16Be;
    std::string_view head = View(Head(data));
    // Trimmed only when data goes on past the bound. A shorter file that ends inside a sequence is
    // really malformed and must count as invalid.
    if (data.size() > kMaxTextBytes) head = head.substr(0, WithoutCutSequence(head));
    return IsValidUtf8(head) ? TextEncoding::Utf8 : TextEncoding::Names;
}

std::string TextEncodingName(TextEncoding encoding, const NameEncoding& names) {
    switch (encoding) {
        case TextEncoding::Utf8Bom:
        case TextEncoding::Utf8:
            return "UTF-8";
        case TextEncoding::Utf16Le:
            return "UTF-16 LE";
        case TextEncoding::Utf16Be:
            return "UTF-16 BE";
        case TextEncoding::Names:
            break;
    }
    // An empty name stands for the default rule, whose name depends on the platform.
    if (!names.Name().empty()) return names.Name();
#ifdef _WIN32
    return "ANSI code page";
#else
    return "Windows-1252";
#endif
}

Text DecodeText(std::span<const std::uint8_t> data, TextEncoding encoding, const NameEncoding& names) {
    Text text;
    text.encoding = encoding;
    text.cut = data.size() > kMaxTextBytes;
    const auto head = Head(data);
    switch (encoding) {
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: {
            // The mark is tested for, not assumed, because the encoding may be chosen for a file
            // without one. It has already counted towards the bound, since head was cut before it
            // is removed.
            const std::size_t mark =
                StartsWith(head, encoding == TextEncoding::Utf16Le ? std::initializer_list<std::uint8_t>{0xFF, 0xFE}
                                                                   : std::initializer_list<std::uint8_t>{0xFE, 0xFF})
                    ? 2
                    : 0;
            text.utf8 = Utf16ToUtf8(head.subspan(mark), encoding == TextEncoding::Utf16Be);
            break;
        }
        case TextEncoding::Utf8Bom:
        case TextEncoding::Utf8: {
            std::string_view s = View(head);
            if (StartsWith(head, {0xEF, 0xBB, 0xBF})) s.remove_prefix(3);
            if (text.cut) s = s.substr(0, WithoutCutSequence(s));
            // Invalid UTF-8 gets here only by the user's choice.
            text.utf8 = IsValidUtf8(s) ? std::string(s) : RepairUtf8(s);
            break;
        }
        case TextEncoding::Names:
            text.utf8 = names.ToUtf8(View(head));
            break;
    }
    return text;
}

}  // namespace qm::preview
