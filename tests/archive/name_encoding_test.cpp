#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"

namespace qm {
namespace {

TEST(NameEncoding, DefaultKeepsUtf8AndReadsOtherBytesAsWindows1252) {
    NameEncoding def;
    EXPECT_EQ(def.ToUtf8("abc"), "abc");
    EXPECT_EQ(def.ToUtf8("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(def.ToUtf8("\xe9\x80"), "\xc3\xa9\xe2\x82\xac");  // e-acute, euro sign
    EXPECT_EQ(def.ToUtf8("\x81"), "\xef\xbf\xbd");              // unassigned in 1252
    EXPECT_EQ(def.ToUtf8(""), "");
}

TEST(NameEncoding, NamedEncodingConvertsAndAlwaysGivesValidUtf8) {
    auto sjis = NameEncoding::Named("CP932");
    ASSERT_TRUE(sjis);
    EXPECT_EQ(sjis->ToUtf8("\x82\xa0"), "\xe3\x81\x82");  // hiragana a
    EXPECT_TRUE(IsValidUtf8(sjis->ToUtf8("\x82")));       // cut-off sequence
    EXPECT_TRUE(
        IsValidUtf8(sjis->ToUtf8("a\xff\xfe"
                                 "b")));
    // The converter reports this invalid pair only after it has consumed both bytes: nothing is read past
    // the name, and what follows the bad pair still converts.
    auto uhc = NameEncoding::Named("CP949");
    ASSERT_TRUE(uhc);
    EXPECT_EQ(uhc->ToUtf8("a\xA2\xE8"), "a\xEF\xBF\xBD");
    EXPECT_EQ(uhc->ToUtf8("a\xA2\xE8"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A converter that stops at the bad byte: one replacement a byte, and what follows converts.
    EXPECT_EQ(sjis->ToUtf8("a\xff"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(NameEncoding::Named("NO-SUCH-ENCODING"));
    auto empty = NameEncoding::Named("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ToUtf8("\xe9"), "\xc3\xa9");
}

// The --encoding names that the system's converter knows (iconv here, code pages on Windows) convert alike,
// a byte that starts no character becoming one U+FFFD.
TEST(NameEncoding, EncodingNamesConvertAlikeOnEveryPlatform) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"CP932", "\x83\x65\x83\x58\x83\x67", "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"},
        {"cp932", "a\x82", "a\xef\xbf\xbd"},
        {"SHIFT_JIS", "\x82\xa0", "\xe3\x81\x82"},
        {"GBK", "\xc4\xe3\xba\xc3", "\xe4\xbd\xa0\xe5\xa5\xbd"},
        {"CP936", "\xc4\xe3", "\xe4\xbd\xa0"},
        {"WINDOWS-1251", "\xc0\xe1", "\xd0\x90\xd0\xb1"},
        {"CP1251", "\xc0", "\xd0\x90"},
        {"ISO-8859-2", "\xb1", "\xc4\x85"},
        {"KOI8-R", "\xc1", "\xd0\xb0"},
        {"UTF-8", "\xc3\xa9", "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NameEncoding> e = NameEncoding::Named(c.name);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->ToUtf8(c.bytes), c.utf8);
    }
    for (const char* unknown : {"NO-SUCH-ENCODING", "CP", "ISO-8859-99"})
        EXPECT_FALSE(NameEncoding::Named(unknown)) << unknown;
}

TEST(NameEncoding, Utf8Validity) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    for (const Case& c :
         {Case{"plain", true}, Case{"\xc3\xa9", true}, Case{"\xe2\x82\xac", true}, Case{"\xf0\x9f\x98\x80", true},
          Case{"\xc0\xaf", false}, Case{"\xe0\x80\xaf", false}, Case{"\xed\xa0\x80", false},
          Case{"\xf4\x90\x80\x80", false}, Case{"\xc3", false}, Case{"\x80", false}})
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

// Each boundary byte at every place of a 19-byte text: the first eight-byte word, the second, and the tail.
TEST(NameEncoding, PrintableAsciiAtEveryPlace) {
    struct Case {
        unsigned char byte;
        bool printable;
    };
    for (const Case& c :
         {Case{0x00, false}, Case{0x1F, false}, Case{0x20, true}, Case{0x41, true}, Case{0x7E, true}, Case{0x7F, false},
          Case{0x80, false}, Case{0x9F, false}, Case{0xE0, false}, Case{0xFF, false}})
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = static_cast<char>(c.byte);
            EXPECT_EQ(IsPrintableAscii(text), c.printable) << "byte " << int{c.byte} << " at " << at;
        }
    EXPECT_TRUE(IsPrintableAscii(""));
    EXPECT_TRUE(IsPrintableAscii(" !~}|{ 0123456789"));
}

// Automatic: the candidates that decode every name, scored by how much of each name reads as their script.
TEST(NameEncoding, DetectsTheNamesEncodingFromTheirBytes) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string detected;
        std::size_t limit = 10000;
    } cases[] = {
        {"ASCII only", {"readme.txt", "DATA", ""}, ""},
        {"valid UTF-8", {"\xd0\x9f\xd1\x80\xd0\xb8", "\xe6\x97\xa5\xe6\x9c\xac.txt", "plain"}, ""},
        // Also pairs GBK decodes, but none in its hanzi rows.
        {"CP932 kana and kanji", {"\x83\x65\x83\x58\x83\x67.txt", "\x93\xfa\x96\x7b\x8c\xea", "a"}, "CP932"},
        // As CP932 these are half-width katakana and kanji pairs; the Cyrillic reading is cased as words.
        {"GBK that CP932 also decodes", {"\xc4\xe3\xba\xc3", "\xd6\xd0\xce\xc4.dat"}, "GBK"},
        {"Windows-1251 capitals, CP932 half-width katakana",
         {"\xd2\xce\xcc\xd1\xca", "\xca\xc8\xc5\xc2.doc"},
         "WINDOWS-1251"},
        {"Windows-1251 words", {"\xce\xf2\xf7\xe5\xf2 2020.doc", "\xcc\xee\xf1\xea\xe2\xe0"}, "WINDOWS-1251"},
        // Four capitals are as good a Cyrillic word as two hanzi: the old fall-back.
        {"GBK or Windows-1251 tie", {"\xd6\xd0\xce\xc4"}, ""},
        {"Latin-1 text", {"caf\xe9.txt", "na\xefve"}, ""},
        {"one undecodable name among CP932 ones", {"\x83\x65\x83\x58\x83\x67", "\x82\xa0\xfd"}, ""},
        {"no candidate decodes", {"\x98\xff"}, ""},
        {"names past the limit are not read", {"\xd2\xce\xcc\xd1\xca", "\x98\xff"}, "WINDOWS-1251", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string_view> names(c.names.begin(), c.names.end());
        EXPECT_EQ(DetectNameEncoding(names, c.limit), c.detected);
    }
}

// The detected encoding reads and writes the names; the encoding keeps no name, so Automatic stays chosen.
TEST(NameEncoding, AutomaticUsesTheDetectedEncoding) {
    const NameEncoding sjis = NameEncoding::Automatic("CP932");
    EXPECT_EQ(sjis.Name(), "");
    EXPECT_EQ(sjis.Detected(), "CP932");
    EXPECT_EQ(sjis.ToUtf8("\x82\xa0.txt"), "\xe3\x81\x82.txt");
    EXPECT_EQ(sjis.FromUtf8("\xe3\x81\x82.txt"), "\x82\xa0.txt");
    EXPECT_EQ(sjis.FromUtf8("plain"), "plain");
    std::string inPlace = "d/\x82\xa0";
    sjis.ToUtf8InPlace(inPlace, 2);
    EXPECT_EQ(inPlace, "d/\xe3\x81\x82");
    // Nothing detected: the default rule.
    const NameEncoding none = NameEncoding::Automatic("");
    EXPECT_EQ(none.Detected(), "");
    EXPECT_EQ(none.ToUtf8("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(none.ToUtf8("\xe9"), "\xc3\xa9");
}

}  // namespace
}  // namespace qm
