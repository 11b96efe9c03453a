// What a desktop window is, without its toolkit: the dispatch of the command table's commands, one at a
// time, with long work's status and progress; opening archives; the tree's selection. A window draws,
// turns its events into these calls and implements DesktopWindow and WorkView.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/Commands.h"
#include "desktop/LongWork.h"
#include "operations/App.h"

namespace qm {

struct SearchResults;

/// The window's part of the commands: its services and the commands that are its own.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    /// The window's services (its own or a test's); the layer puts its modal gate before the boxes and
    /// dialogs.
    virtual Services WindowServices() = 0;
    /// Before a box or dialog of a running command, once long work has shown its last state.
    virtual void BeforeModal() {}
    /// After every command: the views show the nodes and rows it added.
    virtual void Publish() {}
    /// After the outermost command ended and its end status is shown.
    virtual void CommandEnded() {}
    /// Exit: the window closes, and closing it ends the program.
    virtual void CloseWindow() = 0;
    /// The properties dialog with these lines (those of `quillmarsh-cli info`).
    virtual void ShowProperties(const std::vector<std::string>& lines) = 0;
    virtual void TogglePreviewPane() = 0;
    virtual void ClearRecentArchives() = 0;
    /// Verify, Compact and Create, with the window's progress dialog.
    virtual void RunUpkeep(Command command) = 0;
    /// An archive was opened (the recent list).
    virtual void ArchiveOpened() {}
    /// Lists every match (path, size) and gives the item of the row the user chose; nullopt when closed
    /// without a choice (a window without such a list: at once).
    virtual std::optional<std::int32_t> ChooseSearchResult(const SearchResults&) { return std::nullopt; }
};

/// A right-click on the list pops up the "Item(&I)" menu when the list has rows (none need be selected);
/// its commands act on the selection when chosen.
bool ShowsItemMenu(const ListControl& list);
/// A right-click on the tree pops up "Directory(&D)" when a node is selected (not the one under the mouse).
bool ShowsDirectoryMenu(const TreeControl& tree);

class Desktop;

/// The boxes and dialogs as the commands see them: each first shows the running command's last state and
/// ends the busy look; while the program ends, boxes are answered as closed (No for a question) and
/// dialogs as cancelled, without being shown.
class ModalGate final : public MessageBoxService, public DialogService {
public:
    explicit ModalGate(Desktop& desktop) : desktop_(desktop) {}
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;
    std::string BrowseForFolder(std::string_view title) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override;

private:
    bool Open();
    Desktop& desktop_;
};

class Desktop {
    friend class ModalGate;

public:
    /// `app` and the window outlive this. `transformError` non-empty: no archive can be opened this run.
    Desktop(AppState& app, DesktopWindow& window, WorkView& view, std::string transformError = {},
            std::string homePage = {});

    LongWork& Work() { return work_; }
    const LongWork& Work() const { return work_; }
    /// Whether a command's item acts: every item while no command runs, none while one runs (then only
    /// Cancel and Esc act).
    bool Enabled(Command command) const;
    /// Runs the command; false when another one runs (nothing happens then).
    bool Run(Command command);

    void OpenArchive(std::string_view path);
    void OpenArchiveFromDialog();
    void OnFileDropped(std::string_view path);
    void OnTreeSelectionChanged(std::int32_t cause);
    /// Every match of a name search in the window's list; the chosen one shown in the tree and the list.
    void SearchAll();
    /// Once, when the window goes: the archive is closed.
    void OnMainWindowDestroying();
    /// Names are shown, extracted, opened and searched in the encoding named `name` ("" = Automatic,
    /// "CP932", ...) from now on; false (nothing changes) for an unknown name or while a command runs.
    bool ChooseNameEncoding(std::string_view name);
    /// The lines of the properties dialog; none while no archive is open.
    std::vector<std::string> PropertiesLines() const;
    const std::string& TransformError() const { return transformError_; }

    /// The window's services with the modal gate.
    Services Bundle();
    /// Ends the program cleanly at any moment (SIGTERM): the running command is asked to stop, and no box
    /// or dialog is shown from now on. The window then closes itself.
    void Terminate();
    bool Terminating() const { return terminating_; }

    /// Runs `f(Services&)` as one command (nested calls run inside the outer one), then publishes the views.
    template <class F>
    void WithServices(F&& f) {
        work_.Begin();
        Services s = Bundle();
        f(s);
        window_.Publish();
        const bool outermost = work_.Depth() == 1;
        work_.End();
        if (outermost) window_.CommandEnded();
    }

private:
    AppState& app_;
    DesktopWindow& window_;
    LongWork work_;
    std::string transformError_;
    std::string homePage_;
    ModalGate gate_{*this};
    bool destroyed_ = false;
    bool terminating_ = false;
};

}  // namespace qm
