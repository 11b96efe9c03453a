/*
 * Runs the three upkeep commands by handing each flow the application state, the services current
 * at that moment and this object as its view. The flow can call back through AskOutput for a path
 * and through RunWithProgress for the long work. That work runs on its own thread while a local
 * event loop keeps the window painting and Cancel working.
 */
#include "ui/UpkeepMenu.h"

#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <thread>

#include "base/Texts.h"

namespace qm {

namespace {

QString Caption(const char* text) { return QString::fromUtf8(text); }

}  // namespace

UpkeepMenu::UpkeepMenu(QMainWindow* window, AppState& app, std::function<Services()> services, QMenu* menu,
                       QAction* verify, QAction* compact, QAction* create)
    : QObject(window),
      window_(window),
      app_(app),
      services_(std::move(services)),
      menu_(menu),
      verify_(verify),
      compact_(compact),
      create_(create) {
    askOutput = [this](const char* title) -> std::optional<std::string> {
        const QString path = QFileDialog::getSaveFileName(window_, QString::fromUtf8(title), QString(),
                                                          QStringLiteral("Vorn Rez File (*.rez)"));
        if (path.isEmpty()) return std::nullopt;
        // The path leaves in the file system's own encoding, not as UTF-16.
        return QFile::encodeName(path).toStdString();
    };
}

void UpkeepMenu::RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) {
    SharedProgress progress;
    std::atomic<bool> finished{false};
    QProgressDialog dialog(Caption(label), Caption(upkeep_text::kCancel), 0, 1000, window_);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(300);
    // Without these two the dialog would hide or reset itself on reaching 1000, while the worker
    // may still be busy.
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    connect(&dialog, &QProgressDialog::canceled, &dialog, [&progress] { progress.Cancel(); });
    connect(&dialog, &QDialog::rejected, &dialog, [&progress] { progress.Cancel(); });  // the program ends

    // With the hook set the dialog shows at once, not after the 300 ms.
    if (onProgressShown) {
        dialog.show();
        onProgressShown(&dialog);
    }
    std::thread worker([&] {
        work(progress);
        finished = true;
    });
    QEventLoop loop;
    QTimer timer;
    // Only the worker's end leaves the loop. Cancel merely asks through progress, so the dialog
    // stays until work returns.
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (finished) {
            loop.quit();
            return;
        }
        dialog.setValue(progress.Permille());
    });
    timer.start(30);
    loop.exec();
    // The worker uses this function's locals by reference, so it must be joined before they go.
    worker.join();
    timer.stop();
}

void UpkeepMenu::Verify() {
    Services s = services_();
    VerifyArchiveFlow(app_, s, *this);
}

void UpkeepMenu::Compact() {
    Services s = services_();
    CompactArchiveFlow(app_, s, *this);
}

void UpkeepMenu::Create() {
    Services s = services_();
    CreateArchiveFlow(app_, s, *this);
}

}  // namespace qm
