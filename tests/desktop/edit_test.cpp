// The desktop layer's editing commands with fake views: each edit, its question and its end status, the
// views kept in place by path after the walk that follows, undo and redo (also after another program
// changed the archive), paste with Cancel, the drop setting, Open for Editing's update question, and the
// greyed commands of an archive that cannot be edited. After each step the archive is read afresh from
// its files and compared with what the step should have left.
#include "operations/Edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>

#include "base/Texts.h"
#include "desktop/Desktop.h"
#include "desktop/EditTexts.h"
#include "desktop/FakeWorkView.h"
#include "operations/ItemNames.h"
#include "operations/Upkeep.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/Listing.h"
#include "support/ManualClock.h"
#include "support/PlainUser.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The fake services' dialogs, with a multi-file open dialog answered from its own queue.
class MultiFileDialogs final : public DialogService {
public:
    explicit MultiFileDialogs(FakeServices& fake) : fake_(fake) {}
    std::deque<std::vector<std::string>> answers;
    std::string BrowseForFolder(std::string_view title) override { return fake_.BrowseForFolder(title); }
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override {
        return fake_.OpenFile(title, filter);
    }
    std::vector<std::string> OpenFiles(std::string_view title, std::string_view /*filter*/) override {
        fake_.log.push_back("openfiles|" + std::string(title));
        if (answers.empty()) return {};
        std::vector<std::string> a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override {
        return fake_.InputText(prompt, title, initial);
    }

private:
    FakeServices& fake_;
};

// The window: in-place renames recorded (or refused), expansion read from the fake tree, the editing
// state and watched files logged.
class EditWindow final : public DesktopWindow, public StatusService {
public:
    explicit EditWindow(FakeServices& fake) : dialogs(fake), fake_(fake) {}
    LongWork* work = nullptr;
    MultiFileDialogs dialogs;
    bool renamesInPlace = true;
    std::optional<RenameRequest> rename;
    Lines log;

