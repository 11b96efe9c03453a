// The desktop layer driving every command of the table with fake views: what each one runs, that one
// command runs at a time, and long work's end status through the dispatch.
#include "desktop/Desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>

#include "base/Texts.h"
#include "desktop/Counts.h"
#include "desktop/DragOut.h"
#include "desktop/FakeWorkView.h"
#include "desktop/UpkeepFlows.h"
#include "operations/Browse.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"
#include "support/WalkTroubles.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The window's own part, logged: "close", "properties|LINE", "preview", "clear-recent", "upkeep|N", "opened",
// "data-changed|ITEM".
class FakeDesktopWindow final : public DesktopWindow, public StatusService {
public:
    FakeDesktopWindow(FakeServices& fake) : fake_(fake) {}
    LongWork* work = nullptr;
    Lines log;
    /// Sees every status text before long work does (a test's hand on Cancel).
    std::function<void(std::string_view)> onStatus;

    Services WindowServices() override {
        Services s = fake_.Bundle(work);
        return Services{s.tree, s.list, s.messages, *this, s.dialogs, s.shell, work};
    }
    void BeforeModal() override {
        ++modals;
        if (onModal) onModal();
    }
    /// Runs as each box or dialog of a command is about to be shown.
    std::function<void()> onModal;
    int modals = 0;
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
    void ItemDataChanged(std::int32_t item) override { log.push_back("data-changed|" + std::to_string(item)); }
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
        desktop.SetEditingFolder(GenericUtf8(folder / "editing"));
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
    // An archive of `files` one-byte files in ROOT opened with 4 writers, ROOT selected; the chosen
    // output folder ("many") made.
    std::string OpenManyFiles(int files) {
        ArchiveBuilder b;
        for (int k = 0; k < files; ++k)
            b.AddFile(ArchiveBuilder::kRoot, "F" + std::to_string(k), "TXT", std::string_view("x"));
        archive = GenericUtf8(folder / "many.rez");
        EXPECT_TRUE(b.Write(archive));
        app.extractWorkers = 4;
        desktop.OpenArchive(archive);
        fake.SetSelectedNode(0);
        return OutFolder("many");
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
        {Command::SearchAll, "input|Enter file name to search|Search|", "ended"},
        {Command::AddFiles, "openfile|Add Files|All File (*.*)|*.*", "ended"},
        {Command::AddFolder, "folder|Add Folder", "ended"},
        {Command::RenameItem, "input|New name|Rename|a.DDS", "ended"},
        {Command::DeleteItems, "message|Delete|52|Delete 1 item?", "ended"},
        {Command::OpenForEditing, "status|Extracting \"a.DDS\" ...", "ended"},
        {Command::NewFolder, "input|Name of the new folder|New Folder|New Folder", "ended"},
        {Command::AddFolderToDirectory, "folder|Add Folder", "ended"},
        {Command::RenameDirectory, "", ""},  // on ROOT, which keeps its name
        {Command::DeleteDirectory, "", ""},  // on ROOT, which stays
        {Command::Undo, "", ""},
        {Command::Redo, "", ""},
        {Command::DropAddsToTree, "", ""},
    };
    ASSERT_EQ(std::size(cases), std::size_t(kAllCommandCount));
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(InfoOf(c.command).caption);
        OpenOnRoot();
        if (c.command == Command::SearchNext) app.search.searchText = "c";
        if (c.command == Command::ViewList) fake.mode = ListMode::Report;
        if (c.command == Command::Undo || c.command == Command::Redo) continue;  // without a history: greyed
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

// After Replace the row shows the new record before the result's box does, and the window is told to read
// the item again (its preview); a failed or cancelled one changes nothing. List mode has no cells to change.
TEST_F(DesktopTest, ReplaceShowsTheNewRecordInTheRowAndTellsTheWindow) {
    const fs::path bigger = folder / "bigger.bin";
    std::ofstream(bigger, std::ios::binary) << std::string(2000, 'z');
    for (const ListMode mode : {ListMode::Report, ListMode::List}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fake.mode = mode;
        OpenOnRoot();
        const std::int32_t item = fake.rows[0].data;
        const std::vector<std::string> before = fake.rows[0].cells;
        fake.fileAnswers.push_back(GenericUtf8(folder / "missing.bin"));  // fails: nothing changes
        ASSERT_TRUE(desktop.Run(Command::Replace));
        EXPECT_EQ(fake.rows[0].cells, before);
        EXPECT_FALSE(Has(window.log, "data-changed|" + std::to_string(item)));
        ASSERT_TRUE(desktop.Run(Command::Replace));  // cancelled
        EXPECT_FALSE(Has(window.log, "data-changed|" + std::to_string(item)));

        fake.log.clear();
        fake.fileAnswers.push_back(GenericUtf8(bigger));
        ASSERT_TRUE(desktop.Run(Command::Replace));
        ASSERT_EQ(app.table.At(item).fileRecord().dataSize, 2000);
        EXPECT_TRUE(Has(window.log, "data-changed|" + std::to_string(item))) << ::testing::PrintToString(window.log);
        if (mode == ListMode::List) {
            EXPECT_EQ(fake.rows[0].cells, before);
            continue;
        }
        const std::string pos = FormatPosition(app.table.At(item).fileRecord().dataPos);
        EXPECT_NE(before[2], pos);
        EXPECT_EQ(fake.rows[0].cells[2], pos);
        EXPECT_EQ(fake.rows[0].cells[3], "1.95 KB");
        const auto cell = std::find(fake.log.begin(), fake.log.end(), "list.cell|0|3|1.95 KB");
        const auto box = std::find(fake.log.begin(), fake.log.end(), "message|Message|64|Successfully");
        EXPECT_TRUE(cell < box && box != fake.log.end()) << ::testing::PrintToString(fake.log);
    }
}

// An open that fails has closed the archive before its box: the status shows the idle status (no counts
// of the closed archive's files) behind the box and after it.
TEST_F(DesktopTest, FailedOpenShowsNoCountsOfTheClosedArchive) {
    OpenOnRoot();
    std::vector<std::string> atBox;
    window.onModal = [&] { atBox = view.log; };
    desktop.OpenArchive(GenericUtf8(folder / "missing.rez"));
    ASSERT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to open file"}));
    const auto lastStatus = [](const std::vector<std::string>& log) {
        for (auto l = log.rbegin(); l != log.rend(); ++l)
            if (l->starts_with("status|")) return *l;
        return std::string("(none)");
    };
    EXPECT_EQ(lastStatus(atBox), "status|") << ::testing::PrintToString(atBox);
    EXPECT_EQ(lastStatus(view.log), "status|");
    EXPECT_EQ(fake.NodeCount(), 0);
    EXPECT_EQ(fake.RowCount(), 0);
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

// Cancel with several writers: what was planned is written, and the status counts it.
TEST_F(DesktopTest, CancelledParallelExtractionCountsTheFilesWritten) {
    const std::string out = OpenManyFiles(3000);
    fake.folderAnswers.push_back(out);
    int started = 0;
    window.onStatus = [&](std::string_view text) {
        if (text.starts_with(text::kExtractingPrefix) && ++started == 2000) desktop.Work().RequestCancel();
    };
    ASSERT_TRUE(desktop.Run(Command::ExtractAll));
    std::int64_t written = 0;
    for (const auto& entry : fs::directory_iterator(Utf8Path(out))) written += entry.is_regular_file();
    EXPECT_EQ(written, 2000);
    EXPECT_EQ(view.log.back(), "status|Cancelled after 2,000 files");
}

// An extraction's end box by what the walk met: "Successfully" after a bad item type, which is no
// damage; the damaged extraction's box after damage, with or without a bad item type before it.
TEST_F(DesktopTest, ExtractionEndsByWhatTheWalkMet) {
    for (const WalkTrouble& t : WalkTroubles()) {
        SCOPED_TRACE(t.label);
        ArchiveBuilder b = TroubledArchive(t);
        archive = GenericUtf8(folder / (std::string(t.label) + ".rez"));
        ASSERT_TRUE(b.Write(archive));
        fake.log.clear();
        desktop.OpenArchive(archive);
        ASSERT_TRUE(app.reader.IsOpen());
        Lines walk;
        for (const std::string& m : t.walkMessages) walk.push_back("message|Error|16|" + m);
        EXPECT_EQ(fake.Messages(), walk);
        const struct {
            Command command;
            NodeId node;  // selected in the tree: ROOT or sub
            const char* written;
            const char* damagedEnd;
        } extractions[] = {
            {Command::ExtractAll, 0, "first.TXT", "1 file written"},  // the list's files
            {Command::ExtractDirectory, 0, "sub/kept.TXT", "2 files written"},
            {Command::ExtractDirectory, 1, "sub/kept.TXT", "1 file written"},
        };
        for (const auto& e : extractions) {
            SCOPED_TRACE(e.damagedEnd);
            fake.SetSelectedNode(e.node);
            const std::string out = OutFolder(std::string(t.label) + "_" + std::to_string(&e - extractions));
            fake.folderAnswers.push_back(out);
            fake.log.clear();
            ASSERT_TRUE(desktop.Run(e.command));
            EXPECT_TRUE(fs::exists(Utf8Path(out) / e.written));
            const std::string end = t.damaged ? std::string("message|Error|16|Damaged file table: ") + e.damagedEnd +
                                                    ", from the items read before the damage"
                                              : "message|Message|64|Successfully";
            EXPECT_EQ(fake.Messages(), Lines{end});
        }
    }
}

// The idle status: the listed files and their size, and the selection's; nothing without a directory.
TEST_F(DesktopTest, IdleCountsOfTheListAndTheSelection) {
    EXPECT_EQ(IdleCounts(app, fake, fake), "");
    OpenOnRoot();
    EXPECT_EQ(IdleCounts(app, fake, fake), "3 files, 16 B; 1 selected, 10 B");
    EXPECT_EQ(IdleCounts(app, fake, fake, 2), "3 files, 16 B; 2 shown; 1 selected, 10 B");
    fake.SetSelectedNode(1);  // D: one file
    EXPECT_EQ(IdleCounts(app, fake, fake), "1 file, 1 B");
}

// A drag's folder as a counter of folders under the test's own: "drag1/", "drag2/", ...
class CountingDragFolder final : public DragFolder {
public:
    explicit CountingDragFolder(fs::path base) : base_(std::move(base)) {}
    int made = 0;
    bool fail = false;
    std::string Renew(std::string* error) override {
        if (fail) {
            *error = "No space left on device";
            return current_ = {};
        }
        current_ = GenericUtf8(base_ / ("drag" + std::to_string(++made))) + "/";
        fs::create_directories(Utf8Path(current_));
        return current_;
    }
    std::string Folder() const override { return current_; }

private:
    fs::path base_;
    std::string current_;
};

// The rows' files extracted once; the same rows again reuse them while they are there; other rows, or a
// file gone, make a new folder; directories and a running command give nothing to drag.
TEST_F(DesktopTest, DragOutExtractsOnceAndReusesTheFiles) {
    CountingDragFolder folders(folder);
    DragOutCache cache(folders);
    EXPECT_EQ(PrepareDragOut(desktop, app, cache, {1, 2}), std::nullopt);  // no archive open
    OpenOnRoot();
    const auto first = PrepareDragOut(desktop, app, cache, {1, 2, 4});  // 4: the directory D
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Lines{folders.Folder() + "a.DDS", folders.Folder() + "b.TXT"}));
    EXPECT_EQ(folders.made, 1);
    EXPECT_EQ(PrepareDragOut(desktop, app, cache, {1, 2}), first);
    EXPECT_EQ(folders.made, 1);
    fs::remove(Utf8Path(first->back()));
    EXPECT_EQ(PrepareDragOut(desktop, app, cache, {1, 2})->size(), 2u);
    EXPECT_EQ(folders.made, 2);
    const auto other = PrepareDragOut(desktop, app, cache, {3});
    EXPECT_EQ(*other, (Lines{folders.Folder() + "c.BIN"}));
    EXPECT_EQ(folders.made, 3);
    EXPECT_EQ(PrepareDragOut(desktop, app, cache, {4}), std::nullopt);
    desktop.WithServices([&](Services&) { EXPECT_EQ(PrepareDragOut(desktop, app, cache, {1}), std::nullopt); });
    EXPECT_TRUE(fake.Messages().empty());
}

