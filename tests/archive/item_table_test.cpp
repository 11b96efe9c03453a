/*
 * Checks that ItemTable gives back what was appended or replaced, and that its child and sibling
 * links agree with the parent fields. File and Dir make records with fixed field values, which the
 * tests then vary; results are read through both the full Record and the lighter At. The tests go
 * from a few hand-made items to random trees and a table of 70001 items. Throughout, items count
 * from 1, while 0 is the root when passed as a folder and "none" when returned as a link.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ArchiveTestUtil.h"
#include "archive/ItemTable.h"

namespace qm {
namespace {

using testing::ExpectChildrenMatchParents;

// The position depends on the parent (an item in the root gets 1000, one under item 2 gets 1002).
// The type text is derived from the stored code, not copied from the argument, so the two agree.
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
    // The root can be asked for its first child even in an empty table.
    EXPECT_EQ(t.FirstChild(0), 0);
    EXPECT_EQ(t.Append(File(0, "A", "DDS", 10)), 1);
    EXPECT_EQ(t.Append(Dir(0, "D")), 2);
    // The byte E9 is not valid UTF-8 on its own; the name must come back byte for byte. The empty
    // type covers a file without an extension.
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
    // The same record as above, this time read through At instead of the copy that Record makes.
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
    // The copy keeps parent 1, so replacing item 3 must leave the chain 2, 3, 4 under D as it was.
    ItemRecord r = t.Record(3);
    r.entry.fileRecord.dataPos = 777;
    r.entry.fileRecord.dataSize = 12;
    r.name = "b-renamed";
    t.Replace(3, r);
    EXPECT_EQ(t.At(3).fileRecord().dataPos, 777);
    EXPECT_EQ(t.At(3).name, "b-renamed");
    // The new name is longer than the old one; both neighbours are read to show that it did not
    // spill into theirs.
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
    // The root's only child is the directory D, and directories are not counted.
    EXPECT_EQ(t.FileChildCount(0), 0);
    ExpectChildrenMatchParents(t);
}

TEST(ItemTable, ClearEmptiesEverythingAndReleasesMemory) {
    ItemTable t;
    for (int i = 0; i < 1000; ++i) t.Append(File(0, "name" + std::to_string(i), "BIN"));
    // The names "name0" to "name999" hold 4000 letters and 2890 digits, 6890 bytes in all, well
    // above the bound.
    EXPECT_GT(t.NameBytes(), 5000u);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.FirstChild(0), 0);
    // An emptied string may still report its small built-in buffer, so the test allows less than
    // one string object instead of demanding zero.
    EXPECT_LT(t.NameBytes(), sizeof(std::string)) << "no heap arena left";
    EXPECT_EQ(t.BytesBesideNames(), sizeof(ItemTable));
    // A cleared table is used again from the start: the next index is 1, with no link left over
    // from the thousand items.
    EXPECT_EQ(t.Append(File(0, "again", "")), 1);
    EXPECT_EQ(t.FirstChild(0), 1);
    EXPECT_EQ(t.NextSibling(1), 0);
}

// Such items are stored and counted but appear in no folder's list. ExpectChildrenMatchParents is
// not called here, because it asserts that each parent comes before its item, which this table
// breaks on purpose.
TEST(ItemTable, AParentThatIsNoEarlierDirectoryLinksNowhere) {
    ItemTable t;
    t.Append(File(0, "f", ""));
    t.Append(File(1, "under-a-file", ""));  // parent 1 is a file
    t.Append(File(9, "ahead", ""));         // parent after the item
    t.Append(File(-3, "negative", ""));
    EXPECT_EQ(t.Count(), 4);
    EXPECT_EQ(t.FirstChild(0), 1);
    // Item 1 stays alone in the root's list, so none of the three misplaced items was moved to the
    // root instead.
    EXPECT_EQ(t.NextSibling(1), 0);
    EXPECT_EQ(t.FirstChild(1), 0);
    // Folder indices outside the table, below or above, answer 0 like an empty folder.
    EXPECT_EQ(t.FirstChild(-1), 0);
    EXPECT_EQ(t.FirstChild(99), 0);
    // A directory naming itself as its parent is outside the lists; the items below it are in its own.
    EXPECT_EQ(t.Append(Dir(5, "itself")), 5);
    t.Append(File(5, "below-1", ""));
    t.Append(File(5, "below-2", ""));
    // The fifth item is its own parent. It has no sibling and is not its own first child,
    // otherwise walking its list would never end.
    EXPECT_EQ(t.NextSibling(5), 0);
    EXPECT_EQ(t.FirstChild(5), 6);
    EXPECT_EQ(t.NextSibling(6), 7);
    EXPECT_EQ(t.NextSibling(7), 0);
}

// Tables as walks make them (each block's entries at following positions, a folder's children after its
// own entry, names whose record lengths count a terminator or not, short names and long) and in other orders (a
// folder's children after all of its siblings, positions and fields at random): every item reads back as appended, and
// every folder's children are those naming it, in table order.
TEST(ItemTable, EveryAppendOrderReadsBackAsAppended) {
    struct Case {
        const char* what;
        bool depthFirst;
        bool followingPositions;
        std::size_t longNames;  // bytes added to some names
    };
    const Case cases[] = {{"walk order", true, true, 0},
                          {"walk order, positions at random", true, false, 0},
                          {"breadth first", false, true, 0},
                          {"breadth first, positions at random", false, false, 0},
                          {"walk order, names of kilobytes", true, true, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fixed seed, restarted for each case, so a failure comes back with the same table on
        // every run.
        std::mt19937 rng(7);
        std::vector<ItemRecord> appended;
        ItemTable t;
        std::int32_t pos = 100;
        // Adds the same record to the table and to appended, so item i of the table is appended[i
        // - 1]. It returns the new index, which the callers pass on as the parent of later items.
        auto add = [&](std::int32_t parent, bool dir) {
            ItemRecord r = dir ? Dir(parent, "d" + std::to_string(appended.size())) : File(parent, "", "");
            // A letter, 0 to 4 filler bytes plus longNames, then the running number: the
            // thirteenth item might be "fxx12". The number keeps the names distinct, so a mixed-up
            // item shows in the comparison.
            r.name = (dir ? "d" : "f") + std::string(rng() % 5 + c.longNames, 'x') + std::to_string(appended.size());
            if (dir)
                r.entry.dirRecord = DirRecord{static_cast<std::int32_t>(rng()), static_cast<std::int32_t>(rng() % 9),
                                              static_cast<std::int32_t>(rng() % 2),
                                              static_cast<std::int32_t>(r.name.size() + rng() % 2)};
            else
                r.entry.fileRecord = FileRecord{static_cast<std::int32_t>(rng()),
                                                static_cast<std::int32_t>(rng()),
                                                static_cast<std::int32_t>(rng() % 3),
                                                rng() % 7 == 0 ? -1 : 0,
                                                testing::TypeCodeOf(rng() % 2 ? "DDS" : "WAV"),
                                                0,
                                                static_cast<std::int32_t>(r.name.size() + rng() % 2)};
            r.recordPos = c.followingPositions ? pos : static_cast<std::int32_t>(rng() % 100000);
            // The next position follows this record's size: after a file at 100 with a 3-byte name
            // comes 100 + 3 + 66 = 169. Random positions ignore this and may repeat or run
            // backwards.
            pos += static_cast<std::int32_t>(r.name.size()) + (dir ? 21 : 66);
            if (!dir) r.typeText = TypeCodeToText(r.entry.fileRecord.typeCode);
            appended.push_back(r);
            return t.Append(r);
        };
        std::vector<std::int32_t> folders{0};
        if (c.depthFirst) {
            // Fills a folder as soon as it is appended, so its whole subtree comes before its next
            // sibling. At depth 3 it stops descending and adds only files and empty folders. A
            // std::function is used because the lambda calls itself.
            std::function<void(std::int32_t, int)> fill = [&](std::int32_t parent, int depth) {
                const int n = 1 + static_cast<int>(rng() % 12);
                for (int k = 0; k < n; ++k)
                    if (depth < 3 && rng() % 4 == 0)
                        fill(add(parent, true), depth + 1);
                    else
                        add(parent, rng() % 9 == 0);  // now and then a folder left empty
            };
            while (appended.size() < 200) fill(0, 0);
        } else {
            // The folders vector serves as a queue that grows during the loop, hence the index
            // instead of an iterator. The limit is tested only between folders, so the last one,
            // with up to 12 entries, can bring the table to 411 items.
            for (std::size_t f = 0; f < folders.size() && appended.size() < 400; ++f) {
                const int n = 1 + static_cast<int>(rng() % 12);
                for (int k = 0; k < n; ++k) {
                    const bool dir = rng() % 4 == 0;
                    const std::int32_t i = add(folders[f], dir);
                    if (dir) folders.push_back(i);
                }
            }
        }
        // An assertion, because the loop below uses the table's indices to reach into appended.
        ASSERT_EQ(t.Count(), static_cast<std::int32_t>(appended.size()));
        for (std::int32_t i = 1; i <= t.Count(); ++i) {
            const ItemRecord got = t.Record(i);
            const ItemRecord& want = appended[static_cast<std::size_t>(i - 1)];
            ASSERT_EQ(got.parent, want.parent) << i;
            ASSERT_EQ(got.recordPos, want.recordPos) << i;
            ASSERT_EQ(got.name, want.name) << i;
            // NameAt is a separate way to the name and must agree with the full record.
            ASSERT_EQ(t.NameAt(i), want.name) << i;
            ASSERT_EQ(got.entry.kind, want.entry.kind) << i;
            // Only the record that belongs to the item's kind is compared; the helpers leave the
            // other one unset.
            if (want.entry.kind == ItemKind::File) {
                ASSERT_EQ(got.entry.fileRecord, want.entry.fileRecord) << i;
                ASSERT_EQ(got.typeText, want.typeText) << i;
            } else {
                ASSERT_EQ(got.entry.dirRecord, want.entry.dirRecord) << i;
            }
        }
        ExpectChildrenMatchParents(t);
    }
}

TEST(ItemTable, ReplacedNamesAndPositionsAndManyDistinctRecordsStayTheirItems) {
    ItemTable t;
    t.Append(Dir(0, "D"));
    // More distinct records than share a class number: the rest are held one by one.
    constexpr std::int32_t kFiles = 70000;
    // Item 1 is D, so file k becomes item k + 2: item 40000 is "f39998" at position 10 + 40 *
    // 39998 = 1599930.
    for (std::int32_t k = 0; k < kFiles; ++k) {
        ItemRecord r = File(1, "f" + std::to_string(k), "");
        r.recordPos = 10 + 40 * k;
        // Makes every file record different from all the others, so equal records cannot be
        // shared.
        r.entry.fileRecord.aux6 = k;
        t.Append(r);
    }
    // The first file, one in the middle and the last one, item 70001.
    for (const std::int32_t i : {2, 40000, kFiles + 1}) {
        EXPECT_EQ(t.At(i).fileRecord().aux6, i - 2);
        EXPECT_EQ(t.At(i).recordPos, 10 + 40 * (i - 2));
    }
    // A renamed, moved item in the middle of a run; its neighbours keep their names and positions.
    ItemRecord r = t.Record(40000);
    r.name = "a longer name than before";
    r.recordPos = 5;
    r.entry.fileRecord.aux6 = 1;  // a class shared with item 3
    t.Replace(40000, r);
    EXPECT_EQ(t.At(40000).name, "a longer name than before");
    EXPECT_EQ(t.At(40000).recordPos, 5);
    EXPECT_EQ(t.At(40000).fileRecord(), r.entry.fileRecord);
    // The neighbours are files 39997 and 39999, since an item's number is two more than its k.
    EXPECT_EQ(t.At(39999).name, "f39997");
    EXPECT_EQ(t.At(40001).name, "f39999");
    EXPECT_EQ(t.At(40001).recordPos, 10 + 40 * 39999);
    // Back to its first name and place: nothing is left aside for it.
    r.name = "f39998";
    // Exactly the name and position the item was appended with; the record's aux6 stays at the
    // changed value.
    r.recordPos = 10 + 40 * 39998;
    t.Replace(40000, r);
    EXPECT_EQ(t.Record(40000).name, "f39998");
    EXPECT_EQ(t.At(40000).recordPos, 10 + 40 * 39998);
    // Neither replacement changed the parent, so D still counts all 70000 files.
    EXPECT_EQ(t.FileChildCount(1), kFiles);
    ExpectChildrenMatchParents(t);
}

}  // namespace
}  // namespace qm
