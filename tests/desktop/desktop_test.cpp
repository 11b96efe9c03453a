// The desktop layer driving every command of the table with fake views: what each one runs, that one
// command runs at a time, and long work's end status through the dispatch.
#include "desktop/Desktop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/Texts.h"
#include "desktop/FakeWorkView.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The window's own part, logged: "close", "properties|LINE", "preview", "clear-recent", "upkeep|N", "opened".
class FakeDesktopWindow final : public DesktopWindow, public StatusService {
public:
    FakeDesktopWindow(FakeServices& fake) : fake_(fake) {}
    LongWork* work = nullptr;
    Lines log;
    /// Sees every status text before long work does (a test's hand on Cancel).
    std::function<void(std::string_view)> onStatus;

    Services Bundle() override {
        Services s = fake_.Bundle(work);
        return Services{s.tree, s.list, s.messages, *this, s.dialogs, s.shell, work};
    }
    void SetStatusText(std::string_view text) override {
        fake_.SetStatusText(text);
        if (onStatus) onStatus(text);
        work->SetStatusText(text);
    }
    void Publish() override { ++publishes; }
    void CommandEnded() override { log.push_back("ended"); }
    void CloseWindow() override { log.push_back("close"); }
    void ShowProperties(const std::vector<std::string>& lines) override {
        log.push_back("properties|" + (lines.empty() ? std::string() : lines.front()));
    }
    void TogglePreviewPane() override { log.push_back("preview"); }
    void ClearRecentArchives() override { log.push_back("clear-recent"); }
    void RunUpkeep(Command command) override { log.push_back("upkeep|" + std::to_string(static_cast<int>(command))); }
    void ArchiveOpened() override { log.push_back("opened"); }
    int publishes = 0;

private:
    FakeServices& fake_;
};

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempFolder("qm-desktop-");
        ASSERT_FALSE(folder.empty());
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "DDS", std::string_view("0123456789"));
        b.AddFile(ArchiveBuilder::kRoot, "b", "TXT", std::string_view("bee"));
        b.AddFile(ArchiveBuilder::kRoot, "c", "BIN", std::string_view("sea"));
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "e", "TXT", std::string_view("e"));
        archive = GenericUtf8(folder / "t.rez");
        ASSERT_TRUE(b.Write(archive));
        window.work = &desktop.Work();
        fake.onSelectionChanged = [this](std::int32_t cause) { desktop.OnTreeSelectionChanged(cause); };
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    // The archive open, ROOT's files listed and the first selected; logs emptied.
    void OpenOnRoot() {
        desktop.OpenArchive(archive);
        ASSERT_TRUE(app.reader.IsOpen());
        fake.SetSelectedNode(0);
        ASSERT_EQ(fake.RowCount(), 3);
        fake.rows[0].selected = true;
        fake.log.clear();
        window.log.clear();
        view.log.clear();
    }
    std::string OutFolder(const std::string& name) {
        const fs::path p = folder / name;
        fs::create_directories(p);
        return GenericUtf8(p);
    }

    fs::path folder;
    std::string archive;
    AppState app;
    FakeServices fake;
    FakeWorkView view;
    FakeDesktopWindow window{fake};
    Desktop desktop{app, window, view, {}, "https://home.example/"};
};

struct CommandCase {
    Command command;
    const char* services;  // a line the fake services log, or "" for none at all
    const char* window;    // the window's first call, or ""
};

bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(DesktopTest, EveryCommandRunsItsOperation) {
    const CommandCase cases[] = {
        {Command::OpenArchive, "openfile|Open|Vorn Rez File (*.rez)|*.rez", ""},
        {Command::CloseArchive, "tree.clear", "ended"},
        {Command::Exit, "", "close"},
        {Command::SearchItem, "input|Enter file name to search|Search|", "ended"},
        {Command::SearchNext, "list.select|2", "ended"},  // after a search for "c"
        {Command::ViewList, "list.mode|2", "ended"},      // from the table view
        {Command::ViewTable, "list.mode|3", "ended"},
        {Command::ExtractDirectory, "folder|Save to", "ended"},
        {Command::OpenItem, "tempname", "ended"},
        {Command::ExtractSelected, "folder|Save to", "ended"},
        {Command::ExtractAll, "folder|Save to", "ended"},
        {Command::Replace, "openfile|Open|All File (*.*)|*.*", "ended"},
        {Command::About, "message|About|68|Author: Dellwyn\r\nOpen the author's home page ?", "ended"},
        {Command::Properties, "", "properties|Archive: "},
        {Command::ClearRecent, "", "clear-recent"},
        {Command::PreviewPane, "", "preview"},
        {Command::Verify, "", "upkeep|16"},
        {Command::Compact, "", "upkeep|17"},
        {Command::Create, "", "upkeep|18"},
    };
    ASSERT_EQ(std::size(cases), std::size_t(kAllCommandCount));
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(Spec(c.command).caption);
        OpenOnRoot();
        if (c.command == Command::SearchNext) app.search.searchText = "c";
        if (c.command == Command::ViewList) fake.mode = ListMode::Report;
        EXPECT_TRUE(desktop.Enabled(c.command));
        EXPECT_TRUE(desktop.Run(c.command));
        if (*c.services) {
            EXPECT_TRUE(Has(fake.log, c.services)) << ::testing::PrintToString(fake.log);
        } else {
            EXPECT_TRUE(fake.log.empty()) << ::testing::PrintToString(fake.log);
        }
        const std::string first = window.log.empty() ? std::string() : window.log.front();
        EXPECT_EQ(first.substr(0, std::string(c.window).size()), c.window);
        EXPECT_FALSE(desktop.Work().Running());
    }
}

// While a command runs (here: inside its folder dialog), no other starts, from the menu or a shortcut.
TEST_F(DesktopTest, OneCommandAtATime) {
    OpenOnRoot();
    int refused = 0;
    desktop.WithServices([&](Services&) {
        for (int c = 0; c < kAllCommandCount; ++c) {
            EXPECT_FALSE(desktop.Enabled(static_cast<Command>(c)));
            refused += !desktop.Run(static_cast<Command>(c));
        }
    });
    EXPECT_EQ(refused, kAllCommandCount);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_EQ(window.log, (Lines{"ended"}));
    EXPECT_TRUE(app.reader.IsOpen());
}

TEST_F(DesktopTest, OpeningTellsTheWindowOnlyWhenAnArchiveIsOpen) {
    desktop.OpenArchive(GenericUtf8(folder / "missing.rez"));
    EXPECT_EQ(window.log, (Lines{"ended"}));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to open file"}));
    desktop.OnFileDropped(archive);
    EXPECT_EQ(window.log, (Lines{"ended", "ended", "opened"}));
    EXPECT_EQ(fake.NodeCount(), 2);
}

TEST_F(DesktopTest, UnusableTransformOpensNothing) {
    Desktop broken{app, window, view, "Failed to load transform library x.so: gone"};
    broken.OpenArchive(archive);
    EXPECT_FALSE(app.reader.IsOpen());
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to load transform library x.so: gone"}));
}

// Cancel on the second file of Extract All: two files written, and the status says so at the end.
TEST_F(DesktopTest, CancelledExtractionSaysHowManyFiles) {
    OpenOnRoot();
    const std::string out = OutFolder("out");
    fake.folderAnswers.push_back(out);
    int started = 0;
    window.onStatus = [&](std::string_view text) {
        if (text.starts_with(text::kExtractingPrefix) && ++started == 2) desktop.Work().RequestCancel();
    };
    ASSERT_TRUE(desktop.Run(Command::ExtractAll));
    EXPECT_TRUE(fs::exists(Utf8Path(out) / "a.DDS"));
    EXPECT_TRUE(fs::exists(Utf8Path(out) / "b.TXT"));
    EXPECT_FALSE(fs::exists(Utf8Path(out) / "c.BIN"));
    EXPECT_TRUE(fake.Messages().empty());
    EXPECT_EQ(view.log.back(), "status|Cancelled after 2 files");
}

TEST_F(DesktopTest, PropertiesNeedAnOpenArchive) {
    EXPECT_TRUE(desktop.PropertiesLines().empty());
    EXPECT_TRUE(desktop.Run(Command::Properties));
    EXPECT_TRUE(window.log.empty());
    OpenOnRoot();
    EXPECT_FALSE(desktop.PropertiesLines().empty());
}

TEST_F(DesktopTest, DestroyingClosesTheArchiveOnce) {
    OpenOnRoot();
    desktop.OnMainWindowDestroying();
    desktop.OnMainWindowDestroying();
    EXPECT_FALSE(app.reader.IsOpen());
    EXPECT_EQ(fake.Lines("tree.clear").size(), 1u);
}

}  // namespace
}  // namespace qm::testing
