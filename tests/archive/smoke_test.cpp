/*
 * Quick end-to-end checks: fixed outputs of the built-in transform, one small archive written to
 * disk and walked back into the item table and the tree, and the conversion of names to UTF-8. The
 * walk test shows the order of use: build, write, open the reader, then call LoadDirectory with a
 * fake that takes the place of the user interface.
 */
#include <gtest/gtest.h>

#include "archive/Transform.h"

namespace qm {
namespace {

std::string Hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST(BuiltinTransform, Vectors) {
    std::vector<std::uint8_t> a(16);
    for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(i);
    BuiltinTransformApply(a, 168);
    EXPECT_EQ(Hex(a), "ba4be00fcd55a2cb677993e9601d24db");
    std::vector<std::uint8_t> z(4, 0);
    BuiltinTransformApply(z, 0);
    EXPECT_EQ(Hex(z), "97741c17");
    std::vector<std::uint8_t> m(4, 0);
    BuiltinTransformApply(m, -1);
    EXPECT_EQ(Hex(m), "4618e1d2");
}

}  // namespace
}  // namespace qm

#include "archive/Walk.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"

namespace qm {
namespace {

TEST(Smoke, BuildAndWalk) {
    testing::ArchiveBuilder b;
    b.AddFile(0, "A", "DDS", "hello");
    auto d = b.AddDir(0, "D");
    b.AddFile(d, "B", "TXT", "bb", 1);
    b.AddFile(d, "C", "", "");
    b.AddFile(0, "E", "PNG", "e");
    auto dir = std::filesystem::temp_directory_path() / "qm_smoke";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(b.Write(dir / "x.rez"));
    ArchiveReader r;
    ASSERT_TRUE(r.Open((dir / "x.rez").string()));
    ItemTable t;
    testing::FakeServices f;
    // One fake fills all three service roles, so nodes and messages gather in one object. Items
    // count from 1 in walk order (A 1, D 2, B 3, C 4, E 5), and 0 stands for the root.
    auto rep = LoadDirectory(t, r, WalkServices{f, f, f});
    EXPECT_TRUE(rep.Clean());
    ASSERT_EQ(t.Count(), 5);
    EXPECT_EQ(t.At(1).name, "A");
    EXPECT_EQ(t.At(1).typeText, "DDS");
    EXPECT_EQ(t.At(3).parent, 2);
    EXPECT_EQ(t.At(5).parent, 0);
    EXPECT_EQ(t.At(3).fileRecord().volume, 1);
    EXPECT_EQ(t.FirstChild(0), 1);
    EXPECT_EQ(t.NextSibling(1), 2);
    // E follows D as a sibling although D's children B and C lie between them in the table.
    EXPECT_EQ(t.NextSibling(2), 5);
    EXPECT_EQ(t.FirstChild(2), 3);
    ASSERT_EQ(f.nodes.size(), 2u);
    EXPECT_EQ(f.nodes[1].data, 2);
    EXPECT_TRUE(f.nodes[0].expanded);
    EXPECT_EQ(r.VolumePath(1), (dir / "x_1.rez").string());
}

}  // namespace
}  // namespace qm

#include "archive/NameEncoding.h"

namespace qm {
namespace {
TEST(NameEncoding, DefaultAndNamed) {
    NameEncoding def;
    EXPECT_EQ(def.ToUtf8("abc"), "abc");
    EXPECT_EQ(def.ToUtf8("\xc3\xa9"), "\xc3\xa9");           // valid UTF-8 stays
    // E9 opens a three-byte UTF-8 sequence that 80 alone does not complete, so both bytes are
    // taken as 1252.
    EXPECT_EQ(def.ToUtf8("\xe9\x80"), "\xc3\xa9\xe2\x82\xac");  // 1252: e-acute, euro
    auto sjis = NameEncoding::Named("CP932");
    ASSERT_TRUE(sjis);
    EXPECT_EQ(sjis->ToUtf8("\x82\xa0"), "\xe3\x81\x82");  // hiragana a
    // 82 is the first half of a two-byte character; cut off like this, it must still give
    // well-formed UTF-8.
    EXPECT_TRUE(IsValidUtf8(sjis->ToUtf8("\x82")));
    EXPECT_FALSE(NameEncoding::Named("NO-SUCH-ENCODING"));
}
}  // namespace
}  // namespace qm
