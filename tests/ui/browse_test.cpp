/*
 * Checks the operations behind the directory tree and the file list: filling the list, reacting to
 * tree selections, switching the list mode, selecting a directory or a row, and formatting the
 * cells. Most cases run on a table built by hand and a fake that stands in for the window's
 * controls. A selection made by an operation reaches the fake, which reports it through a hook to
 * OnTreeSelectionChanged, and that refills the rows. Tests then read the fake's rows for the
 * result and its log for the order of calls. One test walks a real archive instead, and the last
 * checks natural name ordering.
 */
#include "operations/Browse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Texts.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"

namespace qm {
namespace {

using testing::FakeServices;
using testing::TypeCodeOf;

struct SizeCase {
    std::int32_t bytes;
    const char* text;
};

// The byte count picks the unit and only then is the quotient rounded to at most two decimals,
// without trailing zeros. So 1048575 is below 1 MB, stays in KB, and 1023.999 rounds to "1024 KB";
// 1035 / 1024 = 1.0107 gives "1.01 KB". Negative sizes stay in bytes.
TEST(FormatSize, UnitChosenBeforeRounding) {
    const SizeCase cases[] = {
        {0, "0 B"},        {1023, "1023 B"},        {-1, "-1 B"},         {-2147483647 - 1, "-2147483648 B"},
        {1024, "1 KB"},    {1536, "1.5 KB"},        {1035, "1.01 KB"},    {1048575, "1024 KB"},
        {1048576, "1 MB"}, {1073741823, "1024 MB"}, {1073741824, "1 GB"}, {2147483647, "2 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatPosition, UpperCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(FormatPosition(0), "0");
    EXPECT_EQ(FormatPosition(0xABCD), "ABCD");
    // The position is signed but shown as its 32-bit pattern, so -1 comes out as eight F digits,
    // not with a minus sign.
    EXPECT_EQ(FormatPosition(2147483647), "7FFFFFFF");
    EXPECT_EQ(FormatPosition(-1), "FFFFFFFF");
}

// ROOT holds files a.DDS and "noext" (empty type), directory D (holding b.TXT and directory E) and file c.X.
// Item indices: 1 a, 2 noext, 3 D, 4 b, 5 E, 6 c.
class BrowseTest : public ::testing::Test {
protected:
    // The order of the appends fixes the item indices, and the literal parents (3 for D) and the
    // last argument of each AddNode (0, 3, 5) rely on it. Inserting an item here shifts the
    // numbers that the tests expect.
    void SetUp() override {
        AddFile(0, "a", "DDS", 0x1234, 1536, 0);
        AddFile(0, "noext", "", 10, 1023, 2);
        AddDir(0, "D");
        AddFile(3, "b", "TXT", -1, 1048576, 1);
        AddDir(3, "E");
        AddFile(0, "c", "X", 7, 2147483647, 0);
        root = fake.AddNode(kNoNode, text::kRootNode, 0);
        nodeD = fake.AddNode(root, "D", 3);
        nodeE = fake.AddNode(nodeD, "E", 5);
        // With this hook a selection made inside an operation triggers a fill, as it does in the
        // window; SelectDirectory is therefore seen to fill twice.
        fake.onSelectionChanged = [this](std::int32_t cause) { OnTreeSelectionChanged(app, s, cause); };
    }
    void AddFile(std::int32_t parent, const char* name, const char* type, std::int32_t pos, std::int32_t size,
                 std::int32_t volume) {
        FileRecord f;
        f.dataPos = pos;
        f.dataSize = size;
        f.volume = volume;
        f.typeCode = TypeCodeOf(type);
        app.table.Append(parent, 0, name, ItemKind::File, f, {});
    }
    void AddDir(std::int32_t parent, const char* name) {
        app.table.Append(parent, 0, name, ItemKind::Directory, {}, {});
    }
    // A row's data is the item index in the table, not the row number: the root's rows 0, 1, 2
    // carry 1, 2, 6.
    std::vector<std::int32_t> RowData() const {
        std::vector<std::int32_t> out;
        for (const auto& r : fake.rows) out.push_back(r.data);
        return out;
    }
    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const auto& r : fake.rows) out.push_back(r.caption);
        return out;
    }
    // Sets the field directly, so the hook does not run and the test can call
    // OnTreeSelectionChanged itself with the cause it wants.
    void SelectNode(NodeId n) {
        fake.selected = n;  // as the control has it before it reports the change
    }

    AppState app;
    FakeServices fake;
    // Must stay below `fake`: members are initialised in declaration order, and this one is
    // obtained from it.
    Services s = fake.Bundle();
    NodeId root = kNoNode, nodeD = kNoNode, nodeE = kNoNode;
};

// Name and type are joined by a dot, which is dropped when the type is empty. D and its contents
// (3, 4, 5) are skipped, although they lie between the root's files in the table.
TEST_F(BrowseTest, ListModeCaptionsOfTheDirectorysFilesOnly) {
    FillFileList(app, s, 0);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"a.DDS", "noext", "c.X"}));
    EXPECT_EQ(RowData(), (std::vector<std::int32_t>{1, 2, 6}));
    for (const auto& r : fake.rows) EXPECT_EQ(r.image, 0);
    EXPECT_TRUE(fake.Lines("list.cell").empty());

    FillFileList(app, s, 3);
    EXPECT_EQ(RowData(), std::vector<std::int32_t>{4});
    FillFileList(app, s, 5);  // a directory without files
    EXPECT_TRUE(fake.rows.empty());
    FillFileList(app, s, 1);  // a file index: nothing under it
    EXPECT_TRUE(fake.rows.empty());
}