    Services WindowServices() override { return Services{fake_, fake_, fake_, *this, dialogs, fake_, work}; }
    void SetStatusText(std::string_view text) override {
        fake_.SetStatusText(text);
        work->SetStatusText(text);
    }
    void CloseWindow() override {}
    void ShowProperties(const std::vector<std::string>&) override {}
    void TogglePreviewPane() override {}
    void ClearRecentArchives() override {}
    void RunUpkeep(Command) override { log.push_back("upkeep"); }
    bool StartRename(const RenameRequest& r) override {
        if (!renamesInPlace) return false;
        rename = r;
        return true;
    }
    void EditingStateChanged(std::string_view reason) override { log.push_back("editing|" + std::string(reason)); }
    bool NodeExpanded(NodeId node) const override { return fake_.nodes.at(static_cast<std::size_t>(node)).expanded; }
    std::int32_t top = -1;
    std::int32_t TopRow() const override { return top; }
    void ScrollRowToTop(std::int32_t row) override { log.push_back("top|" + std::to_string(row)); }
    void WatchFile(const std::string& path) override { log.push_back("watch|" + path); }
    void StopWatching(const std::string& path) override { log.push_back("unwatch|" + path); }

private:
    FakeServices& fake_;
};

class EditFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeTempFolder("qm-desktop-edit-");
        ASSERT_FALSE(folder.empty());
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "DDS", std::string_view("0123456789"));
        b.AddFile(ArchiveBuilder::kRoot, "b", "TXT", std::string_view("bee"));
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "e", "TXT", std::string_view("e"));
        const auto sub = b.AddDir(d, "Sub");
        b.AddFile(sub, "f", "TXT", std::string_view("f"));
        archive = GenericUtf8(folder / "t.rez");
        ASSERT_TRUE(b.Write(archive));
        fs::create_directories(folder / "in");
        WriteText(folder / "in" / "new.txt", "new-data");
        WriteText(folder / "in" / "two.bin", "two-data");
        window.work = &desktop.Work();
        desktop.SetEditingFolder(GenericUtf8(folder / "editing"));
        fake.onSelectionChanged = [this](std::int32_t cause) { desktop.OnTreeSelectionChanged(cause); };
        fake.logRows = false;
        desktop.OpenArchive(archive);
        ASSERT_TRUE(app.reader.IsOpen());
        fake.SetSelectedNode(0);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string In(const char* name) const { return GenericUtf8(folder / "in" / name); }

    // Every item's path and a file's data, as a fresh walk of the archive's files finds them, sorted.
    Lines Listing() const {
        Lines lines = WalkedListing(archive);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The program's own table, in the same form without data: it must be the archive's.
    Lines Shown() const {
        ItemNames names(app.table, app.encoding);
        Lines lines;
        for (std::int32_t i = 1; i <= app.table.Count(); ++i)
            lines.push_back(names.Path(i) + (app.table.At(i).IsFile() ? "" : "/"));
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    static Lines Paths(const Lines& listing) {
        Lines out;
        for (const std::string& l : listing) out.push_back(l.substr(0, l.find('=')));
        std::sort(out.begin(), out.end());
        return out;
    }
    Lines RowCaptions() const {
        Lines out;
        for (const auto& r : fake.rows) out.push_back(r.caption);
        return out;
    }
    Lines SelectedCaptions() const {
        Lines out;
        for (const auto& r : fake.rows)
            if (r.selected) out.push_back(r.caption);
        return out;
    }
    std::string SelectedNodeText() const {
        return fake.selected == kNoNode ? "" : fake.nodes.at(static_cast<std::size_t>(fake.selected)).text;
    }
    NodeId NodeNamed(const std::string& text) const {
        for (std::size_t n = 0; n < fake.nodes.size(); ++n)
            if (fake.nodes[n].text == text) return static_cast<NodeId>(n);
        return kNoNode;
    }
    void SelectRows(const Lines& captions) {
        for (auto& r : fake.rows) r.selected = std::find(captions.begin(), captions.end(), r.caption) != captions.end();
    }
    // The last status the window showed.
    std::string Status() const {
        for (auto it = view.log.rbegin(); it != view.log.rend(); ++it)
            if (it->starts_with("status|")) return it->substr(7);
        return {};
    }

    fs::path folder;
    std::string archive;
    AppState app;
    FakeServices fake;
    FakeWorkView view;
    EditWindow window{fake};
    Desktop desktop{app, window, view};
};

// Add two files, rename one in place, delete both, then undo each step and redo one: after each step the
// archive, the program's table and the list agree, and the status says what was done.
TEST_F(EditFlowTest, AddRenameDeleteThenUndoAndRedo) {
    const Lines start = Listing();
    EXPECT_FALSE(desktop.Enabled(Command::Undo));

    window.dialogs.answers.push_back({In("new.txt"), In("two.bin")});
    ASSERT_TRUE(desktop.Run(Command::AddFiles));
    const Lines added = Listing();
    Lines want = start;
    want.insert(want.end(), {"new.txt=new-data", "two.bin=two-data"});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(added, want);
    EXPECT_EQ(Shown(), Paths(added));
    EXPECT_EQ(Status(), "Added 2 files");
    EXPECT_EQ(SelectedNodeText(), "ROOT");
    EXPECT_EQ(SelectedCaptions(), (Lines{"new.txt", "two.bin"}));
    EXPECT_TRUE(desktop.Enabled(Command::Undo));
    EXPECT_FALSE(desktop.Enabled(Command::Redo));

    SelectRows({"new.txt"});
    ASSERT_TRUE(desktop.Run(Command::RenameItem));
    ASSERT_TRUE(window.rename);
    EXPECT_FALSE(window.rename->inTree);
    EXPECT_EQ(window.rename->text, "new.txt");
    EXPECT_EQ(fake.RowData(window.rename->row), window.rename->item);
    desktop.FinishRename(window.rename->item, "renamed.TXT");
    const Lines renamed = Listing();
    EXPECT_TRUE(std::count(renamed.begin(), renamed.end(), "renamed.TXT=new-data"))
        << ::testing::PrintToString(renamed);
    EXPECT_FALSE(std::count(renamed.begin(), renamed.end(), "new.txt=new-data"));
    EXPECT_EQ(Shown(), Paths(renamed));
    EXPECT_EQ(Status(), "Renamed");
    EXPECT_EQ(SelectedCaptions(), (Lines{"renamed.TXT"}));

    SelectRows({"renamed.TXT", "two.bin"});
    fake.messageAnswers.push_back(IDYES);
    ASSERT_TRUE(desktop.Run(Command::DeleteItems));
    EXPECT_EQ(fake.Messages().back(), "message|Delete|52|Delete 2 items?");
    EXPECT_EQ(Listing(), start);
    EXPECT_EQ(Shown(), Paths(start));
    EXPECT_EQ(Status(), "Deleted 2 items");

    const Lines steps[] = {renamed, added, start};
    for (const Lines& back : steps) {
        ASSERT_TRUE(desktop.Enabled(Command::Undo));
        ASSERT_TRUE(desktop.Run(Command::Undo));
        EXPECT_EQ(Listing(), back);
        EXPECT_EQ(Shown(), Paths(back));
        EXPECT_EQ(Status(), edit_text::kUndone);
    }
    EXPECT_FALSE(desktop.Enabled(Command::Undo));
    ASSERT_TRUE(desktop.Run(Command::Redo));
    EXPECT_EQ(Listing(), added);
    EXPECT_EQ(Status(), edit_text::kRedone);
    // A new edit drops the steps ahead.
    fake.inputAnswers.push_back("N");
    ASSERT_TRUE(desktop.Run(Command::NewFolder));
    EXPECT_FALSE(desktop.Enabled(Command::Redo));
    const Lines now = Listing();
    EXPECT_TRUE(std::count(now.begin(), now.end(), "N/"));
}

// The tree keeps its selected directory and expanded nodes by path across an edit elsewhere; a renamed
// directory stays selected under its new name; a deleted one leaves its parent selected.
TEST_F(EditFlowTest, ViewsKeptByPath) {
    const NodeId d = NodeNamed("D");
    fake.ExpandNode(d);
    fake.SetSelectedNode(NodeNamed("D"));
    SelectRows({"e.TXT"});
    window.top = 0;
    // Added elsewhere: the list's selection and place stay.
    fake.inputAnswers.push_back("Other");
    ASSERT_TRUE(desktop.Run(Command::NewFolder));
    EXPECT_EQ(SelectedNodeText(), "D");
    EXPECT_EQ(SelectedCaptions(), (Lines{"e.TXT"}));
    const auto scrolled = std::find_if(window.log.rbegin(), window.log.rend(),
                                       [](const std::string& l) { return l.starts_with("top|"); });
    ASSERT_NE(scrolled, window.log.rend());
    EXPECT_EQ(fake.rows.at(static_cast<std::size_t>(std::stoi(scrolled->substr(4)))).caption, "e.TXT");
    EXPECT_NE(NodeNamed("Other"), kNoNode);
    window.top = -1;

    fake.SetSelectedNode(NodeNamed("Sub"));
    ASSERT_EQ(RowCaptions(), (Lines{"f.TXT"}));
    fake.folderAnswers.push_back(GenericUtf8(folder / "in"));
    ASSERT_TRUE(desktop.Run(Command::AddFolderToDirectory));
    EXPECT_EQ(Status(), "Added 2 files");
    EXPECT_EQ(SelectedNodeText(), "Sub");
    EXPECT_TRUE(fake.nodes.at(static_cast<std::size_t>(NodeNamed("D"))).expanded);
    EXPECT_FALSE(fake.nodes.at(static_cast<std::size_t>(NodeNamed("in"))).expanded);
    const Lines listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "D/Sub/in/new.txt=new-data"));

    ASSERT_TRUE(desktop.Run(Command::RenameDirectory));
    ASSERT_TRUE(window.rename);
    EXPECT_TRUE(window.rename->inTree);
    EXPECT_EQ(window.rename->text, "Sub");
    desktop.FinishRename(window.rename->item, "Deeper");
    EXPECT_EQ(SelectedNodeText(), "Deeper");
    EXPECT_EQ(RowCaptions(), (Lines{"f.TXT"}));

    fake.messageAnswers.push_back(IDYES);
    ASSERT_TRUE(desktop.Run(Command::DeleteDirectory));
    // Deeper, f.TXT, in, its two files.
    EXPECT_EQ(fake.Messages().back(), "message|Delete|52|Delete 5 items?");
    EXPECT_EQ(Status(), "Deleted 5 items");
    EXPECT_EQ(SelectedNodeText(), "D");
    EXPECT_EQ(RowCaptions(), (Lines{"e.TXT"}));
    EXPECT_EQ(NodeNamed("Deeper"), kNoNode);
}