TEST_F(DesktopTest, DragOutFolderFailureIsShownAndNothingIsDragged) {
    CountingDragFolder folders(folder);
    folders.fail = true;
    DragOutCache cache(folders);
    OpenOnRoot();
    EXPECT_EQ(PrepareDragOut(desktop, app, cache, {1}), std::nullopt);
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to extract a item"}));
    EXPECT_EQ(fake.Lines("detail|"), (Lines{"detail|No space left on device"}));
}

// The window's part of upkeep: the output answers in turn, the work runs at once ("run|LABEL"), and a
// press on Cancel can come before it.
class FakeUpkeepView final : public UpkeepView {
public:
    std::deque<std::optional<std::string>> outputs;
    bool cancel = false;
    Lines log;
    std::optional<std::string> AskOutput(const char* title) override {
        log.push_back(std::string("output|") + title);
        if (outputs.empty()) return std::nullopt;
        auto out = outputs.front();
        outputs.pop_front();
        return out;
    }
    void RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) override {
        log.push_back(std::string("run|") + label);
        struct Sink final : ProgressSink {
            bool cancel = false;
            void Progress(std::int64_t, std::int64_t) override {}
            bool Cancelled() override { return cancel; }
        } sink;
        sink.cancel = cancel;
        work(sink);
    }
};

