/*
 * Builds small archives with ArchiveBuilder, walks them through WalkArchive, and checks the item
 * table, the fake tree's nodes and the logged calls. Item numbers start at 1 and 0 stands for the
 * root, so "B@2" is item B whose parent is item 2; tree nodes have numbers of their own and carry
 * the item number as data. Two degrees of damage are told apart: a block that can't be read ends
 * alone and its parent goes on, while a block overlapping bytes already walked, or a name above
 * the cap, ends the whole walk. The log grows over repeated loads, so a test that compares it
 * after a second load must clear it or count both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "ArchiveTestUtil.h"
#include "support/NullServices.h"

namespace qm {
namespace {

using testing::ArchiveBuilder;
using testing::ExampleArchive;
using testing::ExpectChildrenMatchParents;
using testing::ItemsOf;
using testing::kBadItemTypeLine;
using testing::kDamagedLine;
using testing::WalkArchive;
using Items = std::vector<std::string>;

// In the table 0 has two meanings: passed in, it is the root; returned by FirstChild or
// NextSibling, it says there is no such item. The exact log also fixes the order, the tree being
// cleared before the root is expanded, and it holds no call on the list.
TEST(Walk, EmptyRootGivesOnlyTheExpandedRootNode) {
    ArchiveBuilder b;
    auto w = WalkArchive(b);
    EXPECT_EQ(w->table.Count(), 0);
    EXPECT_EQ(w->table.FirstChild(0), 0);
    ASSERT_EQ(w->fake.nodes.size(), 1u);
    EXPECT_EQ(w->fake.nodes[0].text, "ROOT");
    EXPECT_EQ(w->fake.nodes[0].data, 0);
    EXPECT_EQ(w->fake.nodes[0].parent, kNoNode);
    EXPECT_EQ(w->fake.log, (Items{"tree.clear", "tree.expand|0"}));
    EXPECT_TRUE(w->report.Clean());
}

// The walk goes depth first: D is item 2, its children take 3 and 4, and only then does the root's
// last entry E become item 5.
TEST(Walk, ExampleGivesItemsInWalkOrderWithParentsAndOneNodePerDirectory) {
    auto b = ExampleArchive();
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
    const auto& t = w->table;
    EXPECT_TRUE(t.At(1).IsFile());
    EXPECT_EQ(t.At(1).typeText, "DDS");
    EXPECT_TRUE(t.At(2).IsDirectory());
    // The builder counts directories with the root as 0, so D's block is number 1 here although D
    // is item 2.
    EXPECT_EQ(t.At(2).dirRecord().dirPos, b.BlockPos(1));
    EXPECT_EQ(t.At(2).dirRecord().dirSize, b.BlockSize(1));
    EXPECT_EQ(t.At(4).typeText, "");
    EXPECT_EQ(t.At(5).fileRecord().volume, 1);
    EXPECT_EQ(t.At(3).fileRecord().dataSize, 2);
    // The 2 is the builder's entry number, counted from 0, of the same B that is item 3 in the
    // table.
    EXPECT_EQ(t.At(3).fileRecord().dataPos, b.DataPos(2));
    // recordPos is the byte after each entry's kind word.
    for (int e = 0; e < 5; ++e) EXPECT_EQ(t.At(e + 1).recordPos, b.EntryOffset(e) + 4) << e;
    ASSERT_EQ(w->fake.nodes.size(), 2u);
    EXPECT_EQ(w->fake.nodes[1].parent, 0);
    EXPECT_EQ(w->fake.nodes[1].text, "D");
    EXPECT_EQ(w->fake.nodes[1].data, 2);
    EXPECT_TRUE(w->fake.nodes[0].expanded);
    EXPECT_FALSE(w->fake.nodes[1].expanded);
    EXPECT_TRUE(w->fake.Messages().empty());
    EXPECT_EQ(w->fake.selected, kNoNode) << "the walk selects no node";
    EXPECT_EQ(t.FirstChild(0), 1);
    EXPECT_EQ(t.NextSibling(1), 2);
    // Sibling links step over a subtree: items 3 and 4 lie inside D, so the item after D at root
    // level is 5.
    EXPECT_EQ(t.NextSibling(2), 5);
    EXPECT_EQ(t.NextSibling(5), 0);
    EXPECT_EQ(t.FirstChild(2), 3);
    EXPECT_EQ(t.NextSibling(3), 4);
    EXPECT_EQ(t.NextSibling(4), 0);
    // Directories are left out of this count: the root has three children, A, D and E, but two
    // files.
    EXPECT_EQ(t.FileChildCount(0), 2);
    EXPECT_EQ(t.FileChildCount(2), 2);
    ExpectChildrenMatchParents(t);
}

TEST(Walk, NestedTreeNodesLieUnderTheirParentsInBlockOrder) {
    ArchiveBuilder b;
    const auto x = b.AddDir(0, "X");
    const auto y = b.AddDir(x, "Y");
    b.AddFile(y, "f", "", "");
    const auto z = b.AddDir(x, "Z");
    b.AddDir(z, "W");
    b.AddDir(0, "V");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"X@0", "Y@1", "f@2", "Z@1", "W@4", "V@0"}));
    struct N {
        NodeId parent;
        std::string text;
        std::int32_t data;
    };
    // The parent is a node number and the data an item number, and they drift apart once a file is
    // met. The file f takes item 3 but no node, so Z is node 3 with item 4, and W gives 3 as its
    // parent and 5 as its data.
    const std::vector<N> want = {{kNoNode, "ROOT", 0}, {0, "X", 1}, {1, "Y", 2}, {1, "Z", 4}, {3, "W", 5}, {0, "V", 6}};
    ASSERT_EQ(w->fake.nodes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(w->fake.nodes[i].parent, want[i].parent) << i;
        EXPECT_EQ(w->fake.nodes[i].text, want[i].text) << i;
        EXPECT_EQ(w->fake.nodes[i].data, want[i].data) << i;
    }
    ExpectChildrenMatchParents(w->table);
}

// A load has to start from an empty table and tree. If the table were kept, the second load would
// end with 10 items instead of 5.
TEST(Walk, LoadingTwiceDoesNotAddUp) {
    auto b = ExampleArchive();
    auto w = WalkArchive(b);
    w->Load();
    EXPECT_EQ(w->table.Count(), 5);
    EXPECT_EQ(w->fake.nodes.size(), 2u);
    ExpectChildrenMatchParents(w->table);
}

TEST(Walk, RewrittenFileRecordIsReadByTheNextWalk) {
    auto b = ExampleArchive();
    auto w = WalkArchive(b);
    // This is a copy, so changing it leaves the table alone. The comparison after the second load
    // can hold only if the new values came back from the file.
    FileRecord r = w->table.At(3).fileRecord();
    r.dataPos = 4242;
    r.dataSize = 17;
    // The record position lies past the kind word, so the write replaces the record and leaves the
    // kind word before it and the name after it as they were. That is why the same five items come
    // out again.
    w->reader.Seek(SeekOrigin::Begin, w->table.At(3).recordPos);
    ASSERT_TRUE(w->reader.WriteFileRecord(r));
    w->Load();
    EXPECT_EQ(w->table.At(3).fileRecord(), r);
    EXPECT_EQ(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
}

TEST(Walk, CloseArchiveEmptiesTableTreeAndListAndClosesTheReader) {
    auto b = ExampleArchive();
    auto w = WalkArchive(b);
    // Dropping what the load logged leaves just the calls made by closing for the exact comparison
    // below.
    w->fake.log.clear();
    // One fake is passed twice because it plays both the tree and the list.
    CloseArchive(w->table, w->reader, w->fake, w->fake);
    EXPECT_EQ(w->table.Count(), 0);
    EXPECT_EQ(w->table.FirstChild(0), 0);
    EXPECT_FALSE(w->reader.IsOpen());
    EXPECT_TRUE(w->fake.nodes.empty());
    EXPECT_EQ(w->fake.log, (Items{"tree.clear", "list.clear"}));
}

// The stale node and row are put in by hand, so that a real clear can be told from a fake that was
// empty all along. Clearing must not depend on whether the reader was open.
TEST(Walk, CloseArchiveWithNothingOpenStillEmptiesTreeAndList) {
    ArchiveReader reader;
    ItemTable table;
    testing::FakeServices fake;
    fake.nodes.push_back({kNoNode, "stale", 0});
    fake.rows.push_back({"row", 0, 1});
    CloseArchive(table, reader, fake, fake);
    EXPECT_EQ(fake.log, (Items{"tree.clear", "list.clear"}));
    EXPECT_TRUE(fake.nodes.empty());
    EXPECT_TRUE(fake.rows.empty());
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Path(), "");
}

// ---- blocks and their ends ----

struct BlockEndCase {
    const char* name;
    std::int32_t delta;  // stated root size minus the real size of 66 + n
    int items;
    // GoogleTest finds this function through the argument's type and prints the case name in its
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const BlockEndCase& c, std::ostream* os) { *os << c.name; }
};

class BlockEnd : public ::testing::TestWithParam<BlockEndCase> {};

// A block's stated end decides whether another entry is begun, not where a begun entry has to
// stop. An entry whose first byte lies below the end is read whole, and a size of zero or less
// begins none.
TEST_P(BlockEnd, AnEntryStartingBelowTheEndIsReadWhole) {
    ArchiveBuilder b;
    b.AddFile(0, "name7ch", "TXT", "x");
    b.SetDirSizeDelta(0, GetParam().delta);
    auto w = WalkArchive(b);
    // Must stop the test on a mismatch, since item 1 is looked up below and would not exist in an
    // empty table.
    ASSERT_EQ(w->table.Count(), GetParam().items);
    if (GetParam().items == 1) {
        EXPECT_EQ(w->table.At(1).name, "name7ch");
    }
    EXPECT_TRUE(w->fake.Messages().empty());
}

// With the seven-letter name the real size is 66 + 7 = 73. The deltas therefore state sizes of 73,
// 72, 1, 0 and -5, and the change from one item to none falls between 1 and 0.
INSTANTIATE_TEST_SUITE_P(Walk, BlockEnd,
                         ::testing::Values(BlockEndCase{"Exact", 0, 1}, BlockEndCase{"OneShort", -1, 1},
                                           BlockEndCase{"OneByteBlock", -(66 + 7) + 1, 1},
                                           BlockEndCase{"EmptyBlock", -(66 + 7), 0},
                                           BlockEndCase{"NegativeSize", -(66 + 7) - 5, 0}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// E is still found after C overruns its block, because the walk goes back to its place in the
// root's block and does not carry on from where C ended.
TEST(Walk, LastEntryOfASubdirectoryRunningPastItsBlockIsReadWholeAndTheParentGoesOn) {
    auto b = ExampleArchive();
    b.SetDirSizeDelta(1, -60);  // C's entry starts below the stated end but runs past it
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"A@0", "D@0", "B@2", "C@2", "E@0"}));
    EXPECT_TRUE(w->fake.Messages().empty());
}

// A size of 0 is ordinary and not damage: the directory keeps its item and node, and F follows as
// the next item.
TEST(Walk, EmptySubdirectoryGetsItsItemAndNodeOnly) {
    ArchiveBuilder b;
    b.AddDir(0, "Empty");
    b.AddFile(0, "F", "", "");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"Empty@0", "F@0"}));
    EXPECT_EQ(w->table.At(1).dirRecord().dirSize, 0);
    ASSERT_EQ(w->fake.nodes.size(), 2u);
    EXPECT_EQ(w->fake.nodes[1].data, 1);
    EXPECT_EQ(w->table.FirstChild(1), 0);
    EXPECT_TRUE(w->fake.Messages().empty());
}

// ---- bad kind words ----

TEST(Walk, BadKindInASubdirectoryEndsThatBlockOnly) {
    ArchiveBuilder b;
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "B", "TXT", "b");
    b.AddFile(d, "C", "TXT", "c");
    // After a bad kind word the rest of D's block is given up, so the good entry behind it is lost
    // as well. The root's block has its own position and goes on to E.
    b.AddBadKind(d, 2);
    b.AddFile(d, "unreached", "TXT", "u");
    b.AddFile(0, "E", "TXT", "e");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"D@0", "B@1", "C@1", "E@0"}));
    EXPECT_EQ(w->fake.Messages(), (Items{kBadItemTypeLine}));
    EXPECT_EQ(w->report.badItemTypes, 1);
    EXPECT_EQ(w->fake.log.back(), "tree.expand|0");
    ExpectChildrenMatchParents(w->table);
}

TEST(Walk, BadKindsInTwoBlocksGiveTwoMessages) {
    ArchiveBuilder b;
    const auto d = b.AddDir(0, "D");
    b.AddBadKind(d, -1);
    const auto e = b.AddDir(0, "E");
    b.AddFile(e, "x", "", "");
    // The lowest byte of this word is zero and only the highest is set, so the case fails if the
    // kind is judged by its first stored byte instead of the whole 32-bit word.
    b.AddBadKind(e, 0x01000000);
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"D@0", "E@0", "x@2"}));
    EXPECT_EQ(w->fake.Messages(), (Items{kBadItemTypeLine, kBadItemTypeLine}));
}

// Here the block given up is the root's own, so there is no parent to go back to and B is lost.
// The message still comes before the expand call, which is made however the walk ended.
TEST(Walk, BadKindAtTheRootEndsTheWalkAndTheRootIsStillExpanded) {
    ArchiveBuilder b;
    b.AddFile(0, "A", "", "");
    b.AddBadKind(0, 3);
    b.AddFile(0, "B", "", "");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"A@0"}));
    EXPECT_EQ(w->fake.log, (Items{"tree.clear", kBadItemTypeLine, "tree.expand|0"}));
}

// ---- names ----

TEST(Walk, NamesEndAtAZeroByteAndTheTrailerFollowsNameLength) {
    ArchiveBuilder b;
    // The explicit size keeps the zero byte in the string: the stored length is 5 while the item
    // is named "ab". What follows the name must be found by the stored length; counting to the
    // zero would place it three bytes early and misread the entries after it.
    b.AddFile(0, std::string("ab\0cd", 5), "TXT", "1");
    const auto d = b.AddDir(0, std::string("\0hidden", 7));
    b.AddFile(d, "in", "", "");
    b.AddFile(0, "", "TXT", "3");
    b.AddFile(0, "last", "", "");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"ab@0", "@0", "in@2", "@0", "last@0"}));
    EXPECT_EQ(w->fake.nodes[1].text, "");
    EXPECT_TRUE(w->fake.Messages().empty());
}

TEST(Walk, NamesUpToTheCapAreRead) {
    ArchiveBuilder b;
    // The cap is inclusive: a name of exactly kMaxNameLength is read for files and directories
    // alike, and the damage cases further down use one byte more.
    const std::string longest(kMaxNameLength, 'f');
    b.AddFile(0, longest, "TXT", "1");
    const auto d = b.AddDir(0, std::string(kMaxNameLength, 'd'));
    b.AddFile(d, "inside", "", "");
    auto w = WalkArchive(b);
    ASSERT_EQ(w->table.Count(), 3);
    EXPECT_EQ(w->table.At(1).name, longest);
    EXPECT_EQ(w->table.At(2).name.size(), static_cast<std::size_t>(kMaxNameLength));
    EXPECT_EQ(w->table.At(3).name, "inside");
    EXPECT_TRUE(w->report.Clean());
}

TEST(Walk, NegativeNameLengthReadsNothingAndTheTrailerFollowsTheRecord) {
    ArchiveBuilder b;
    const auto e = b.AddFile(0, "", "TXT", "n");
    // The name was added empty, so changing the length afterwards moves no bytes. A negative
    // length has to count as zero when the name is passed over; adding -5 would put the reader
    // back inside the record.
    b.At(e).nameLength = -5;
    const auto d = b.AddDir(0, "");
    b.At(b.EntryOfDir(d)).nameLength = INT32_MIN;
    b.AddFile(d, "inside", "", "");
    b.AddFile(0, "after", "TXT", "a");
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), (Items{"@0", "@0", "inside@2", "after@0"}));
    // The record keeps the length as stored; it is not set to 0 when the name is read as empty.
    EXPECT_EQ(w->table.At(1).fileRecord().nameLength, -5);
    EXPECT_TRUE(w->fake.Messages().empty());
}

// ---- damaged and hostile archives ----

struct DamageCase {
    const char* name;
    // Gets a fresh builder, which it may fill or, as TruncatedExample does, replace altogether.
    std::function<void(ArchiveBuilder&)> build;
    Items items;
    int damagedMessages;  // 0 or 1: shown once per LoadDirectory
    int badItemTypes = 0;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, EndsCleanlyWithOneMessage) {
    const DamageCase& c = GetParam();
    ArchiveBuilder b;
    c.build(b);
    auto w = WalkArchive(b);
    EXPECT_EQ(ItemsOf(w->table), c.items);
    Items messages;
    // In the cases with both kinds of message the bad kind word is met before the damage, so its
    // lines are expected first.
    for (int i = 0; i < c.badItemTypes; ++i) messages.push_back(kBadItemTypeLine);
    if (c.damagedMessages) messages.push_back(kDamagedLine);
    EXPECT_EQ(w->fake.Messages(), messages);
    // One walk can meet several damaged places and still show a single line, so the count is
    // compared just as zero or not zero.
    EXPECT_EQ(w->report.damaged > 0, c.damagedMessages > 0);
    EXPECT_EQ(w->fake.log.back(), "tree.expand|0");
    ExpectChildrenMatchParents(w->table);
    // Each directory item has its node, with the item's index as data.
    std::int32_t dirs = 0;
    for (std::int32_t i = 1; i <= w->table.Count(); ++i) dirs += w->table.At(i).IsDirectory();
    // The extra node is the root, which has no item.
    EXPECT_EQ(static_cast<std::int32_t>(w->fake.nodes.size()), dirs + 1);
}

// Cuts the example's main file `into` bytes after the start of an entry. Entries are numbered as
// the builder added them, 0 to 4 for A, D, B, C, E, which is not their order in the file: E is
// number 4 but lies before B and C, so cutting at E loses D's whole block too.
void TruncatedExample(ArchiveBuilder& b, int entry, std::int64_t into) {
    b = ExampleArchive();
    // The blocks are laid out first, so that EntryOffset gives places in the finished file.
    b.BuildMain();
    b.TruncateMainTo(b.EntryOffset(entry) + into);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, Damaged,
    ::testing::Values(
        DamageCase{"DirPointingAtTheBlockHoldingIt",
                   [](ArchiveBuilder& b) {
                       b.AddFile(0, "A", "", "");
                       const auto d = b.AddDir(0, "D");
                       b.AddFile(d, "never", "", "");
                       // D now names the block that is still being walked, and entering it would
                       // list A and D again without end. Stopping the whole walk here also costs
                       // B, which comes later in the root.
                       b.PointDirAt(d, 0);
                       b.AddFile(0, "B", "", "");
                   },
                   {"A@0", "D@0"},
                   1},
        DamageCase{"DirPointingAtItsParentsBlock",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "D");
                       const auto e = b.AddDir(d, "E");
                       b.AddFile(e, "never", "", "");
                       b.AddFile(d, "F", "", "");
                       b.PointDirAt(e, d);
                   },
                   {"D@0", "E@1"},
                   1},
        DamageCase{"DirPointingAtTheRootFromBelow",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "D");
                       const auto e = b.AddDir(d, "E");
                       const auto f = b.AddDir(e, "F");
                       b.PointDirAt(f, 0);
                   },
                   {"D@0", "E@1", "F@2"},
                   1},
        DamageCase{"SiblingsSharingABlockEndTheWalkAtTheSecond",
                   [](ArchiveBuilder& b) {
                       const auto s = b.AddDir(0, "S");
                       b.AddFile(s, "X", "", "");
                       const auto sub = b.AddDir(s, "Sub");
                       b.AddFile(sub, "Y", "", "");
                       const auto other = b.AddDir(0, "T");
                       // Sharing without a loop would come to an end by itself but is refused all
                       // the same. T is listed because its entry was read; its block is not
                       // entered a second time.
                       b.PointDirAt(other, s);
                   },
                   {"S@0", "X@1", "Sub@1", "Y@3", "T@0"},
                   1},
        DamageCase{"CousinsSharingANonAncestorBlockEndTheWalkAtTheSecond",
                   [](ArchiveBuilder& b) {
                       const auto p = b.AddDir(0, "P");
                       const auto s = b.AddDir(p, "S");
                       b.AddFile(s, "X", "", "");
                       const auto q = b.AddDir(0, "Q");
                       const auto other = b.AddDir(q, "T");
                       // S is finished by now and is not above T, so checking only the chain of
                       // open directories would miss this. The walk has to remember blocks it has
                       // already left.
                       b.PointDirAt(other, s);
                   },
                   {"P@0", "S@1", "X@2", "Q@0", "T@4"},
                   1},
        DamageCase{"APartOfTheEnclosingBlock",
                   [](ArchiveBuilder& b) {
                       // The root block is D's entry alone (22 bytes at 168); D names 21 bytes there.
                       const auto d = b.AddDir(0, "D");
                       // D's entry is 4 bytes of kind word, 16 of record, 1 of name and 1 of
                       // trailer, 22 in all. Naming 21 of them gives a block with the same start
                       // but another size, so the overlap must be found by byte range and not by
                       // comparing position and size for equality.
                       b.SetDirBlock(d, static_cast<std::int32_t>(kHeaderSize), 21);
                   },
                   {"D@0"},
                   1},
        DamageCase{"ABlockInsideAnEntryThatRanPastItsBlock",
                   [](ArchiveBuilder& b) {
                       // X's block states one byte, its entry f is read whole; Y's block starts inside f.
                       const auto x = b.AddDir(0, "X");
                       b.AddFile(x, "f", "", "");
                       const auto y = b.AddDir(0, "Y");
                       b.AddFile(y, "never", "", "");
                       b.BuildMain();
                       const auto pos = static_cast<std::int32_t>(b.BlockPos(x));
                       b.SetDirBlock(x, pos, 1);
                       // X claims a single byte at pos, so pos + 1 is outside the claim but inside
                       // f, which was read whole. What counts as walked is therefore the bytes
                       // read and not the stated size.
                       b.SetDirBlock(y, pos + 1, 21);
                   },
                   {"X@0", "f@1", "Y@0"},
                   1},
        DamageCase{"AnEntryRunningPastItsBlockIntoOneWalkedBefore",
                   [](ArchiveBuilder& b) {
                       // The root's stated end cuts its last entry E, whose tail D's block names; D is
                       // walked first, so E would be read into it.
                       const auto d = b.AddDir(0, "D");
                       b.AddFile(0, "E", "", "");
                       b.BuildMain();
                       const auto rootEnd = static_cast<std::int32_t>(b.BlockPos(0) + b.BlockSize(0));
                       // E still starts below the shortened end, so it would be read whole up to
                       // rootEnd. D's one-byte block at rootEnd - 10 lies in E's tail and gives a
                       // bad kind word; E then runs into those bytes, which is the damage. Hence
                       // one message of each sort.
                       b.SetDirSizeDelta(0, -20);
                       b.SetDirBlock(d, rootEnd - 10, 1);
                   },
                   {"D@0"},
                   1,
                   1},
        DamageCase{"NameLengthPastTheEndCutsOffTheEntry",
                   [](ArchiveBuilder& b) {
                       b.AddFile(0, "A", "", "");
                       const auto d = b.AddDir(0, "D");
                       b.AddFile(d, "B", "", "");
                       const auto n = b.AddFile(d, "N", "", "");
                       b.At(n).nameLength = kMaxNameLength;  // not above the cap: read, and found cut off
                       b.AddFile(d, "unreached", "", "");
                       b.AddFile(0, "E", "", "");
                   },
                   {"A@0", "D@0", "B@2", "E@0"},
                   1},
        // Above the cap a name is damage whether or not the file holds it, and the walk ends there.
        DamageCase{"NameLengthAboveTheCapEndsTheWalk",
                   [](ArchiveBuilder& b) {
                       b.AddFile(0, "A", "", "");
                       const auto d = b.AddDir(0, "D");
                       b.AddFile(d, "B", "", "");
                       b.AddFile(d, std::string(kMaxNameLength + 1, 'n'), "", "");
                       b.AddFile(d, "unreached", "", "");
                       b.AddFile(0, "E", "", "");
                   },
                   {"A@0", "D@0", "B@2"},
                   1},
        DamageCase{"HugeNameLengthEndsTheWalk",
                   [](ArchiveBuilder& b) {
                       b.AddFile(0, "A", "", "");
                       const auto n = b.AddFile(0, "N", "", "");
                       b.At(n).nameLength = 1 << 30;
                       b.AddFile(0, "E", "", "");
                   },
                   {"A@0"},
                   1},
        DamageCase{"DirNameLengthAboveTheCapEndsTheWalk",
                   [](ArchiveBuilder& b) {
                       b.AddFile(0, "A", "", "");
                       const auto d = b.AddDir(0, std::string(kMaxNameLength + 1, 'd'));
                       b.AddFile(d, "never", "", "");
                       b.AddFile(0, "E", "", "");
                   },
                   {"A@0"},
                   1},
        DamageCase{"DirNameLengthPastTheEnd",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "D");
                       b.At(b.EntryOfDir(d)).nameLength = INT32_MAX;
                       b.AddFile(d, "never", "", "");
                   },
                   {},
                   1},
        // The example's main file holds the root block (A, D, E) and then D's block (B, C).
        DamageCase{"TruncatedInsideAKindWord",
                   [](ArchiveBuilder& b) { TruncatedExample(b, 3, 2); },
                   {"A@0", "D@0", "B@2", "E@0"},
                   1},
        DamageCase{"TruncatedAtAnEntryStart",
                   [](ArchiveBuilder& b) { TruncatedExample(b, 3, 0); },
                   {"A@0", "D@0", "B@2", "E@0"},
                   1},
        DamageCase{"TruncatedBeforeASubdirectorysBlock",
                   [](ArchiveBuilder& b) { TruncatedExample(b, 4, 2); },
                   {"A@0", "D@0"},
                   1},
        DamageCase{"TruncatedInsideARecord",
                   [](ArchiveBuilder& b) { TruncatedExample(b, 3, 20); },
                   {"A@0", "D@0", "B@2", "E@0"},
                   1},
        DamageCase{"TruncatedInsideAName", [](ArchiveBuilder& b) { TruncatedExample(b, 1, 4 + 16); }, {"A@0"}, 1},
        DamageCase{"TruncatedInsideTheLastTrailer",
                   [](ArchiveBuilder& b) { TruncatedExample(b, 3, 40); },
                   {"A@0", "D@0", "B@2", "C@2", "E@0"},
                   0},
        DamageCase{"NegativeDirPos",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "neg");
                       // Such a block would lie before the start of the file and can't be read.
                       // Unlike a shared block this costs its own content alone, and the root goes
                       // on to "after".
                       b.SetDirBlock(d, -1000, 500);
                       b.AddFile(0, "after", "", "");
                   },
                   {"neg@0", "after@0"},
                   1},
        DamageCase{"HugeDirPosAndSize",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "huge");
                       // Position plus size is 4294967279, which does not fit a signed 32-bit
                       // number. Wrapped to 32 bits it would be -17, an end that lies before the
                       // start.
                       b.SetDirBlock(d, 0x7FFFFFF0, 0x7FFFFFFF);
                       b.AddFile(0, "after", "", "");
                   },
                   {"huge@0", "after@0"},
                   1},
        DamageCase{"NegativeDirSizeWalksNothing",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "D");
                       b.AddFile(d, "never", "", "");
                       // The position is that of the root's own block, which would end the walk if
                       // the size were positive. A negative size covers no bytes, so there is
                       // nothing to overlap and no message.
                       b.SetDirBlock(d, static_cast<std::int32_t>(kHeaderSize), -1);
                   },
                   {"D@0"},
                   0},
        DamageCase{"TwoBadBlocksOneMessage",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "neg");
                       b.SetDirBlock(d, -1000, 500);
                       const auto h = b.AddDir(0, "huge");
                       b.SetDirBlock(h, INT32_MAX, INT32_MAX);
                   },
                   {"neg@0", "huge@0"},
                   1},
        DamageCase{"RootBlockBeyondTheFile", [](ArchiveBuilder& b) { b.SetDirBlock(0, 1 << 20, 100); }, {}, 1},
        DamageCase{"RootBlockNegative", [](ArchiveBuilder& b) { b.SetDirBlock(0, INT32_MIN, INT32_MAX); }, {}, 1},
        DamageCase{"BadKindAndDamageInOneWalk",
                   [](ArchiveBuilder& b) {
                       const auto d = b.AddDir(0, "D");
                       b.AddBadKind(d, 9);
                       const auto e = b.AddDir(0, "E");
                       // D's bad kind word ends D's block alone, so the walk reaches E. E names
                       // the root's block, and that ends the walk.
                       b.PointDirAt(e, 0);
                   },
                   {"D@0", "E@0"},
                   1,
                   1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Walk, DamageIsShownAgainByTheNextLoad) {
    ArchiveBuilder b;
    const auto d = b.AddDir(0, "D");
    b.PointDirAt(d, 0);
    auto w = WalkArchive(b);
    // Whether the line was already shown is remembered for one load only. The log is not cleared
    // in between, so both loads' lines are counted.
    w->Load();
    EXPECT_EQ(w->fake.Messages(), (Items{kDamagedLine, kDamagedLine}));
}

TEST(Walk, DepthIsBounded) {
    ArchiveBuilder b;
    auto d = ArchiveBuilder::kRoot;
    // Ten directories more than the bound allows. The chain is numbered downwards, so item i has
    // parent i - 1; the directory at the bound still gets its item and node, but nothing below it
    // is listed.
    for (int i = 0; i < kMaxWalkDepth + 10; ++i) d = b.AddDir(d, "d" + std::to_string(i));
    b.AddFile(d, "deepest", "", "");
    auto w = WalkArchive(b);
    ASSERT_EQ(w->table.Count(), kMaxWalkDepth);
    EXPECT_EQ(w->table.At(kMaxWalkDepth).parent, kMaxWalkDepth - 1);
    EXPECT_EQ(w->fake.Messages(), (Items{kDamagedLine}));
    EXPECT_EQ(static_cast<std::int32_t>(w->fake.nodes.size()), kMaxWalkDepth + 1);
    ExpectChildrenMatchParents(w->table);
}

// The edge of the bound: the last directory sits as deep as the walk goes, and its block is empty.
// Nothing is left out, so no damage may be shown.
TEST(Walk, ChainAtTheDepthBoundWithAnEmptyLastBlockIsWhole) {
    ArchiveBuilder b;
    auto d = ArchiveBuilder::kRoot;
    for (int i = 0; i < kMaxWalkDepth; ++i) d = b.AddDir(d, "d");
    auto w = WalkArchive(b);
    EXPECT_EQ(w->table.Count(), kMaxWalkDepth);
    EXPECT_TRUE(w->fake.Messages().empty());
}

// Going down one call per level with no bound would need 50000 nested calls. The result has to be
// the same as for a chain just past the bound.
TEST(Walk, FiftyThousandDeepChainEndsWithoutExhaustingTheStack) {
    ArchiveBuilder b;
    auto d = ArchiveBuilder::kRoot;
    for (int i = 0; i < 50000; ++i) d = b.AddDir(d, "d");
    auto w = WalkArchive(b);
    EXPECT_EQ(w->table.Count(), kMaxWalkDepth);
    EXPECT_EQ(w->fake.Messages(), (Items{kDamagedLine}));
    ExpectChildrenMatchParents(w->table);
}

/// Each level's block holds `fanout` directories that all name the next level's block: a tree of
/// fanout^levels items if shared blocks were walked again, from a file that holds levels * fanout entries.
ArchiveBuilder SharedBlockTower(int levels, int fanout, std::size_t nameSize) {
    ArchiveBuilder b;
    std::vector<ArchiveBuilder::DirId> level{ArchiveBuilder::kRoot};
    for (int l = 0; l < levels; ++l) {
        std::vector<ArchiveBuilder::DirId> next;
        // New entries go into the block of level[0] alone; the other directories of that level
        // reach them through the pointers set below. With 40 levels and a fanout of 2 the file
        // holds 80 directory entries, while following each path to the leaf would mean 2^40
        // visits.
        for (int k = 0; k < fanout; ++k)
            next.push_back(b.AddDir(level[0], std::string(nameSize, static_cast<char>('a' + k))));
        for (std::size_t k = 1; k < next.size(); ++k) b.PointDirAt(next[k], next[0]);
        level = next;
    }
    b.AddFile(level[0], "leaf", "", "");
    return b;
}

TEST(Walk, ATreeOfSharedBlocksEndsAtTheFirstBlockNamedAgainWhateverSizeTheFileClaims) {
    // The first directory of each level down to the leaf, then the deepest level's second directory.
    struct Case {
        int levels;
        std::size_t nameSize;
        std::uintmax_t claimedSize;  // 0: as built; else extended with a hole
    };
    for (const Case c :
         {Case{40, 1, 0}, Case{20, 1, std::uintmax_t{4} << 30}, Case{12, 4000, std::uintmax_t{4} << 30}}) {
        auto b = SharedBlockTower(c.levels, 2, c.nameSize);
        auto w = WalkArchive(b);
        if (c.claimedSize) {
            // Makes the file 4 GiB long without writing the bytes. The reader is closed and opened
            // again after this so that it works with the new length.
            std::filesystem::resize_file(w->path, c.claimedSize);
            w->reader.Close();
            ASSERT_TRUE(w->reader.Open(w->path.string()));
            // The walk made by WalkArchive has already logged one damage line, and keeping it
            // would make two.
            w->fake.log.clear();
            w->Load();
        }
        // For 40 levels the count is 42: the first directory of each level, the leaf, and the
        // deepest level's second directory. Coming back from the leaf, the walk meets that second
        // entry next, and its block is the one just left.
        EXPECT_EQ(w->table.Count(), c.levels + 2) << c.levels;
        EXPECT_EQ(w->table.At(w->table.Count()).name, std::string(c.nameSize, 'b'));
        // The walk must end because a block is named again and not because a limit on items was
        // hit, even when the file claims to be huge.
        EXPECT_FALSE(w->report.itemBoundReached);
        EXPECT_EQ(w->fake.Messages(), (Items{kDamagedLine}));
        ExpectChildrenMatchParents(w->table);
    }
}

// The counterpart to the shared-block cases: blocks that merely lie out of walk order must not be
// taken for overlapping ones.
TEST(Walk, DisjointBlocksAnywhereInTheFileAreWalkedInFull) {
    // Subdirectory blocks laid out before and after their parents' in the builder's order, none shared.
    ArchiveBuilder b;
    std::vector<ArchiveBuilder::DirId> level{ArchiveBuilder::kRoot};
    std::int32_t want = 0;
    // The levels add 3, 9, 27 and 81 directories, 120 in all, each with one file, so 240 items are
    // expected.
    for (int l = 0; l < 4; ++l) {
        std::vector<ArchiveBuilder::DirId> next;
        for (const auto parent : level)
            for (int k = 0; k < 3; ++k) {
                next.push_back(b.AddDir(parent, std::string(1, static_cast<char>('a' + k))));
                b.AddFile(next.back(), "f", "", "x");
                want += 2;
            }
        level = next;
    }
    auto w = WalkArchive(b);
    EXPECT_EQ(w->table.Count(), want);
    EXPECT_TRUE(w->fake.Messages().empty());
    ExpectChildrenMatchParents(w->table);
}

TEST(Walk, ManyEntriesAcrossBufferFillsMatchTheBuilder) {
    ArchiveBuilder b;
    std::vector<ArchiveBuilder::DirId> dirs{ArchiveBuilder::kRoot};
    // What was added to each directory, in order: the walk gives it depth first.
    struct Added {
        std::string name;
        ArchiveBuilder::DirId dir;  // -1 for a file
        std::int32_t dataSize;
    };
    std::map<ArchiveBuilder::DirId, std::vector<Added>> added;
    for (int i = 0; i < 4000; ++i) {
        // Spreads entries over the directories made so far, so one directory's entries are added
        // at scattered times. The order of adding then differs from the walk's order, which
        // `visit` works out below. At i = 0 the root is the only choice.
        const auto parentDir = dirs[static_cast<std::size_t>(i * 7 % static_cast<int>(dirs.size()))];
        if (i % 10 == 0) {
            const std::string name = "dir" + std::to_string(i);
            dirs.push_back(b.AddDir(parentDir, name));
            added[parentDir].push_back({name, dirs.back(), 0});
        } else {
            // Up to 29 underscores vary the entry lengths, so that entries fall across the edges
            // of the read buffer at many different points.
            const std::string name = "file" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 30), '_');
            b.AddFile(parentDir, name, "BIN", std::string(static_cast<std::size_t>(i % 5), 'z'));
            added[parentDir].push_back({name, -1, i % 5});
        }
    }
    Items want;
    std::vector<std::int32_t> wantDataSize;  // by item index - 1; -1 for a directory
    const std::function<void(ArchiveBuilder::DirId, std::int32_t)> visit = [&](ArchiveBuilder::DirId d,
                                                                               std::int32_t parentIndex) {
        // Looking up a directory without entries adds an empty vector to the map while this loop
        // runs in an outer call. With std::map that leaves references to the other vectors valid,
        // so the outer loop can go on.
        for (const Added& a : added[d]) {
            want.push_back(a.name + "@" + std::to_string(parentIndex));
            wantDataSize.push_back(a.dir < 0 ? a.dataSize : -1);
            // The push above has just run, so the size is this directory's own item number,
            // counted from 1. The first entry is dir0: the size is 1 and its children end in "@1".
            if (a.dir >= 0) visit(a.dir, static_cast<std::int32_t>(want.size()));
        }
    };
    visit(ArchiveBuilder::kRoot, 0);
    ASSERT_EQ(want.size(), 4000u);

    auto w = WalkArchive(b);
    EXPECT_TRUE(w->fake.Messages().empty());
    const Items got = ItemsOf(w->table);
    ASSERT_EQ(got.size(), want.size());
    // Walks both lists in step with no end given for `want`, so the size check above has to come
    // first.
    const auto [g, x] = std::mismatch(got.begin(), got.end(), want.begin());
    // The streamed parts are evaluated only when the check fails, so `*g` and `*x` are not read
    // when the lists match and both stand at the end.
    EXPECT_TRUE(g == got.end()) << "item " << (g - got.begin() + 1) << " is " << *g << ", expected " << *x;
    ExpectChildrenMatchParents(w->table);
    for (std::int32_t i = 1; i <= w->table.Count(); ++i) {
        const auto v = w->table.At(i);
        const std::int32_t dataSize = wantDataSize[static_cast<std::size_t>(i - 1)];
        // A directory is marked by -1 and not by 0, because a file may hold no data: every fifth
        // value of i gives a size of 0.
        ASSERT_EQ(v.IsFile(), dataSize >= 0) << i;
        if (!v.IsFile()) continue;
        EXPECT_EQ(v.typeText, "BIN") << i;
        EXPECT_EQ(v.fileRecord().nameLength, static_cast<std::int32_t>(v.name.size())) << i;
        EXPECT_EQ(v.fileRecord().dataSize, dataSize) << i;
    }
}

TEST(Walk, ABlockReachedByAJumpIsReadAloneAndBlocksInWalkOrderInWholeWindows) {
    // The root holds 200 subdirectories of five files each. Entries are stored as they are, so that
    // blocks can be moved by copying their bytes.
    auto identity = std::make_shared<testing::IdentityTransform>();
    ArchiveBuilder b(identity);
    std::vector<ArchiveBuilder::DirId> dirs;
    for (int k = 0; k < 200; ++k) {
        dirs.push_back(b.AddDir(ArchiveBuilder::kRoot, "d" + std::to_string(k)));
        for (int i = 0; i < 5; ++i) b.AddFile(dirs.back(), "file" + std::to_string(i), "TXT", "");
    }
    const std::vector<std::uint8_t> inOrder = b.BuildMain();
    // Each subdirectory's block is 5 * (66 + 5) = 355 bytes. The root's entries take 21 bytes plus
    // the name: 10 * 23 + 90 * 24 + 100 * 25 = 4890. Together that is 71000 + 4890 = 75890.
    std::int64_t dirBytes = b.BlockSize(ArchiveBuilder::kRoot);
    for (const auto d : dirs) dirBytes += b.BlockSize(d);
    // Makes sure the file is the header and the directory blocks and nothing else, since the
    // limits on bytes read below are set against dirBytes.
    ASSERT_EQ(static_cast<std::int64_t>(inOrder.size()), static_cast<std::int64_t>(kHeaderSize) + dirBytes);

    // As found: the subdirectories' blocks in the reverse of walk order, each behind a dead stretch, so
    // that a window filled at a block holds no block the walk reads later.
    const auto rootEnd =
        static_cast<std::size_t>(b.BlockPos(ArchiveBuilder::kRoot) + b.BlockSize(ArchiveBuilder::kRoot));
    // The root's block keeps its place, so record positions taken from the builder are valid in
    // this copy too.
    std::vector<std::uint8_t> found(inOrder.begin(), inOrder.begin() + static_cast<std::ptrdiff_t>(rootEnd));
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        found.resize(found.size() + 1024, 0xEE);
        // Has to stand between the resize and the insert: at this moment the size of `found` is
        // the place where the block is about to begin. Taking data() after the resize matters as
        // well, since growing may move the buffer.
        StoreLE32(found.data() + b.RecordPos(b.EntryOfDir(*it)), static_cast<std::int32_t>(found.size()));
        const auto block = inOrder.begin() + static_cast<std::ptrdiff_t>(b.BlockPos(*it));
        found.insert(found.end(), block, block + static_cast<std::ptrdiff_t>(b.BlockSize(*it)));
    }

    struct Read {
        Items items;
        ArchiveReader::ReadCounts counts;
    };
    auto walk = [&](const std::vector<std::uint8_t>& bytes) {
        testing::Walked w(identity);
        w.path = w.dir / "walked.rez";
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before the reader opens it.
        std::ofstream(w.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // EXPECT is used because the lambda returns a value; the ASSERT macros return without one
        // and would not compile here.
        EXPECT_TRUE(w.reader.Open(w.path.string()));
        w.Load();
        EXPECT_TRUE(w.fake.Messages().empty());
        return Read{ItemsOf(w.table), w.reader.Counts()};
    };
    const Read own = walk(inOrder);
    const Read asFound = walk(found);
    ASSERT_EQ(own.items.size(), 1200u);
    // Equal items show that the moved blocks were patched in correctly, so the two read counts are
    // for the same tree. The limit that follows comes to 3 * 75890 = 227670 bytes for 201 blocks,
    // far less than a 64 KB window for each.
    EXPECT_EQ(asFound.items, own.items);
    // A whole window at each block would read about 10 MB; the blocks hold 76 KB.
    EXPECT_LT(asFound.counts.bytes, static_cast<std::uint64_t>(3 * dirBytes)) << asFound.counts.reads << " reads";
    // In walk order each fill follows the one before and takes a whole window.
    EXPECT_LE(own.counts.reads, static_cast<std::uint64_t>(dirBytes / (64 * 1024) + 3));
    // In walk order the reads add up to no more than the directories' own size, so nothing is
    // fetched twice. The limit on their number just above is 75890 / 65536 + 3, which is 4 in
    // whole numbers.
    EXPECT_LE(own.counts.bytes, static_cast<std::uint64_t>(dirBytes));
}

}  // namespace
}  // namespace qm
