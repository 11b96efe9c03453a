#include "operations/Search.h"

#include "operations/Browse.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(Search, NameContainsFoldsAToZOnly) {
    struct Case {
        std::string name, text;
        bool found;
    } cases[] = {
        {"Alpha", "alp", true},
        {"Alpha", "LPH", true},
        {"Alpha", "Alpha", true},
        {"Alpha", "Alphas", false},
        {"Alpha", "", true},
        {"", "a", false},
        {"\xC4pfel", "\xE4pfel", false},
        {"\xC4pfel", "\xC4PFEL", true},
        {"a[b", "A{B", false},
        {"x_y", "X_Y", true},
        {"@", "`", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NameContains(c.name, c.text), c.found) << c.name << " / " << c.text;
}

TEST(Search, TypedUtf8MatchesEightBitNames) {
    const NameEncoding def;
    const auto sjis = NameEncoding::Named("CP932");
    ASSERT_TRUE(sjis);
    struct Case {
        const NameEncoding& encoding;
        std::string name, text;
        bool found;
    } cases[] = {
        {def, "Caf\xE9 sign", "caf\xC3\xA9", true},      // Windows-1252 name, UTF-8 text
        {def, "Caf\xC3\xA9 sign", "CAF\xC3\xA9", true},  // a UTF-8 name compares as it is
        {def, "Cafe sign", "caf\xC3\xA9", false},
        {*sjis, "\x82\xa0\x82\xa2", "\xe3\x81\x84", true},  // hiragana i
        {*sjis, "\x82\xa0", "\xe3\x81\x84", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameMatches(c.encoding, c.name, c.text), c.found) << c.name << " / " << c.text;
}

// Items: 1 Alpha.DDS, 2 Dir {3 xalphay.TXT, 4 Beta.TXT}, 5 ALP (a directory), 6 Omega.PNG.
// Nodes: 0 ROOT, 1 Dir, 2 ALP.
class SearchTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ArchiveBuilder b;
        b.AddFile(0, "Alpha", "DDS", "a");
        auto d = b.AddDir(0, "Dir");
        b.AddFile(d, "xalphay", "TXT", "x");
        b.AddFile(d, "Beta", "TXT", "b");
        b.AddDir(0, "ALP");
        b.AddFile(0, "Omega", "PNG", "o");
        Load(b);
        fake.logRows = false;
        fake.onSelectionChanged = [this](std::int32_t cause) { OnTreeSelectionChanged(app, s, cause); };
    }
    void Type(std::optional<std::string> text) {
        fake.inputAnswers.push_back(std::move(text));
        SearchItem(app, s);
    }
    // Where a step left the search: position, selected node, selected rows' items, messages so far.
    struct Seen {
        std::int32_t position;
        NodeId node;
        std::vector<std::int32_t> rows;
        std::size_t messages;
        bool operator==(const Seen&) const = default;
    };
    Seen Now() const { return {app.search.position, fake.selected, fake.SelectedData(), fake.Messages().size()}; }
};

TEST_F(SearchTest, StepsThroughMatchesThenEndOfFileThenWraps) {
    Type("alp");
    EXPECT_EQ(Now(), (Seen{1, 0, {1}, 0}));
    SearchNext(app, s);
    EXPECT_EQ(Now(), (Seen{3, 1, {3}, 0}));  // another directory: node selected, list refilled
    SearchNext(app, s);
    EXPECT_EQ(Now(), (Seen{5, 0, {}, 0}));  // a directory shows by its parent, no row of its own
    SearchNext(app, s);
    EXPECT_EQ(app.search.position, 0);
    EXPECT_EQ(fake.Messages(), (Lines{"message|Search|48|End of file"}));
    SearchNext(app, s);
    EXPECT_EQ(Now(), (Seen{1, 0, {1}, 1}));
    EXPECT_EQ(fake.Lines("input|"), (Lines{"input|Enter file name to search|Search|"}));
}

TEST_F(SearchTest, MatchInTheSelectedDirectoryOnlySelectsTheRow) {
    Type("alpha");  // Alpha at the root
    fake.log.clear();
    Type("OMEGA");  // a new text restarts; Omega is in the same directory
    EXPECT_EQ(Now(), (Seen{6, 0, {6}, 0}));
    EXPECT_TRUE(fake.Lines("list.clear").empty());
    EXPECT_TRUE(fake.Lines("tree.select").empty());
}

