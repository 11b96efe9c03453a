/*
 * Collects raw file system notifications and turns them into one report per file once writing has
 * paused. A notice for a file or for its folder puts the path into pending_ and restarts the
 * single-shot timer, whose timeout runs Report. The folder notices catch a file that is written
 * anew after its own watch has ended. Paths are compared in absolute form, while callers get back
 * the text they gave to Watch.
 */
#include "ui/FileWatch.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

namespace qm {

namespace {
QString FromLocal(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}
QString FolderOf(const QString& path) { return QFileInfo(path).absolutePath(); }
}  // namespace

FileWatch::FileWatch(std::function<void(const std::string&)> changed, std::function<bool()> ready, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), ready_(std::move(ready)) {
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& p) { FileChanged(p); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& f) { FolderChanged(f); });
    connect(&settle_, &QTimer::timeout, this, [this] { Report(); });
}

void FileWatch::Watch(const std::string& path) {
    const QString file = QFileInfo(FromLocal(path)).absoluteFilePath();
    paths_[file] = path;
    watcher_.addPath(file);
    watcher_.addPath(FolderOf(file));
}

void FileWatch::Stop(const std::string& path) {
    const QString file = QFileInfo(FromLocal(path)).absoluteFilePath();
    if (paths_.erase(file) == 0) return;
    pending_.remove(file);
    watcher_.removePath(file);
    const QString folder = FolderOf(file);
    for (const auto& [other, given] : paths_)
        if (FolderOf(other) == folder) return;  // another file of the folder is still watched
    watcher_.removePath(folder);
}

std::vector<std::string> FileWatch::Watched() const {
    std::vector<std::string> out;
    for (const auto& [file, given] : paths_) out.push_back(given);
    return out;
}

void FileWatch::FileChanged(const QString& path) {
    if (!paths_.count(path)) return;
    // A save that removed the file and wrote a new one in its place ends the watch on it: taken up again.
    if (!watcher_.files().contains(path) && QFileInfo::exists(path)) watcher_.addPath(path);
    pending_.insert(path);
    // Starting a running timer begins its interval again, so writes at 0, 200 and 400 ms lead to
    // one report at about 700 ms.
    settle_.start();
}

void FileWatch::FolderChanged(const QString& folder) {
    const QStringList watched = watcher_.files();
    for (const auto& [file, given] : paths_) {
        // Files with a live watch get their own notice; left here are those whose watch was lost
        // and that exist again.
        if (FolderOf(file) != folder || watched.contains(file) || !QFileInfo::exists(file)) continue;
        watcher_.addPath(file);
        pending_.insert(file);
        settle_.start();
    }
}

void FileWatch::Report() {
    if (pending_.isEmpty()) return;
    if (ready_ && !ready_()) {
        settle_.start();  // a command runs or a box is open: asked again later
        return;
    }
    // Emptied before the callbacks run, so a change noted during one of them waits for the next
    // round.
    const QSet<QString> now = std::exchange(pending_, {});
    for (const QString& file : now) {
        const auto it = paths_.find(file);
        if (it == paths_.end() || !QFileInfo::exists(file)) continue;
        // Copied, because a callback that calls Stop erases the map entry that holds the text.
        const std::string given = it->second;
        changed_(given);
    }
}

}  // namespace qm