TEST_F(BrowseTest, ReportModeWritesFiveCellsInOrder) {
    fake.mode = ListMode::Report;
    FillFileList(app, s, 0);
    ASSERT_EQ(fake.rows.size(), 3u);
    const std::vector<std::vector<std::string>> cells = {
        {"a", "DDS", "1234", "1.5 KB", "0"},
        {"noext", "", "A", "1023 B", "2"},
        {"c", "X", "7", "2 GB", "0"},
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(fake.rows[i].caption, "");
        EXPECT_EQ(fake.rows[i].cells, cells[i]);
    }
    // Entry 0 comes before the rows; entries 1 to 6 are the first row's append, with an empty
    // caption and item 1, and its five cells from left to right.
    const std::vector<std::string> firstRow(fake.log.begin() + 1, fake.log.begin() + 7);
    EXPECT_EQ(firstRow, (std::vector<std::string>{"list.append||1", "list.cell|0|0|a", "list.cell|0|1|DDS",
                                                  "list.cell|0|2|1234", "list.cell|0|3|1.5 KB", "list.cell|0|4|0"}));
    FillFileList(app, s, 3);
    EXPECT_EQ(fake.rows[0].cells, (std::vector<std::string>{"b", "TXT", "FFFFFFFF", "1 MB", "1"}));
}

TEST_F(BrowseTest, MouseKeyboardAndProgramRefillOtherCodesDoNot) {
    SelectNode(nodeD);
    OnTreeSelectionChanged(app, s, kCauseMouse);
    EXPECT_EQ(RowData(), std::vector<std::int32_t>{4});
    EXPECT_EQ(fake.Lines("status"),
              (std::vector<std::string>{std::string("status|") + text::kPreparingFileList, "status|"}));

    SelectNode(root);
    OnTreeSelectionChanged(app, s, kCauseKeyboard);
    EXPECT_EQ(RowData(), (std::vector<std::int32_t>{1, 2, 6}));

    SelectNode(nodeD);
    OnTreeSelectionChanged(app, s, kCauseUnknown);
    EXPECT_EQ(RowData(), std::vector<std::int32_t>{4});
    fake.log.clear();
    SelectNode(root);
    // The root is selected by now, so rows still showing D's file 4 prove that no refill took
    // place.
    OnTreeSelectionChanged(app, s, 3);  // any other code is not a fill
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(RowData(), std::vector<std::int32_t>{4});
}