// What is refused or answered No changes nothing in the archive; a failure is a box titled Error with
// the cause as its detail.
TEST_F(EditFlowTest, RefusalsAndNoChangeNothing) {
    const Lines start = Listing();
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* message;  // the box's log line, "" for none
    };
    const Case cases[] = {
        {"delete answered No",
         [&] {
             SelectRows({"a.DDS"});
             fake.messageAnswers.push_back(IDNO);
             desktop.Run(Command::DeleteItems);
         },
         "message|Delete|52|Delete 1 item?"},
        {"rename onto a sibling", [&] { desktop.FinishRename(fake.rows.at(0).data, "b.TXT"); },
         "message|Error|16|The item was not renamed"},
        {"rename onto a directory's name", [&] { desktop.FinishRename(fake.rows.at(0).data, "D"); },
         "message|Error|16|The item was not renamed"},
        {"rename with a slash", [&] { desktop.FinishRename(fake.rows.at(0).data, "D/x.DDS"); },
         "message|Error|16|The item was not renamed"},
        {"rename to the same name", [&] { desktop.FinishRename(fake.rows.at(0).data, "a.DDS"); }, ""},
        {"new folder of an existing name",
         [&] {
             fake.inputAnswers.push_back("D");
             desktop.Run(Command::NewFolder);
         },
         "message|Error|16|The folder was not made"},
        {"a missing file among good ones",
         [&] {
             window.dialogs.answers.push_back({In("new.txt"), In("missing.txt")});
             desktop.Run(Command::AddFiles);
         },
         "message|Error|16|The files were not added"},
        {"dialog cancelled", [&] { desktop.Run(Command::AddFiles); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.log.clear();
        c.act();
        const Lines boxes = fake.Messages();
        if (*c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.message);
            if (boxes[0].starts_with("message|Error")) {
                EXPECT_FALSE(fake.Lines("detail|").empty());
            }
        } else {
            EXPECT_TRUE(boxes.empty()) << ::testing::PrintToString(boxes);
        }
        EXPECT_EQ(Listing(), start);
        EXPECT_EQ(Shown(), Paths(start));
        EXPECT_FALSE(desktop.Enabled(Command::Undo));
    }
}