TEST_F(DesktopTest, UpkeepFlowsOnTheOpenArchive) {
    OpenOnRoot();
    FakeUpkeepView upkeep;
    Services s = desktop.Bundle();
    VerifyArchiveFlow(app, s, upkeep);
    EXPECT_EQ(upkeep.log, (Lines{"run|Verifying"}));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Message|64|5 items, 0 problems"}));

    fake.log.clear();
    upkeep.log.clear();
    const std::string compacted = GenericUtf8(folder / "c.rez");
    upkeep.outputs.push_back(compacted);
    CompactArchiveFlow(app, s, upkeep);
    EXPECT_EQ(upkeep.log, (Lines{"output|Save the compacted archive as", "run|Compacting"}));
    ASSERT_EQ(fake.Messages().size(), 1u);
    EXPECT_TRUE(fake.Messages()[0].starts_with("message|Message|64|5 items, ")) << fake.Messages()[0];
    EXPECT_TRUE(fs::exists(Utf8Path(compacted)));

    // Cancelled in the save dialog: nothing runs; cancelled in the progress dialog: "Cancelled".
    fake.log.clear();
    upkeep.log.clear();
    CompactArchiveFlow(app, s, upkeep);
    EXPECT_EQ(upkeep.log, (Lines{"output|Save the compacted archive as"}));
    EXPECT_TRUE(fake.log.empty());
    upkeep.cancel = true;
    VerifyArchiveFlow(app, s, upkeep);
    EXPECT_EQ(fake.Messages(), (Lines{"message|Message|64|Cancelled"}));
}