// The list is filled first so that the empty result can only come from the refill; this test
// selects no node.
TEST_F(BrowseTest, RefillWithoutSelectedNodeEmptiesTheList) {
    FillFileList(app, s, 0);
    OnTreeSelectionChanged(app, s, kCauseUnknown);
    EXPECT_TRUE(fake.rows.empty());
}

TEST_F(BrowseTest, ModeSwitchRefillsSameModeDoesNothing) {
    SelectNode(root);
    OnTreeSelectionChanged(app, s, kCauseMouse);
    fake.log.clear();

    SetListMode(app, s, ListMode::List);
    EXPECT_TRUE(fake.log.empty());

    SetListMode(app, s, ListMode::Report);
    EXPECT_EQ(fake.mode, ListMode::Report);
    ASSERT_EQ(fake.rows.size(), 3u);
    EXPECT_EQ(fake.rows[0].cells[0], "a");
    // The old rows go before the mode changes, and the two status lines below stand for a single
    // refill.
    EXPECT_EQ(fake.log.at(0), "list.clear");
    EXPECT_EQ(fake.log.at(1), "list.mode|3");
    EXPECT_EQ(fake.Lines("status").size(), 2u);

    fake.log.clear();
    SetListMode(app, s, ListMode::Report);
    EXPECT_TRUE(fake.log.empty());
    SetListMode(app, s, ListMode::List);
    EXPECT_EQ(Captions(), (std::vector<std::string>{"a.DDS", "noext", "c.X"}));
}

TEST_F(BrowseTest, SelectDirectoryFindsSelectsAndFills) {
    SelectDirectory(app, s, 3);
    EXPECT_EQ(fake.selected, nodeD);
    EXPECT_EQ(RowData(), std::vector<std::int32_t>{4});
    // Visible before selected; the selection event fills, then the operation fills again.
    const auto select = std::find(fake.log.begin(), fake.log.end(), "tree.select|" + std::to_string(nodeD));
    const auto visible = std::find(fake.log.begin(), fake.log.end(), "tree.visible|" + std::to_string(nodeD));
    // Had the node not been made visible, its iterator would be the log's end and the comparison
    // would fail as well.
    EXPECT_LT(visible, select);
    EXPECT_EQ(fake.Lines("list.clear").size(), 2u);

    fake.log.clear();
    SelectDirectory(app, s, 42);  // no node carries it
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(fake.selected, nodeD);
}

TEST_F(BrowseTest, SelectDirectoryOnSelectedNodeLeavesListAlone) {
    SelectDirectory(app, s, 0);
    // Marks item 2. A refill would replace the rows and lose this mark, so its survival shows that
    // selecting the current directory again leaves the user's selection alone.
    fake.rows[1].selected = true;
    fake.log.clear();
    SelectDirectory(app, s, 0);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(fake.SelectedData(), std::vector<std::int32_t>{2});
}

TEST_F(BrowseTest, SelectDirectoryOnEmptyTreeDoesNothing) {
    fake.nodes.clear();
    SelectDirectory(app, s, 0);
    EXPECT_TRUE(fake.log.empty());
}

// SelectRow takes an item index, while the log holds row numbers: item 6 sits in row 2. Rows 0 and
// 1 are deselected before row 2 is shown and selected.
TEST_F(BrowseTest, SelectRowLeavesExactlyOneSelected) {
    FillFileList(app, s, 0);
    fake.rows[0].selected = true;
    fake.rows[1].selected = true;
    fake.log.clear();
    SelectRow(app, s, 6);
    EXPECT_EQ(fake.SelectedData(), std::vector<std::int32_t>{6});
    EXPECT_TRUE(fake.focused);
    EXPECT_EQ(fake.log, (std::vector<std::string>{"list.focus", "list.deselect|0", "list.deselect|1", "list.visible|2",
                                                  "list.select|2"}));
}

