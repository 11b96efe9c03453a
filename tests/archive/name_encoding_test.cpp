#include <gtest/gtest.h>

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
    EXPECT_FALSE(NameEncoding::Named("NO-SUCH-ENCODING"));
    auto empty = NameEncoding::Named("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ToUtf8("\xe9"), "\xc3\xa9");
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

}  // namespace
}  // namespace qm
