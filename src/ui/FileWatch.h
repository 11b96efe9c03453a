// Watching the files opened for editing: each write, or an editor's save through a new file renamed over
// the old one, is reported once the writes have paused.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm {

class FileWatch final : public QObject {
public:
    /// `changed` gets the path as it was given to Watch. `ready` says whether a change can be reported now
    /// (no command runs, no box is shown); when not, it is reported later.
    FileWatch(std::function<void(const std::string& path)> changed, std::function<bool()> ready,
              QObject* parent = nullptr);
    /// Watches the file at `path` (a local path) and its folder, where a save may make it anew.
    void Watch(const std::string& path);
    void Stop(const std::string& path);
    /// The paths watched, as given.
    std::vector<std::string> Watched() const;
    /// How long the writes must pause before a change is reported.
    void SetSettleTime(int milliseconds) { settle_.setInterval(milliseconds); }

private:
    void FileChanged(const QString& path);
    void FolderChanged(const QString& folder);
    void Report();

    std::function<void(const std::string&)> changed_;
    std::function<bool()> ready_;
    QFileSystemWatcher watcher_;
    std::map<QString, std::string> paths_;  // the file's path -> the path as given
    QSet<QString> pending_;
    QTimer settle_;
};

}  // namespace qm
