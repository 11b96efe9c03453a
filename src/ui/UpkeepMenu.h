// The desktop program's upkeep commands: verify, compact and create, each run on a worker thread behind a
// progress dialog with Cancel, the result in a message box. The archive open in the window (if any) is
// the one verified and compacted; nothing is written to it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "operations/App.h"
#include "operations/Upkeep.h"

class QAction;
class QMainWindow;
class QMenu;

namespace qm {

namespace upkeep_text {
inline constexpr const char* kChooseArchive = "Archive to read";
inline constexpr const char* kChooseFolder = "Folder to pack";
inline constexpr const char* kSaveCompacted = "Save the compacted archive as";
inline constexpr const char* kSaveCreated = "Save the new archive as";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kCancelled = "Cancelled";
}  // namespace upkeep_text

class UpkeepMenu final : public QObject {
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

private:
    /// Runs `work` on a worker thread behind a modal progress dialog with Cancel; returns when it ended.
    void RunWithProgress(const QString& label, const std::function<void(const UpkeepControl&)>& work);
    /// The archive the window has open, else one chosen in the open-file dialog.
    std::optional<std::string> ArchiveToRead(Services& s);
    std::shared_ptr<const RecordTransform> Transform() const;

    QMainWindow* window_;
    AppState& app_;
    std::function<Services()> services_;
    QMenu* menu_;
    QAction* verify_;
    QAction* compact_;
    QAction* create_;
};

}  // namespace qm