// Another program's edit ends the history: undo writes nothing, the status says so, and Undo is greyed.
// Replace, compact and closing end it too.
TEST_F(EditFlowTest, HistoryEnds) {
    window.dialogs.answers.push_back({In("new.txt")});
    ASSERT_TRUE(desktop.Run(Command::AddFiles));
    {
        AppState other;
        ASSERT_TRUE(other.reader.Open(archive));
        FakeServices quiet;
        quiet.logRows = false;
        other.walk = LoadDirectory(other.table, other.reader, WalkServicesOf(quiet.Bundle()));
        ArchiveEdit e(other);
        ASSERT_FALSE(e.Remove("b.TXT").Failed());
        ASSERT_TRUE(e.Commit().Ok());
    }
    const Lines theirs = Listing();
    ASSERT_TRUE(desktop.Enabled(Command::Undo));
    ASSERT_TRUE(desktop.Run(Command::Undo));
    EXPECT_EQ(Status(), edit_text::kHistoryEnded);
    EXPECT_EQ(Listing(), theirs);
    EXPECT_FALSE(desktop.Enabled(Command::Undo));
    EXPECT_TRUE(fake.Messages().empty());

    const std::function<void()> ends[] = {
        [&] { desktop.Run(Command::Compact); },
        [&] {
            desktop.Run(Command::CloseArchive);
            desktop.OpenArchive(archive);
        },
        [&] {
            fake.SetSelectedNode(0);
            SelectRows({"a.DDS"});
            fake.fileAnswers.push_back(In("two.bin"));
            desktop.Run(Command::Replace);
        },
    };
    for (const auto& end : ends) {
        desktop.OpenArchive(archive);
        fake.SetSelectedNode(0);
        fake.inputAnswers.push_back("N" + std::to_string(fake.log.size()));
        ASSERT_TRUE(desktop.Run(Command::NewFolder));
        ASSERT_TRUE(desktop.Enabled(Command::Undo));
        end();
        EXPECT_FALSE(desktop.Enabled(Command::Undo));
    }
}

