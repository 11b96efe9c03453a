/*
 * Checks how raw bytes become UTF-8 text: DetectTextEncoding picks an encoding, DecodeText
 * converts and reports whether input was cut, and TextEncodingName gives the label. One table runs
 * all three over small inputs; separate tests cover an encoding chosen by the caller and the
 * kMaxTextBytes bound. Expected strings are spelled as raw UTF-8 bytes, so they do not depend on
 * the encoding of this source.
 */
#include "preview/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm::preview {
namespace {

// A plain literal passed here ends at its first zero byte, so the UTF-16 inputs come as a
// std::string with an explicit length.
std::vector<std::uint8_t> B(std::string_view s) { return {s.begin(), s.end()}; }

struct TextCase {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* names;  // the archive's name encoding; "" for the default rule
    TextEncoding detected;
    std::string utf8;
    const char* shown;
};

class TextEncodings : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEncodings, AreDetectedAndConverted) {
    const TextCase& c = GetParam();
    // An unknown encoding name would leave this empty, so the assertion has to come before the
    // dereferences below.
    const auto names = NameEncoding::Named(c.names);
    ASSERT_TRUE(names);
    EXPECT_EQ(DetectTextEncoding(c.data), c.detected);
    const Text t = DecodeText(c.data, *names);
    EXPECT_EQ(t.encoding, c.detected);
    EXPECT_EQ(t.utf8, c.utf8);
    EXPECT_FALSE(t.cut);
    EXPECT_EQ(TextEncodingName(t.encoding, *names), c.shown);
}

#ifdef _WIN32
constexpr const char* kDefaultNames = "ANSI code page";
#else
constexpr const char* kDefaultNames = "Windows-1252";
#endif

// A literal is split where the letter after a hex escape is itself a hex digit: "\xBF" followed
// directly by "caf" would be read as one long escape. Pure ASCII counts as UTF-8 even when a name
// encoding is given; only bytes that are not valid UTF-8, such as E9 before a space, fall back to
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextEncodings,
    ::testing::Values(TextCase{"Utf8Mark",
                               B("\xEF\xBB\xBF"
                                 "caf\xC3\xA9"),
                               "", TextEncoding::Utf8Bom, "caf\xC3\xA9", "UTF-8"},
                      // "h", e-acute, then U+1F600 as a surrogate pair.
                      TextCase{"Utf16LeMark", B(std::string("\xFF\xFEh\0\xE9\0\x3D\xD8\x00\xDE", 10)), "",
                               TextEncoding::Utf16Le, "h\xC3\xA9\xF0\x9F\x98\x80", "UTF-16 LE"},
                      TextCase{"Utf16BeMark", B(std::string("\xFE\xFF\0h\0\xE9", 6)), "", TextEncoding::Utf16Be,
                               "h\xC3\xA9", "UTF-16 BE"},
                      // A lone surrogate and an odd last byte.
                      TextCase{"Utf16LoneSurrogate", B(std::string("\xFF\xFE\x00\xDCh\0x", 7)), "",
                               TextEncoding::Utf16Le, "\xEF\xBF\xBDh", "UTF-16 LE"},
                      TextCase{"PlainUtf8",
                               B("gr\xC3\xBC\xC3\x9F"
                                 "e\r\n"),
                               "", TextEncoding::Utf8,
                               "gr\xC3\xBC\xC3\x9F"
                               "e\r\n",
                               "UTF-8"},
                      TextCase{"Ascii", B("set gamma 1.0\n"), "CP932", TextEncoding::Utf8, "set gamma 1.0\n", "UTF-8"},
                      TextCase{"Empty", {}, "", TextEncoding::Utf8, "", "UTF-8"},
                      TextCase{"Windows1252ByDefault", B("caf\xE9 \x80"), "", TextEncoding::Names,
                               "caf\xC3\xA9 \xE2\x82\xAC", kDefaultNames},
                      TextCase{"ShiftJisNames", B("\x82\xA0\x82\xA2"), "CP932", TextEncoding::Names,
                               "\xE3\x81\x82\xE3\x81\x84", "CP932"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Text, AChoiceOverridesTheDetection) {
    const auto data = B("caf\xE9");
    const NameEncoding names;
    EXPECT_EQ(DecodeText(data, TextEncoding::Utf8, names).utf8, "caf\xEF\xBF\xBD");
    EXPECT_EQ(DecodeText(data, TextEncoding::Utf16Le, names).utf8, "\xE6\x85\xA3\xEE\xA5\xA6");  // U+6163 U+E966
    const auto latin = NameEncoding::Named("WINDOWS-1252");
    ASSERT_TRUE(latin);
    // The mark is removed only when the encoding it belongs to is used. Read as Windows-1252, EF
    // BB BF are three ordinary characters and stay in the text.
    EXPECT_EQ(DecodeText(B("\xEF\xBB\xBFx"), TextEncoding::Names, *latin).utf8, "\xC3\xAF\xC2\xBB\xC2\xBFx");
}

TEST(Text, OnlyTheFirstMebibyteIsReadAndACharacterCutThereIsDropped) {
    // Valid UTF-8 whose two-byte e-acute straddles the bound.
    std::string s(kMaxTextBytes - 1, 'a');
    // C3 is the last byte inside the bound and A9 the first one outside, so detection must not
    // take the half character for invalid UTF-8.
    s += "\xC3\xA9";
    s += std::string(100, 'b');
    const auto data = B(s);
    EXPECT_EQ(DetectTextEncoding(data), TextEncoding::Utf8);
    const Text t = DecodeText(data, NameEncoding());
    EXPECT_TRUE(t.cut);
    EXPECT_EQ(t.utf8, std::string(kMaxTextBytes - 1, 'a'));
    // Invalid bytes past the bound do not count.
    std::string tail(kMaxTextBytes, 'a');
    tail += "\xFF";
    EXPECT_EQ(DetectTextEncoding(B(tail)), TextEncoding::Utf8);
    // UTF-16: the bound holds whole code units.
    std::string wide = "\xFF\xFE";
    while (wide.size() < kMaxTextBytes + 10) wide += std::string("a\0", 2);
    const Text w = DecodeText(B(wide), NameEncoding());
    EXPECT_TRUE(w.cut);
    // The two-byte mark counts towards the bound but gives no output; each remaining pair of bytes
    // gives one "a".
    EXPECT_EQ(w.utf8.size(), (kMaxTextBytes - 2) / 2);
}

}  // namespace
}  // namespace qm::preview