TEST_F(DesktopTest, UpkeepCreatePacksAFolderAndVerifyAsksForAnArchive) {
    const fs::path packed = folder / "pack";
    fs::create_directories(packed / "sub");
    std::ofstream(packed / "a.txt") << "alpha";
    std::ofstream(packed / "sub" / "b.bin") << "beta";
    FakeUpkeepView upkeep;
    Services s = desktop.Bundle();
    fake.folderAnswers.push_back(GenericUtf8(packed));
    const std::string created = GenericUtf8(folder / "new.rez");
    upkeep.outputs.push_back(created);
    CreateArchiveFlow(app, s, upkeep);
    EXPECT_EQ(fake.Lines("folder|"), (Lines{"folder|Folder to pack"}));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Message|64|3 items packed, 2 files, 9 bytes"}));

    // No archive open: verify asks for one; the dialog's answer is read and closed again.
    fake.log.clear();
    fake.fileAnswers.push_back(created);
    VerifyArchiveFlow(app, s, upkeep);
    EXPECT_EQ(fake.log.front(), "openfile|Archive to read|Vorn Rez File (*.rez)|*.rez");
    EXPECT_EQ(fake.Messages(), (Lines{"message|Message|64|3 items, 0 problems"}));
    EXPECT_FALSE(app.reader.IsOpen());
}

