#include <gtest/gtest.h>

#include "ArchiveTestUtil.h"
#include "archive/ItemTable.h"

namespace qm {
namespace {

using testing::ExpectChildrenMatchParents;

ItemRecord File(std::int32_t parent, std::string name, std::string_view type, std::int32_t dataPos = 0) {
    ItemRecord r;
    r.parent = parent;
    r.recordPos = 1000 + parent;
    r.name = std::move(name);
    r.entry.kind = ItemKind::File;
    r.entry.fileRecord = FileRecord{dataPos, 5, 2, -4, testing::TypeCodeOf(type), 66, 9};
    r.typeText = TypeCodeToText(r.entry.fileRecord.typeCode);
    return r;
}

ItemRecord Dir(std::int32_t parent, std::string name) {
    ItemRecord r;
    r.parent = parent;
    r.recordPos = 2000;
    r.name = std::move(name);
    r.entry.kind = ItemKind::Directory;
    r.entry.dirRecord = DirRecord{300, 120, 7, 4};
    return r;
}

TEST(ItemTable, RecordsRoundTripAndIndicesStartAtOne) {
    ItemTable t;
    EXPECT_TRUE(t.Empty());
    EXPECT_EQ(t.FirstChild(0), 0);
    EXPECT_EQ(t.Append(File(0, "A", "DDS", 10)), 1);
    EXPECT_EQ(t.Append(Dir(0, "D")), 2);
    EXPECT_EQ(t.Append(File(2, std::string("x\xE9y", 3), "", 20)), 3);
    ASSERT_EQ(t.Count(), 3);
    const ItemRecord a = t.Record(1);
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.typeText, "DDS");
    EXPECT_EQ(a.recordPos, 1000);
    EXPECT_EQ(a.entry.fileRecord, (FileRecord{10, 5, 2, -4, testing::TypeCodeOf("DDS"), 66, 9}));
    const ItemRecord d = t.Record(2);
    EXPECT_EQ(d.entry.kind, ItemKind::Directory);
    EXPECT_EQ(d.entry.dirRecord, (DirRecord{300, 120, 7, 4}));
    EXPECT_EQ(t.At(2).dirRecord(), (DirRecord{300, 120, 7, 4}));
    EXPECT_EQ(t.At(3).name, "x\xE9y");
    EXPECT_EQ(t.At(3).typeText, "");
    ExpectChildrenMatchParents(t);
}

TEST(ItemTable, ReplaceAndSetFileRecordKeepTheItemsPlace) {
    ItemTable t;
    t.Append(Dir(0, "D"));
    t.Append(File(1, "a", "TXT"));
    t.Append(File(1, "b", "TXT"));
    t.Append(File(1, "c", "TXT"));
    ItemRecord r = t.Record(3);
    r.entry.fileRecord.dataPos = 777;
    r.entry.fileRecord.dataSize = 12;
    r.name = "b-renamed";
    t.Replace(3, r);
    EXPECT_EQ(t.At(3).fileRecord().dataPos, 777);
    EXPECT_EQ(t.At(3).name, "b-renamed");
    EXPECT_EQ(t.At(2).name, "a");
    EXPECT_EQ(t.At(4).name, "c");
    FileRecord f = t.At(4).fileRecord();
    f.dataSize = 1;
    t.SetFileRecord(4, f);
    EXPECT_EQ(t.At(4).fileRecord().dataSize, 1);
    EXPECT_EQ(t.FirstChild(1), 2);
    EXPECT_EQ(t.NextSibling(2), 3);
    EXPECT_EQ(t.NextSibling(3), 4);
    EXPECT_EQ(t.FileChildCount(1), 3);
    EXPECT_EQ(t.FileChildCount(0), 0);
    ExpectChildrenMatchParents(t);
}

TEST(ItemTable, ClearEmptiesEverythingAndReleasesMemory) {
    ItemTable t;
    for (int i = 0; i < 1000; ++i) t.Append(File(0, "name" + std::to_string(i), "BIN"));
    EXPECT_GT(t.NameBytes(), 5000u);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.FirstChild(0), 0);
    EXPECT_LT(t.NameBytes(), sizeof(std::string)) << "no heap arena left";
    EXPECT_EQ(t.BytesBesideNames(), sizeof(ItemTable));
    EXPECT_EQ(t.Append(File(0, "again", "")), 1);
    EXPECT_EQ(t.FirstChild(0), 1);
    EXPECT_EQ(t.NextSibling(1), 0);
}

TEST(ItemTable, AParentThatIsNoEarlierDirectoryLinksNowhere) {
    ItemTable t;
    t.Append(File(0, "f", ""));
    t.Append(File(1, "under-a-file", ""));  // parent 1 is a file
    t.Append(File(9, "ahead", ""));         // parent after the item
    t.Append(File(-3, "negative", ""));
    EXPECT_EQ(t.Count(), 4);
    EXPECT_EQ(t.FirstChild(0), 1);
    EXPECT_EQ(t.NextSibling(1), 0);
    EXPECT_EQ(t.FirstChild(1), 0);
    EXPECT_EQ(t.FirstChild(-1), 0);
    EXPECT_EQ(t.FirstChild(99), 0);
}

}  // namespace
}  // namespace qm