// Ctrl+V adds the file manager's files into the shown directory with long work's progress; Cancel stops
// it with nothing added.
TEST_F(EditFlowTest, PasteAndItsCancel) {
    fs::create_directories(folder / "many");
    for (int k = 0; k < 1204; ++k) WriteText(folder / "many" / ("f" + std::to_string(k)), "x");
    fake.SetSelectedNode(NodeNamed("D"));
    desktop.Paste({GenericUtf8(folder / "many"), In("new.txt")});
    EXPECT_EQ(Status(), "Added 1,205 files");
    EXPECT_TRUE(std::count(fake.log.begin(), fake.log.end(), "status|Adding 1,205 files ..."));
    const Lines listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "D/new.txt=new-data"));
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "D/many/f1203=x"));
    EXPECT_EQ(SelectedNodeText(), "D");
    EXPECT_EQ(SelectedCaptions(), (Lines{"new.txt"}));

    const Lines before = Listing();
    ManualClock clock;
    desktop.Work().SetClock(&clock);
    // Each look at the clock is a second later: every tick pumps, and the first pump clicks Cancel.
    view.onPump = [&] { desktop.Work().RequestCancel(); };
    struct Ticking final : Clock {
        ManualClock& c;
        explicit Ticking(ManualClock& m) : c(m) {}
        TimePoint Now() const override {
            c.Advance(std::chrono::seconds(1));
            return c.Now();
        }
    } ticking{clock};
    desktop.Work().SetClock(&ticking);
    fs::create_directories(folder / "more");
    for (int k = 0; k < 50; ++k) WriteText(folder / "more" / ("g" + std::to_string(k)), "y");
    desktop.Paste({GenericUtf8(folder / "more")});
    desktop.Work().SetClock(nullptr);
    EXPECT_TRUE(std::count(view.log.begin(), view.log.end(), "pump"));
    EXPECT_TRUE(Status().starts_with(text::kCancelled)) << Status();
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(Shown(), Paths(before));
    EXPECT_TRUE(fake.Messages().empty());
}

// Drops onto the tree add only while the setting is on (off by default); the command toggles it.
TEST_F(EditFlowTest, DropSetting) {
    const Lines start = Listing();
    EXPECT_FALSE(desktop.DropAddsToTree());
    EXPECT_FALSE(desktop.Checked(Command::DropAddsToTree));
    desktop.OnFilesDroppedOnNode(NodeNamed("D"), {In("new.txt")});
    EXPECT_EQ(Listing(), start);
    ASSERT_TRUE(desktop.Run(Command::DropAddsToTree));
    EXPECT_TRUE(desktop.Checked(Command::DropAddsToTree));
    desktop.OnFilesDroppedOnNode(NodeNamed("Sub"), {In("new.txt")});
    const Lines listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "D/Sub/new.txt=new-data"));
    EXPECT_EQ(Status(), "Added 1 file");
    EXPECT_EQ(SelectedNodeText(), "ROOT");
    ASSERT_TRUE(desktop.Run(Command::DropAddsToTree));
    EXPECT_FALSE(desktop.DropAddsToTree());
}

