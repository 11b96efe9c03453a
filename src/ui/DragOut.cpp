#include "ui/DragOut.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "archive/File.h"
#include "operations/Extract.h"

namespace qm {

namespace {

// The core's progress of one item, shown as that of the whole drag.
class OverallProgress final : public ProgressSink {
public:
    OverallProgress(ProgressSink* outer, std::int64_t total) : outer_(outer), total_(total) {}
    void Progress(std::int64_t done, std::int64_t) override {
        if (outer_) outer_->Progress(base_ + done, total_);
    }
    bool Cancelled() override { return CancelRequested(outer_); }
    void Advance(std::int64_t bytes) { base_ += bytes; }

private:
    ProgressSink* outer_;
    std::int64_t total_;
    std::int64_t base_ = 0;
};

std::int64_t DataBytes(const FileRecord& r) { return r.dataSize > 0 ? r.dataSize : 0; }

// An empty entry, which extraction leaves out, still gives the drop target a file.
bool WriteEmptyFile(const std::string& folder, const std::string& name, Failure& why) {
    Directory dir;
    if (!dir.OpenChosen(folder, false)) {
        why = {Cause::Other, folder, dir.LastError()};
        return false;
    }
    Directory::NewFile out;
    if (!dir.CreateFile(name, out)) {
        why = {Cause::Other, {}, dir.LastError()};
        return false;
    }
    if (!out.Commit()) {
        why = {Cause::Other, {}, out.LastError()};
        return false;
    }
    return true;
}

bool IsFileItem(const AppState& app, std::int32_t i) {
    return i >= 1 && i <= app.table.Count() && app.table.At(i).IsFile();
}

}  // namespace

DragOutResult ExtractForDrag(AppState& app, Services& s, const std::vector<std::int32_t>& items,
                             const std::string& folder) {
    DragOutResult result;
    std::int64_t total = 0;
    for (std::int32_t i : items)
        if (IsFileItem(app, i)) total += DataBytes(app.table.At(i).fileRecord());
    OverallProgress progress(s.progress, total);
    Services each{s.tree, s.list, s.messages, s.status, s.dialogs, s.shell, &progress};
    for (std::int32_t i : items) {
        if (progress.Cancelled()) {
            result.cancelled = true;
            break;
        }
        if (!IsFileItem(app, i)) continue;
        const ItemView item = app.table.At(i);
        const FileRecord record = item.fileRecord();
        Failure why;
        Failure unusable;
        const std::optional<std::string> component = ItemComponent(app.encoding, item, kFolderSeparator, &unusable);
        bool ok = false;
        if (record.dataPos == 0 && record.dataSize == 0) {
            if (component)
                ok = WriteEmptyFile(folder, *component, why);
            else
                why = std::move(unusable);
        } else {
            std::string target = folder;
            ok = ExtractItem(app, each, i, target, &why);
        }
        if (!ok) {
            if (why.Cancelled()) {
                result.cancelled = true;
            } else {
                result.failure = ItemFailedText(item.name);
                result.cause = why.Text();
            }
            break;
        }
        progress.Advance(DataBytes(record));
        const std::string path = folder + *component;
        // Two rows with one caption write one file: the drop gets it once.
        if (std::find(result.paths.begin(), result.paths.end(), path) == result.paths.end())
            result.paths.push_back(path);
    }
    s.status.SetStatusText("");
    return result;
}

DragOutKey KeyOf(const AppState& app, const std::vector<std::int32_t>& items) {
    DragOutKey key;
    key.archive = app.reader.IsOpen() ? app.reader.VolumePath(0) : std::string();
    key.encoding = app.encoding.Name();
    for (std::int32_t i : items) {
        if (!IsFileItem(app, i)) continue;
        const FileRecord r = app.table.At(i).fileRecord();
        key.records.insert(key.records.end(), {i, r.dataPos, r.dataSize, r.volume});
    }
    return key;
}

DragOutCache::DragOutCache() = default;
DragOutCache::~DragOutCache() = default;

const std::vector<std::string>* DragOutCache::Find(const DragOutKey& key) const {
    if (!dir_ || !complete_ || !(key == key_)) return nullptr;
    std::error_code ec;
    for (const std::string& path : paths_)
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return nullptr;
    return &paths_;
}

std::string DragOutCache::Renew(std::string* error) {
    dir_.reset();  // removes the last drag's folder
    complete_ = false;
    paths_.clear();
    // QTemporaryDir makes the folder readable by its owner only.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmarsh-drag-XXXXXX"));
    if (!dir_->isValid()) {
        if (error) *error = dir_->errorString().toStdString();
        dir_.reset();
        return {};
    }
    return Folder();
}

void DragOutCache::Keep(DragOutKey key, std::vector<std::string> paths) {
    key_ = std::move(key);
    paths_ = std::move(paths);
    complete_ = true;
}

std::string DragOutCache::Folder() const {
    if (!dir_) return {};
    std::string folder = QFile::encodeName(dir_->path()).toStdString();
    AppendSeparator(folder);
    return folder;
}

QMimeData* UrlMimeData(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size()))));
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

}  // namespace qm
