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

#include "archive/Texts.h"

namespace qm {

namespace {

QString Caption(const char* text) { return QString::fromUtf8(text); }

// Progress reported by the worker, read by the GUI thread's timer.
class SharedProgress final : public ProgressSink {
public:
    void Progress(std::int64_t done, std::int64_t total) override {
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
    }
    int Permille() const {
        const std::int64_t total = total_.load(std::memory_order_relaxed);
        return total > 0 ? static_cast<int>(done_.load(std::memory_order_relaxed) * 1000 / total) : 0;
    }

private:
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
};

// "Textures/grass.DDS", in UTF-8.
std::string ItemPath(const ItemTable& table, const NameEncoding& encoding, std::int32_t index) {
    std::string path;
    for (std::int32_t i = index; i > 0 && i <= table.Count(); i = table.At(i).parent) {
        const ItemView v = table.At(i);
        const std::string component =
            encoding.ToUtf8(v.IsFile() ? ListCaption(v.name, v.typeText) : std::string(v.name));
        path = path.empty() ? component : component + "/" + path;
        if (v.parent >= i) break;  // parents come before their children
    }
    return path;
}

std::string Lines(const std::vector<std::string>& lines) {
    constexpr std::size_t kShown = 100;
    std::string out;
    for (std::size_t k = 0; k < lines.size() && k < kShown; ++k) out += lines[k] + "\n";
    if (lines.size() > kShown) out += "... " + std::to_string(lines.size() - kShown) + " more\n";
    return out;
}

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
        return QFile::encodeName(path).toStdString();
    };
}

std::shared_ptr<const RecordTransform> UpkeepMenu::Transform() const { return app_.reader.TransformPtr(); }

std::optional<std::string> UpkeepMenu::ArchiveToRead(Services& s) {
    if (app_.reader.IsOpen()) return app_.reader.Path();
    std::optional<std::string> path = s.dialogs.OpenFile(upkeep_text::kChooseArchive, text::kArchiveFilter);
    if (path && path->empty()) return std::nullopt;
    return path;
}

void UpkeepMenu::RunWithProgress(const QString& label, const std::function<void(const UpkeepControl&)>& work) {
    SharedProgress progress;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    QProgressDialog dialog(label, Caption(upkeep_text::kCancel), 0, 1000, window_);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(300);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    connect(&dialog, &QProgressDialog::canceled, &dialog, [&cancel] { cancel = true; });

    if (onProgressShown) {
        dialog.show();
        onProgressShown(&dialog);
    }
    std::thread worker([&] {
        work(UpkeepControl{&progress, &cancel});
        finished = true;
    });
    QEventLoop loop;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        if (finished) {
            loop.quit();
            return;
        }
        dialog.setValue(progress.Permille());
    });
    timer.start(30);
    loop.exec();
    worker.join();
    timer.stop();
}

void UpkeepMenu::Verify() {
    Services s = services_();
    const std::optional<std::string> path = ArchiveToRead(s);
    if (!path) return;
    OpenedArchive archive(Transform());
    std::string error;
    bool opened = false;
    bool cancelled = false;
    std::vector<Problem> problems;
    RunWithProgress(QStringLiteral("Verifying"), [&](const UpkeepControl& c) {
        opened = OpenArchiveForUpkeep(*path, archive, error, c.progress);
        if (opened) problems = VerifyArchive(archive, true, c, &cancelled);
    });
    if (!opened) {
        s.messages.ShowDetailedMessage(text::kFailedToOpenFile, text::kError, MB_ICONERROR, error);
        return;
    }
    if (cancelled) {
        s.messages.ShowMessage(upkeep_text::kCancelled, text::kMessage, MB_ICONINFORMATION);
        return;
    }
    std::vector<std::string> lines;
    for (const Problem& p : problems)
        lines.push_back((p.item == 0 ? *path : ItemPath(archive.table, app_.encoding, p.item)) + ": " + p.text);
    const std::string summary =
        std::to_string(archive.table.Count()) + " items, " + std::to_string(problems.size()) + " problems";
    s.messages.ShowDetailedMessage(summary, problems.empty() ? text::kMessage : text::kError,
                                   problems.empty() ? MB_ICONINFORMATION : MB_ICONEXCLAMATION, Lines(lines));
}

void UpkeepMenu::Compact() {
    Services s = services_();
    const std::optional<std::string> path = ArchiveToRead(s);
    if (!path) return;
    const std::optional<std::string> out = askOutput(upkeep_text::kSaveCompacted);
    if (!out) return;
    OpenedArchive archive(Transform());
    std::string error;
    bool opened = false;
    UpkeepResult r;
    RunWithProgress(QStringLiteral("Compacting"), [&](const UpkeepControl& c) {
        opened = OpenArchiveForUpkeep(*path, archive, error);
        // The save dialog has asked before replacing an existing file.
        if (opened) r = CompactArchive(archive, *out, true, c);
    });
    if (!opened) {
        s.messages.ShowDetailedMessage(text::kFailedToOpenFile, text::kError, MB_ICONERROR, error);
    } else if (r.cancelled) {
        s.messages.ShowMessage(upkeep_text::kCancelled, text::kMessage, MB_ICONINFORMATION);
    } else if (!r.ok) {
        s.messages.ShowDetailedMessage(r.error, text::kError, MB_ICONERROR, r.cause);
    } else {
        s.messages.ShowDetailedMessage(
            std::to_string(r.items) + " items, " + std::to_string(r.bytesBefore - r.bytesAfter) + " bytes reclaimed",
            text::kMessage, MB_ICONINFORMATION,
            std::to_string(r.bytesBefore) + " bytes before, " + std::to_string(r.bytesAfter) + " bytes after");
    }
}

void UpkeepMenu::Create() {
    Services s = services_();
    const std::string folder = s.dialogs.BrowseForFolder(upkeep_text::kChooseFolder);
    if (folder.empty()) return;
    const std::optional<std::string> out = askOutput(upkeep_text::kSaveCreated);
    if (!out) return;
    CreateOptions options;
    options.folder = folder;
    options.out = *out;
    options.transform = Transform();
    options.encoding = app_.encoding;
    options.force = true;  // the save dialog has asked
    UpkeepResult r;
    RunWithProgress(QStringLiteral("Packing"), [&](const UpkeepControl& c) { r = CreateArchive(options, c); });
    std::vector<std::string> left;
    for (const std::string& p : r.skipped) left.push_back("Left out (a link or a special file): " + p);
    if (r.cancelled) {
        s.messages.ShowMessage(upkeep_text::kCancelled, text::kMessage, MB_ICONINFORMATION);
    } else if (!r.ok) {
        s.messages.ShowDetailedMessage(r.error, text::kError, MB_ICONERROR, r.cause);
    } else {
        s.messages.ShowDetailedMessage(std::to_string(r.items) + " items packed, " + std::to_string(r.files) +
                                           " files, " + std::to_string(r.bytesBefore) + " bytes",
                                       text::kMessage, MB_ICONINFORMATION, Lines(left));
    }
}

}  // namespace qm
