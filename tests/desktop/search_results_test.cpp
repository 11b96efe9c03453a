// Every match of a name search listed at once: what matches, the rows' texts, and what choosing a row
// shows in the tree and the list, through the dispatch with fake views.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "desktop/Desktop.h"
#include "desktop/FakeWorkView.h"
#include "desktop/SearchResults.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::int32_t>;

// The window's list of results: it records what it was given and answers with `choose`.
class ResultsWindow final : public DesktopWindow {
public:
    explicit ResultsWindow(FakeServices& fake) : fake_(fake) {}
    LongWork* work = nullptr;
    std::vector<SearchResults> shown;
    std::function<std::optional<std::int32_t>(const SearchResults&)> choose;

    Services WindowServices() override { return fake_.Bundle(work); }
    void CloseWindow() override {}
    void ShowProperties(const std::vector<std::string>&) override {}
    void TogglePreviewPane() override {}
    void ClearRecentArchives() override {}
    void RunUpkeep(Command) override {}
    std::optional<std::int32_t> ChooseSearchResult(const SearchResults& results) override {
        shown.push_back(results);
        return choose ? choose(results) : std::nullopt;
    }

private:
    FakeServices& fake_;
};

class SearchResultsTest : public ::testing::Test {
protected:
    // 1 alpha.DDS, 2 Beta.TXT, 3 Data/, 4 Data/gamma.TXT, 5 Data/ALPHA2.BIN, 6 Data/Sub/, 7 Data/Sub/nix
    void SetUp() override {
        folder = MakeTempFolder("qm-results-");
        ASSERT_FALSE(folder.empty());
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "alpha", "DDS", std::string_view("0123456789"));
        b.AddFile(ArchiveBuilder::kRoot, "Beta", "TXT", std::string_view("bee"));
        const auto data = b.AddDir(ArchiveBuilder::kRoot, "Data");
        b.AddFile(data, "gamma", "TXT", std::string_view("xyz"));
        b.AddFile(data, "ALPHA2", "BIN", std::string(3000, 'a'));
        const auto sub = b.AddDir(data, "Sub");
        b.AddFile(sub, "nix", "", std::string_view("d"));
        archive = GenericUtf8(folder / "t.rez");
        ASSERT_TRUE(b.Write(archive));
        window.work = &desktop.Work();
        fake.onSelectionChanged = [this](std::int32_t cause) { desktop.OnTreeSelectionChanged(cause); };
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void OpenOnRoot() {
        desktop.OpenArchive(archive);
        ASSERT_TRUE(app.reader.IsOpen());
        ASSERT_EQ(app.table.Count(), 7);
        fake.SetSelectedNode(0);
        fake.log.clear();
    }
    NodeId NodeOf(std::int32_t dir) const {
        for (NodeId n = 0; n < fake.NodeCount(); ++n)
            if (fake.NodeData(n) == dir) return n;
        return kNoNode;
    }
    std::vector<std::int32_t> ListedItems() const {
        std::vector<std::int32_t> out;
        for (const auto& r : fake.rows) out.push_back(r.data);
        return out;
    }

    fs::path folder;
    std::string archive;
    AppState app;
    FakeServices fake;
    FakeWorkView view;
    ResultsWindow window{fake};
    Desktop desktop{app, window, view};
};