// Open for Editing writes the item into a folder of its own under its own name and watches it; a saved
// change asks the update question once, Yes makes it an edit that undo takes back. At the next start the
// unchanged copies go and the changed stay.
TEST_F(EditFlowTest, OpenForEditingAndTheUpdateQuestion) {
    SelectRows({"a.DDS"});
    ASSERT_TRUE(desktop.Run(Command::OpenForEditing));
    ASSERT_EQ(window.log.back().substr(0, 6), "watch|");
    const std::string copy = window.log.back().substr(6);
    EXPECT_EQ(fs::path(copy).filename(), "a.DDS");
    EXPECT_EQ(fs::path(copy).parent_path().parent_path(), folder / "editing");
    EXPECT_EQ(ReadText(copy), "0123456789");
    EXPECT_TRUE(std::count(fake.log.begin(), fake.log.end(), "shell|" + copy));

    desktop.OnWatchedFileChanged(copy);  // no change yet: no question
    EXPECT_TRUE(fake.Messages().empty());
    // Renamed meanwhile: the copy still goes to its item.
    desktop.FinishRename(fake.rows.at(0).data, "z.DDS");
    fake.log.clear();
    WriteText(copy, "changed");
    fake.messageAnswers.push_back(IDYES);
    desktop.OnWatchedFileChanged(copy);
    EXPECT_EQ(fake.Messages(), (Lines{"message|Open for Editing|68|a.DDS was changed. Update it in the archive?"}));
    Lines listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "z.DDS=changed")) << ::testing::PrintToString(listing);
    EXPECT_EQ(Status(), edit_text::kUpdated);
    desktop.OnWatchedFileChanged(copy);  // the same bytes again
    EXPECT_EQ(fake.Messages().size(), 1u);
    ASSERT_TRUE(desktop.Run(Command::Undo));
    listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "z.DDS=0123456789"));

    // A second copy, changed and answered No: it stays at the next start; the first, taken in, goes.
    fake.SetSelectedNode(0);
    SelectRows({"b.TXT"});
    ASSERT_TRUE(desktop.Run(Command::OpenForEditing));
    const std::string second = window.log.back().substr(6);
    WriteText(second, "kept");
    fake.messageAnswers.push_back(IDNO);
    desktop.OnWatchedFileChanged(second);
    listing = Listing();
    EXPECT_TRUE(std::count(listing.begin(), listing.end(), "b.TXT=bee"));
    desktop.CleanEditingFolder();
    EXPECT_FALSE(fs::exists(fs::path(copy).parent_path()));
    EXPECT_EQ(ReadText(second), "kept");

    // Another archive open (here the same one again): the copies are no longer watched nor taken in.
    desktop.OpenArchive(archive);
    EXPECT_TRUE(std::count(window.log.begin(), window.log.end(), "unwatch|" + second));
    WriteText(second, "kept again");
    desktop.OnWatchedFileChanged(second);
    EXPECT_EQ(fake.Messages().size(), 2u);
}

// An archive that cannot be edited greys the editing items with the reason the window shows; the
// standard items stay enabled.
TEST_F(EditFlowTest, ReadOnlyArchiveGreysTheEditingItems) {
    EXPECT_EQ(window.log.back(), "editing|");
    const auto readOnly = [&]() -> std::string {
        desktop.OpenArchive(archive);
        if (!app.reader.IsOpen()) return "not opened";
        if (window.log.back().find("reading only") == std::string::npos) return "reason: " + window.log.back();
        if (desktop.EditingRefusal().empty()) return "no refusal";
        for (int c = 0; c < kAllCommandCount; ++c) {
            const Command command = static_cast<Command>(c);
            if (desktop.Enabled(command) == IsEditing(command)) return std::string("wrong: ") + InfoOf(command).caption;
        }
        return {};
    };
#if defined(_WIN32)
    (void)readOnly;
    GTEST_SKIP() << "the read-only case runs where a plain user can be had";
#else
    const std::string failed = AsPlainUser(readOnly);
    EXPECT_EQ(failed, "");
    // The main file writable by all, its volume not.
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "v", "BIN", std::string_view("on volume 1"), 1);
    const std::string withVolume = GenericUtf8(folder / "v.rez");
    ASSERT_TRUE(b.Write(withVolume));
    fs::permissions(withVolume, fs::perms::all);
    const std::string volumeFailed = AsPlainUser([&]() -> std::string {
        desktop.OpenArchive(withVolume);
        if (!app.reader.IsOpen() || !app.reader.Writable()) return "the main file not opened for writing";
        if (desktop.EditingRefusal().find("The volume cannot be written") == std::string::npos)
            return "refusal: " + desktop.EditingRefusal();
        return desktop.Enabled(Command::DeleteItems) ? "Delete enabled" : "";
    });
    EXPECT_EQ(volumeFailed, "");
    desktop.Run(Command::CloseArchive);
    EXPECT_EQ(window.log.back(), "editing|No archive is open");
    EXPECT_FALSE(desktop.Enabled(Command::AddFiles));
    desktop.Paste({In("new.txt")});
    EXPECT_EQ(fake.statusText, "No archive is open");
#endif
}

}  // namespace
}  // namespace qm::testing