// Every choice of the View menu names an encoding; an unknown one, or one chosen during a command, changes
// nothing.
TEST_F(DesktopTest, NameEncodingChoices) {
    for (const EncodingChoice& choice : NameEncodingChoices()) {
        EXPECT_TRUE(desktop.ChooseNameEncoding(choice.name)) << choice.caption;
        EXPECT_EQ(app.encoding.Name(), choice.name);
    }
    ASSERT_TRUE(desktop.ChooseNameEncoding("CP932"));
    EXPECT_FALSE(desktop.ChooseNameEncoding("NO-SUCH-CODE-PAGE"));
    desktop.WithServices([&](Services&) { EXPECT_FALSE(desktop.ChooseNameEncoding("UTF-8")); });
    EXPECT_EQ(app.encoding.Name(), "CP932");
}

// Automatic shows an archive's CP932 names decoded, stays the chosen entry, and is judged again for each
// archive; a forced encoding is kept across opens.
TEST_F(DesktopTest, AutomaticShowsNamesInTheDetectedEncoding) {
    ArchiveBuilder b;
    const auto dir = b.AddDir(ArchiveBuilder::kRoot, "\x93\xfa\x96\x7b\x8c\xea");  // "日本語"
    b.AddFile(dir, "\x83\x65\x83\x58\x83\x67", "TXT", std::string_view("x"));      // "テスト"
    const std::string japanese = GenericUtf8(folder / "jp.rez");
    ASSERT_TRUE(b.Write(japanese));
    const auto shownNode = [&](std::size_t node) { return app.encoding.ToUtf8(fake.nodes.at(node).text); };

    desktop.OpenArchive(japanese);
    ASSERT_TRUE(app.reader.IsOpen());
    EXPECT_EQ(app.encoding.Name(), "");
    EXPECT_EQ(shownNode(1), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    fake.SetSelectedNode(1);
    ASSERT_EQ(fake.RowCount(), 1);
    EXPECT_EQ(app.encoding.ToUtf8(fake.rows[0].caption).substr(0, 9), "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");

    ASSERT_TRUE(desktop.ChooseNameEncoding("WINDOWS-1252"));
    EXPECT_NE(shownNode(1), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    ASSERT_TRUE(desktop.ChooseNameEncoding(""));  // Automatic again: detected from the open archive
    EXPECT_EQ(shownNode(1), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");

    // A folder packed meanwhile keeps its UTF-8 names: what was detected belongs to the open archive.
    const fs::path packed = folder / "pack";
    fs::create_directories(packed);
    std::ofstream(packed / fs::u8path("\xe3\x81\x82.txt")) << "a";
    FakeUpkeepView upkeep;
    Services s = desktop.Bundle();
    fake.folderAnswers.push_back(GenericUtf8(packed));
    const std::string created = GenericUtf8(folder / "new.rez");
    upkeep.outputs.push_back(created);
    CreateArchiveFlow(app, s, upkeep);
    desktop.OpenArchive(created);
    ASSERT_TRUE(app.reader.IsOpen());
    ASSERT_EQ(app.table.Count(), 1);
    EXPECT_EQ(app.table.NameAt(1), "\xe3\x81\x82");
    EXPECT_EQ(app.encoding.Detected(), "");  // valid UTF-8

    desktop.OpenArchive(japanese);
    EXPECT_EQ(app.encoding.Detected(), "CP932");
    desktop.OpenArchive(archive);  // ASCII names: nothing detected
    EXPECT_EQ(app.encoding.Detected(), "");
    ASSERT_TRUE(desktop.ChooseNameEncoding("WINDOWS-1252"));
    desktop.OpenArchive(japanese);
    EXPECT_EQ(app.encoding.Name(), "WINDOWS-1252");
    EXPECT_EQ(app.encoding.Detected(), "");
}

// A box of a running command stands in front of its last state: with several writers, the file that
// failed, not one planned after it; the window's hook runs first (the Qt tree shows its nodes).
TEST_F(DesktopTest, FailureBoxStandsInFrontOfTheFailingFile) {
    const std::string out = OpenManyFiles(600);
    fs::create_directories(Utf8Path(out) / "F100.TXT");  // a folder where a file goes
    fake.folderAnswers.push_back(out);
    view.log.clear();
    struct Box final : MessageBoxService {
        FakeWorkView* view = nullptr;
        std::string statusAtBox;
        int ShowMessage(std::string_view, std::string_view, std::uint32_t) override {
            for (const std::string& line : view->log)
                if (line.starts_with("status|")) statusAtBox = line;
            return IDOK;
        }
    } box;
    box.view = &view;
    class BoxWindow final : public DesktopWindow {
    public:
        BoxWindow(FakeDesktopWindow& inner, MessageBoxService& box) : inner_(inner), box_(box) {}
        Services WindowServices() override {
            const Services s = inner_.WindowServices();
            return Services{s.tree, s.list, box_, s.status, s.dialogs, s.shell, s.progress};
        }
        void BeforeModal() override { inner_.BeforeModal(); }
        void CloseWindow() override {}
        void ShowProperties(const std::vector<std::string>&) override {}
        void TogglePreviewPane() override {}
        void ClearRecentArchives() override {}
        void RunUpkeep(Command) override {}

    private:
        FakeDesktopWindow& inner_;
        MessageBoxService& box_;
    } boxWindow(window, box);
    Desktop parallel{app, boxWindow, view};
    window.work = &parallel.Work();
    ASSERT_TRUE(parallel.Run(Command::ExtractAll));
    EXPECT_EQ(box.statusAtBox, "status|Extracting \"F100.TXT\" ...");
    EXPECT_EQ(window.modals, 2);  // the folder browser and the box
}

// Once the program is ending, no box or dialog comes up: questions are answered No, dialogs cancelled.
TEST_F(DesktopTest, TerminatingShowsNoMoreBoxes) {
    OpenOnRoot();
    desktop.Terminate();
    EXPECT_TRUE(desktop.Work().CancelRequested());
    Services s = desktop.Bundle();
    EXPECT_EQ(s.messages.ShowMessage("Open the author's home page ?", "About", MB_YESNO), IDNO);
    EXPECT_EQ(s.messages.ShowDetailedMessage("Failed", "Error", MB_ICONERROR, "cause"), IDOK);
    EXPECT_EQ(s.dialogs.BrowseForFolder("Save to"), "");
    EXPECT_EQ(s.dialogs.OpenFile("Open", "All File (*.*)|*.*"), std::nullopt);
    EXPECT_EQ(s.dialogs.InputText("Enter file name to search", "Search", ""), std::nullopt);
    EXPECT_TRUE(desktop.Run(Command::About));
    EXPECT_TRUE(fake.log.empty()) << ::testing::PrintToString(fake.log);
}

TEST_F(DesktopTest, ContextMenus) {
    EXPECT_FALSE(ShowsItemMenu(fake));  // nothing open
    EXPECT_FALSE(ShowsDirectoryMenu(fake));
    desktop.OpenArchive(archive);
    EXPECT_FALSE(ShowsDirectoryMenu(fake));  // nodes, none selected
    EXPECT_FALSE(ShowsItemMenu(fake));
    fake.SetSelectedNode(0);
    EXPECT_TRUE(ShowsDirectoryMenu(fake));
    EXPECT_TRUE(ShowsItemMenu(fake));  // rows, none selected
    fake.SetSelectedNode(1);           // D: one file
    EXPECT_TRUE(ShowsItemMenu(fake));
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
