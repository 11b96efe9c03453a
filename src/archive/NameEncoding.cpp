#include "archive/NameEncoding.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/Platform.h"

namespace qm {

std::optional<NameEncoding> NameEncoding::Named(std::string_view name) {
    NameEncoding e;
    // An empty name yields the default encoding without asking the platform; a name for which it
    // has no codec yields nullopt.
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
        // memcpy reads the word without needing aligned data.
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

}  // namespace

NameEncoding NameEncoding::Automatic(std::string detected) {
    NameEncoding e;
    if (!detected.empty() && platform::HasCodec(detected)) e.detected_ = std::move(detected);
    return e;
}

void NameEncoding::ToUtf8InPlace(std::string& text, std::size_t start) const {
    const std::string_view bytes = std::string_view(text).substr(start);
    if (IsAscii(bytes) || (name_.empty() && detected_.empty() && IsValidUtf8(bytes))) return;
    std::string utf8 = ToUtf8(bytes);
    text.resize(start);
    text += utf8;
}

std::string NameEncoding::ToUtf8(std::string_view bytes) const {
    if (IsAscii(bytes)) return std::string(bytes);
    if (name_.empty() && !detected_.empty()) return platform::CodecToUtf8(detected_, bytes);
    if (name_.empty()) return IsValidUtf8(bytes) ? std::string(bytes) : platform::LegacyToUtf8(bytes);
    return platform::CodecToUtf8(name_, bytes);
}

std::optional<std::string> NameEncoding::FromUtf8(std::string_view utf8) const {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    if (name_.empty() && !detected_.empty() && !IsAscii(utf8)) return platform::Utf8ToCodec(detected_, utf8);
    if (name_.empty()) return std::string(utf8);
    return platform::Utf8ToCodec(name_, utf8);
}

namespace {

// How well a candidate encoding reads the names: characters of its script among all non-ASCII characters.
struct Fit {
    bool decodes = true;
    std::size_t good = 0;
    std::size_t total = 0;
    double Score() const { return total == 0 ? 0.0 : static_cast<double>(good) / static_cast<double>(total); }
};

bool InRange(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Shift JIS as Windows has it: half-width katakana are single bytes; kana and kanji pairs count.
void FitCp932(std::string_view s, Fit& fit) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        ++fit.total;
        if (InRange(c, 0xA1, 0xDF)) continue;  // half-width katakana: rare in real names
        if (!InRange(c, 0x81, 0x9F) && !InRange(c, 0xE0, 0xFC)) {
            fit.decodes = false;
            return;
        }
        const unsigned t = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (!InRange(t, 0x40, 0x7E) && !InRange(t, 0x80, 0xFC)) {
            fit.decodes = false;
            return;
        }
        ++i;
        const bool kana = (c == 0x82 && InRange(t, 0x9F, 0xF1)) || (c == 0x83 && InRange(t, 0x40, 0x96)) ||
                          (c == 0x81 && t == 0x5B);  // hiragana, katakana, the long vowel mark
        const bool kanji =
            (c == 0x88 && t >= 0x9F) || InRange(c, 0x89, 0x9F) || InRange(c, 0xE0, 0xE9) || (c == 0xEA && t <= 0xA4);
        if (kana || kanji) ++fit.good;
    }
}

// GBK: every non-ASCII character is a pair; those of the GB2312 hanzi rows count.
void FitGbk(std::string_view s, Fit& fit) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        ++fit.total;
        const unsigned t = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        if (!InRange(c, 0x81, 0xFE) || (!InRange(t, 0x40, 0x7E) && !InRange(t, 0x80, 0xFE))) {
            fit.decodes = false;
            return;
        }
        ++i;
        if (InRange(c, 0xB0, 0xF7) && InRange(t, 0xA1, 0xFE)) ++fit.good;
    }
}