// The row is looked up before anything is touched, so a miss neither moves the focus nor drops the
// existing selection.
TEST_F(BrowseTest, SelectRowWithUnknownIndexChangesNothing) {
    FillFileList(app, s, 0);
    fake.rows[0].selected = true;
    fake.rows[2].selected = true;
    fake.log.clear();
    SelectRow(app, s, 3);  // a directory: no row carries it
    SelectRow(app, s, 0);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_FALSE(fake.focused);
    EXPECT_EQ(fake.SelectedData(), (std::vector<std::int32_t>{1, 6}));

    fake.rows.clear();
    SelectRow(app, s, 1);
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(BrowseTest, FillShowsChangedRecordAfterRefill) {
    fake.mode = ListMode::Report;
    FillFileList(app, s, 3);
    // This is a copy; the table changes only through SetFileRecord. The list in turn holds
    // finished texts, so "1 MB" stays until the next fill.
    FileRecord f = app.table.At(4).fileRecord();
    f.dataSize = 2048;
    app.table.SetFileRecord(4, f);
    EXPECT_EQ(fake.rows[0].cells[3], "1 MB");
    FillFileList(app, s, 3);
    EXPECT_EQ(fake.rows[0].cells[3], "2 KB");
}

// Every directory of a walked archive lists exactly the files that a scan of the whole table finds.
TEST(FillFileListWalked, SameRowsAsAFullTableScan) {
    testing::ArchiveBuilder b;
    const auto d1 = b.AddDir(testing::ArchiveBuilder::kRoot, "one");
    b.AddFile(testing::ArchiveBuilder::kRoot, "r1", "BIN", std::string_view("x"));
    const auto d2 = b.AddDir(d1, "two");
    b.AddFile(d2, "deep", "", std::string_view("yy"));
    b.AddFile(d1, "mid", "TXT", std::string_view("zzz"));
    b.AddDir(testing::ArchiveBuilder::kRoot, "empty");
    b.AddFile(testing::ArchiveBuilder::kRoot, "r2", "DDS", std::string_view(""));
    const auto path = std::filesystem::path(::testing::TempDir()) / "walked_browse.rez";
    ASSERT_TRUE(b.Write(path));

    AppState app;
    FakeServices fake;
    Services s = fake.Bundle();
    ASSERT_TRUE(app.reader.Open(path.string()));
    LoadDirectory(app.table, app.reader, WalkServicesOf(s));
    // With an empty table the loop would compare nothing with nothing and pass.
    ASSERT_GT(app.table.Count(), 0);
    // Indices run from 1 to Count inclusive; 0 means the root, which has no entry, hence the test
    // for 0 before At.
    for (std::int32_t dir = 0; dir <= app.table.Count(); ++dir) {
        if (dir != 0 && !app.table.At(dir).IsDirectory()) continue;
        std::vector<std::int32_t> expected;
        for (std::int32_t i = 1; i <= app.table.Count(); ++i)
            if (app.table.At(i).parent == dir && app.table.At(i).IsFile()) expected.push_back(i);
        FillFileList(app, s, dir);
        std::vector<std::int32_t> got;
        for (const auto& r : fake.rows) got.push_back(r.data);
        EXPECT_EQ(got, expected) << "directory " << dir;
    }
    // Closed first, since some systems refuse to remove an open file.
    app.reader.Close();
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qm

// Digit runs compare by value, so "f2" precedes "f10"; with equal values the run with fewer
// leading zeros comes first. The 20-digit case exceeds 64 bits, so runs cannot simply be parsed
// into an integer. "_a" before "a" needs letters folded to lower case ('_' is 95, 'a' 97, 'A' 65),
// and byte E9 after 'e' needs unsigned bytes. Names differing only in case compare equal.
TEST(NaturalCompareTest, DigitsByValueLettersFoldedOtherwiseBytes) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"f2", "f10", -1},
        {"f10", "f2", 1},
        {"f2", "F2", 0},
        {"a", "B", -1},
        {"f2", "f02", -1},
        {"f02", "f2", 1},
        {"x9y", "x10", -1},
        {"x10a", "x10b", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"99999999999999999999", "100000000000000000000", -1},
        {"f1.5", "f1.10", -1},
        {"_a", "a", -1},
        {"caf\xE9", "cafe", 1},
    };
    // The result must be exactly -1, 0 or 1; the right sign alone is not enough.
    for (const Case& c : cases) EXPECT_EQ(qm::NaturalCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