TEST_F(SearchResultsTest, MatchesCaptionsByTheSearchRuleInTableOrder) {
    OpenOnRoot();
    const struct {
        const char* text;
        Items items;
    } cases[] = {
        {"alpha", {1, 5}},       // A-Z folded
        {"TA", {2, 3}},          // a directory matches too
        {"a", {1, 2, 3, 4, 5}},  // Sub and nix hold no "a"
        {"a.D", {1}},            // across the dot, as the command line's find
        {".txt", {2, 4}},       {"", {}}, {"zz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FindAllItems(app, c.text), c.items) << c.text;
}

TEST_F(SearchResultsTest, RowTextsAndSummary) {
    OpenOnRoot();
    EXPECT_EQ(ResultPath(app, 1), "alpha.DDS");
    EXPECT_EQ(ResultPath(app, 5), "Data/ALPHA2.BIN");
    EXPECT_EQ(ResultPath(app, 6), "Data/Sub");
    EXPECT_EQ(ResultPath(app, 7), "Data/Sub/nix");
    EXPECT_EQ(ResultSize(app, 1), "10 B");
    EXPECT_EQ(ResultSize(app, 5), "2.93 KB");
    EXPECT_EQ(ResultSize(app, 3), "");  // a directory has none
    EXPECT_EQ(ResultPath(app, 0), "");  // no item: no text
    EXPECT_EQ(ResultPath(app, 8), "");
    EXPECT_EQ(ResultsSummary({"ab", {}}), "No item matches \"ab\"");
    EXPECT_EQ(ResultsSummary({"ab", {4}}), "1 item matches \"ab\"");
    EXPECT_EQ(ResultsSummary({"ab", {1, 2, 3}}), "3 items match \"ab\"");
}

// The box offers the last text, the window lists the matches, and the chosen file is shown in its
// directory; the next box offers the text again.
TEST_F(SearchResultsTest, ChosenFileSelectsItsDirectoryAndRow) {
    OpenOnRoot();
    app.search.lastInput = "old";
    fake.inputAnswers.push_back("alpha");
    window.choose = [](const SearchResults& r) { return r.items.back(); };
    EXPECT_TRUE(desktop.Run(Command::SearchAll));
    EXPECT_EQ(fake.Lines("input|"), (std::vector<std::string>{"input|Enter file name to search|Search|old"}));
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].text, "alpha");
    EXPECT_EQ(window.shown[0].items, (Items{1, 5}));
    EXPECT_EQ(fake.SelectedNode(), NodeOf(3));
    EXPECT_EQ(ListedItems(), (Items{4, 5}));
    EXPECT_EQ(fake.SelectedData(), (Items{5}));
    EXPECT_EQ(app.search.lastInput, "alpha");
    EXPECT_FALSE(desktop.Work().Running());
}

TEST_F(SearchResultsTest, ChosenDirectorySelectsItsOwnNode) {
    OpenOnRoot();
    fake.inputAnswers.push_back("sub");
    window.choose = [](const SearchResults& r) { return r.items.front(); };
    desktop.Run(Command::SearchAll);
    EXPECT_EQ(fake.SelectedNode(), NodeOf(6));
    EXPECT_EQ(ListedItems(), (Items{7}));
    EXPECT_TRUE(fake.SelectedData().empty());
}

// The tree already on Data (moved with the keyboard) while the list still shows the root's files: the
// list is filled with Data's files before the row is chosen.
TEST_F(SearchResultsTest, ListOfAnotherDirectoryIsRefilled) {
    OpenOnRoot();
    fake.selected = NodeOf(3);
    ASSERT_EQ(ListedItems(), (Items{1, 2}));
    fake.inputAnswers.push_back("gamma");
    window.choose = [](const SearchResults& r) { return r.items.front(); };
    desktop.Run(Command::SearchAll);
    EXPECT_EQ(ListedItems(), (Items{4, 5}));
    EXPECT_EQ(fake.SelectedData(), (Items{4}));
}

// No list without an archive or a text; a list closed without a choice, or nothing found, changes nothing.
TEST_F(SearchResultsTest, NothingToListOrNothingChosen) {
    EXPECT_TRUE(desktop.Run(Command::SearchAll));  // no archive: no box
    EXPECT_TRUE(fake.Lines("input|").empty());
    OpenOnRoot();
    fake.inputAnswers = {std::nullopt, std::string("  "), std::string("zz"), std::string("alpha")};
    desktop.Run(Command::SearchAll);  // cancelled
    desktop.Run(Command::SearchAll);  // blank
    EXPECT_TRUE(window.shown.empty());
    EXPECT_EQ(app.search.lastInput, "");
    desktop.Run(Command::SearchAll);  // nothing found: an empty list
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_TRUE(window.shown[0].items.empty());
    desktop.Run(Command::SearchAll);  // closed without a choice
    EXPECT_EQ(window.shown.size(), 2u);
    EXPECT_EQ(fake.SelectedNode(), 0);
    EXPECT_TRUE(fake.Lines("list.select").empty());
    // The one-at-a-time search goes on where it was.
    EXPECT_EQ(app.search.position, 0);
}

// A result chosen after the archive changed under the list names no item: nothing is shown.
TEST_F(SearchResultsTest, StaleChoiceDoesNothing) {
    OpenOnRoot();
    fake.inputAnswers.push_back("alpha");
    window.choose = [](const SearchResults&) { return std::int32_t{99}; };
    desktop.Run(Command::SearchAll);
    EXPECT_EQ(fake.SelectedNode(), 0);
    EXPECT_TRUE(fake.Lines("list.select").empty());
}

}  // namespace
}  // namespace qm::testing