TEST_F(SearchTest, OnlyTheStoredNameIsSearched) {
    Type("ga.P");  // across the dot of "Omega.PNG"
    EXPECT_EQ(fake.Messages(), (Lines{"message|Search|48|End of file"}));
    EXPECT_EQ(app.search.position, 0);
}

TEST_F(SearchTest, SameTextContinuesOtherCaseRestarts) {
    Type("alp");
    Type("alp");
    EXPECT_EQ(app.search.position, 3);
    Type("ALP");  // differs byte by byte: from the first item again, matching ignores case
    EXPECT_EQ(app.search.position, 1);
    EXPECT_EQ(fake.Lines("input|"),
              (Lines{"input|Enter file name to search|Search|", "input|Enter file name to search|Search|alp",
                     "input|Enter file name to search|Search|alp"}));
}

TEST_F(SearchTest, BlankOrCancelledInputChangesNothing) {
    Type("beta");
    const SearchState before = app.search;
    fake.log.clear();
    for (std::optional<std::string> input :
         std::vector<std::optional<std::string>>{"", "   ", "\t", " \t ", std::nullopt})
        Type(input);
    EXPECT_EQ(app.search.lastInput, before.lastInput);
    EXPECT_EQ(app.search.searchText, before.searchText);
    EXPECT_EQ(app.search.position, before.position);
    EXPECT_EQ(fake.Lines("input|").back(), "input|Enter file name to search|Search|beta");
    EXPECT_EQ(fake.log.size(), 5u);  // only the five boxes

    Type(" alp");  // spaces around are part of the text
    EXPECT_EQ(app.search.lastInput, " alp");
    EXPECT_EQ(app.search.searchText, " alp");
    EXPECT_EQ(fake.Messages(), (Lines{"message|Search|48|End of file"}));
}

TEST_F(SearchTest, SingleMatchAlternatesWithEndOfFile) {
    Type("bet");
    EXPECT_EQ(app.search.position, 4);
    for (int k = 0; k < 2; ++k) {
        SearchNext(app, s);
        EXPECT_EQ(app.search.position, 0);
        SearchNext(app, s);
        EXPECT_EQ(app.search.position, 4);
    }
    EXPECT_EQ(fake.Messages().size(), 2u);
}

TEST_F(SearchTest, NothingWithoutItemsOrBeforeAnySearch) {
    SearchNext(app, s);
    EXPECT_TRUE(fake.log.empty());
    CloseArchive(app.table, app.reader, fake, fake);
    fake.log.clear();
    Type("alp");
    SearchNext(app, s);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(fake.inputAnswers.size(), 1u);  // the box was never shown
}

TEST_F(SearchTest, OldPositionPastANewArchiveEnd) {
    Type("Omega");
    EXPECT_EQ(app.search.position, 6);
    ArchiveBuilder small;
    small.AddFile(0, "Omega", "PNG", "o");
    Load(small);  // the search state outlives the archive
    SearchNext(app, s);
    EXPECT_EQ(fake.Messages(), (Lines{"message|Search|48|End of file"}));
    SearchNext(app, s);
    EXPECT_EQ(app.search.position, 1);
}

TEST_F(SearchTest, KeyboardMovedTreeKeepsTheList) {
    // The list shows the root's files while the tree's selection was moved to Dir with the keyboard.
    Type("alpha");
    fake.onSelectionChanged = {};
    fake.SetSelectedNode(1);  // no refill: the keyboard's change is not followed
    fake.onSelectionChanged = [this](std::int32_t cause) { OnTreeSelectionChanged(app, s, cause); };
    fake.log.clear();
    SearchNext(app, s);  // xalphay in Dir, the directory now selected
    EXPECT_EQ(app.search.position, 3);
    EXPECT_TRUE(fake.Lines("list.clear").empty());
    EXPECT_EQ(fake.SelectedData(), (std::vector<std::int32_t>{1}));
}

}  // namespace
}  // namespace qm::testing
