// The Qt side of the upkeep commands: the save dialog, and each run on a worker thread behind a progress
// dialog with Cancel.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "desktop/UpkeepFlows.h"
#include "operations/App.h"
#include "operations/Upkeep.h"

class QAction;
class QMainWindow;
class QMenu;

namespace qm {

class UpkeepMenu final : public QObject, public UpkeepView {
    Q_OBJECT

public:
    /// Runs the commands of the window's Upkeep menu, `menu` with its three items. `services` gives the
    /// window's current services (message boxes and dialogs, which tests replace).
    UpkeepMenu(QMainWindow* window, AppState& app, std::function<Services()> services, QMenu* menu, QAction* verify,
               QAction* compact, QAction* create);

    QMenu* Menu() const { return menu_; }
    QAction* VerifyAction() const { return verify_; }
    QAction* CompactAction() const { return compact_; }
    QAction* CreateAction() const { return create_; }

    void Verify();
    void Compact();
    void Create();

    /// Asks where the new archive goes; nullopt when cancelled. The Qt save dialog (which confirms
    /// replacing an existing file) unless a test replaces it.
    std::function<std::optional<std::string>(const char* title)> askOutput;
    /// Called with the progress dialog, shown, before the work starts (tests press Cancel through it).
    std::function<void(QWidget* dialog)> onProgressShown;

    std::optional<std::string> AskOutput(const char* title) override { return askOutput(title); }
    /// Runs `work` on a worker thread behind a modal progress dialog with Cancel; returns when it ended.
    void RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) override;

private:
    QMainWindow* window_;
    AppState& app_;
    std::function<Services()> services_;
    QMenu* menu_;
    QAction* verify_;
    QAction* compact_;
    QAction* create_;
};

}  // namespace qm
