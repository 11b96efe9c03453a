// What a desktop window is, without its toolkit: the dispatch of the command table's commands, one at a
// time, with long work's status and progress; opening archives; the tree's selection. A window draws,
// turns its events into these calls and implements DesktopWindow and WorkView.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/Commands.h"
#include "desktop/LongWork.h"
#include "operations/App.h"

namespace qm {

/// The window's part of the commands: its services and the commands that are its own.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    /// The services one command uses (the window's or a test's).
    virtual Services Bundle() = 0;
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
};

class Desktop {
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
    /// Once, when the window goes: the archive is closed.
    void OnMainWindowDestroying();
    /// The lines of the properties dialog; none while no archive is open.
    std::vector<std::string> PropertiesLines() const;
    const std::string& TransformError() const { return transformError_; }

    /// Runs `f(Services&)` as one command (nested calls run inside the outer one), then publishes the views.
    template <class F>
    void WithServices(F&& f) {
        work_.Begin();
        Services s = window_.Bundle();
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
    bool destroyed_ = false;
};

}  // namespace qm