// Windows-1251 letters: 1 upper case, 2 lower case, 0 no letter.
constexpr std::array<unsigned char, 128> Cyrillic1251() {
    std::array<unsigned char, 128> k{};
    constexpr unsigned char kUpper[] = {0x80, 0x81, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0xA1,
                                        0xA3, 0xA5, 0xA8, 0xAA, 0xAF, 0xB2, 0xBD};
    constexpr unsigned char kLower[] = {0x83, 0x90, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA2,
                                        0xB3, 0xB4, 0xB8, 0xBA, 0xBC, 0xBE, 0xBF};
    for (const unsigned char c : kUpper) k[c - 0x80u] = 1;
    for (const unsigned char c : kLower) k[c - 0x80u] = 2;
    for (unsigned c = 0xC0; c <= 0xDF; ++c) k[c - 0x80u] = 1;
    for (unsigned c = 0xE0; c <= 0xFF; ++c) k[c - 0x80u] = 2;
    return k;
}

// Cyrillic letters count in runs of letters that are all Cyrillic and cased as words are (ВСЕ, все, Все).
void Fit1251(std::string_view s, Fit& fit) {
    static constexpr std::array<unsigned char, 128> kLetter = Cyrillic1251();
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        if (c == 0x98) {
            fit.decodes = false;
            return;
        }
        const bool latin = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (!latin && (c < 0x80 || kLetter[c - 0x80] == 0)) {
            if (c >= 0x80) ++fit.total;
            ++i;
            continue;
        }
        std::size_t cyrillic = 0, uppers = 0, lowerThenUpper = 0;
        bool hasLatin = false, seenLower = false;
        for (; i < s.size(); ++i) {
            const unsigned b = static_cast<unsigned char>(s[i]);
            const bool isLatin = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
            const unsigned kind = b >= 0x80 ? kLetter[b - 0x80] : 0;
            if (!isLatin && kind == 0) break;
            hasLatin = hasLatin || isLatin;
            if (kind == 0) continue;
            ++cyrillic;
            if (kind == 1) {
                ++uppers;
                if (seenLower) ++lowerThenUpper;
            }
            seenLower = seenLower || kind == 2;
        }
        fit.total += cyrillic;
        const bool cased = lowerThenUpper == 0 && (uppers <= 1 || uppers == cyrillic);
        if (!hasLatin && cased) fit.good += cyrillic;
    }
}

bool DecodesAll(const std::string& codec, const std::vector<std::string_view>& names) {
    if (!platform::HasCodec(codec)) return false;
    for (const std::string_view n : names)
        if (platform::CodecToUtf8(codec, n).find("\xEF\xBF\xBD") != std::string::npos) return false;
    return true;
}

}  // namespace

std::string DetectNameEncoding(const std::vector<std::string_view>& names, std::size_t limit) {
    std::vector<std::string_view> read;
    bool utf8 = true;
    for (const std::string_view n : names) {
        if (read.size() >= limit) break;
        if (IsAscii(n)) continue;
        read.push_back(n);
        utf8 = utf8 && IsValidUtf8(n);
    }
    if (read.empty() || utf8) return {};

    struct Candidate {
        const char* codec;
        void (*fit)(std::string_view, Fit&);
        Fit result;
    };
    Candidate candidates[] = {{"CP932", FitCp932, {}}, {"GBK", FitGbk, {}}, {"WINDOWS-1251", Fit1251, {}}};
    for (Candidate& c : candidates)
        for (const std::string_view n : read) {
            c.fit(n, c.result);
            if (!c.result.decodes) break;
        }
    // The best reading wins when it reads most characters as its script and no other reads as well.
    constexpr double kEnough = 0.5;
    const Candidate* best = nullptr;
    bool tie = false;
    for (const Candidate& c : candidates) {
        if (!c.result.decodes || c.result.Score() < kEnough) continue;
        if (best == nullptr || c.result.Score() > best->result.Score()) {
            best = &c;
            tie = false;
        } else if (c.result.Score() == best->result.Score()) {
            tie = true;
        }
    }
    if (best == nullptr || tie || !DecodesAll(best->codec, read)) return {};
    return best->codec;
}

}  // namespace qm
