/*
 * Turns the selected list rows into real files on disk and hands back their paths. PrepareDragOut
 * filters the rows, builds a key from them and asks the cache first. On a miss it renews the
 * cache's folder, has ExtractForDrag fill it item by item, and stores the key and paths only after
 * a full success. A run that fails or is cancelled therefore leaves the cache incomplete, and the
 * next drag starts over.
 */
#include "desktop/DragOut.h"

#include <algorithm>
#include <filesystem>

#include "base/File.h"
#include "base/Texts.h"
#include "operations/Extract.h"

namespace qm {

namespace {

// The core's progress of one item, shown as that of the whole drag.
class OverallProgress final : public ProgressSink {
public:
    OverallProgress(ProgressSink* outer, std::int64_t total) : outer_(outer), total_(total) {}
    // The item's own total is ignored: the outer sink sees bytes of finished items plus those of
    // the current one. With items of 100 and 50 bytes, 20 bytes into the second is reported as 120
    // of 150.
    void Progress(std::int64_t done, std::int64_t) override {
        if (outer_) outer_->Progress(base_ + done, total_);
    }
    bool Cancelled() override { return CancelRequested(outer_); }
    void ItemStarted() override {
        if (outer_) outer_->ItemStarted();
    }
    // To be called once an item is done; without it the next item's progress would start again
    // from the same base.
    void Advance(std::int64_t bytes) { base_ += bytes; }

private:
    ProgressSink* outer_;
    std::int64_t total_;
    std::int64_t base_ = 0;
};

// A negative size counts as zero, so it can neither shrink the total nor move the progress base
// backwards.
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

// Rows count from 1. The range test comes first because At is only reached for an index inside the
// table.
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
    // The same services as the caller's, except that progress goes through the wrapper.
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
        // Position and size must both be zero; a zero size at another position still goes to
        // ExtractItem.
        if (record.dataPos == 0 && record.dataSize == 0) {
            if (component)
                ok = WriteEmptyFile(folder, *component, why);
            else
                why = std::move(unusable);
        } else {
            // ExtractItem gets a copy, so the next item starts from the unchanged folder.
            std::string target = folder;
            ok = ExtractItem(app, each, i, target, &why);
        }
        if (!ok) {
            // A cancel sets no failure text, which is how the caller knows to show no message.
            if (why.Cancelled()) {
                result.cancelled = true;
            } else {
                result.failure = ItemFailedText(item.name);
                result.cause = why.Text();
            }
            break;
        }
        // Uses the same measure as the total above, so the base equals the total after the last
        // item.
        progress.Advance(DataBytes(record));
        // Plain joining, hence the need for the separator at the end of the folder: "/tmp/d/" and
        // "a.txt" give "/tmp/d/a.txt".
        const std::string path = folder + *component;
        // Two rows with one caption write one file: the drop gets it once.
        if (std::find(result.paths.begin(), result.paths.end(), path) == result.paths.end())
            result.paths.push_back(path);
    }
    // Reached after success, failure and cancel alike, since the loop is left by break and not by
    // return.
    s.status.SetStatusText("");
    return result;
}

// Order counts: the same rows in another order give another key. Row 3 at position 100 with 50
// bytes in volume 0 adds 3, 100, 50, 0.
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

// The pointer refers to the cache's own list, so its contents last only until the next Renew or
// Keep.
const std::vector<std::string>* DragOutCache::Find(const DragOutKey& key) const {
    if (folder_.Folder().empty() || !complete_ || !(key == key_)) return nullptr;
    std::error_code ec;
    // symlink_status does not follow links, so a link in place of a file is a miss, as is a path
    // that cannot be examined. One such path rejects the whole set.
    for (const std::string& path : paths_)
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return nullptr;
    return &paths_;
}

std::string DragOutCache::Renew(std::string* error) {
    // Cleared before the folder is touched, so Find gives nothing until Keep, even if making the
    // new folder fails.
    complete_ = false;
    paths_.clear();
    return folder_.Renew(error);
}

void DragOutCache::Keep(DragOutKey key, std::vector<std::string> paths) {
    key_ = std::move(key);
    paths_ = std::move(paths);
    complete_ = true;
}

std::optional<std::vector<std::string>> PrepareDragOut(Desktop& desktop, AppState& app, DragOutCache& cache,
                                                       const std::vector<std::int32_t>& selected) {
    if (desktop.Work().Running() || !app.reader.IsOpen()) return std::nullopt;
    std::vector<std::int32_t> items;
    for (std::int32_t i : selected)
        if (IsFileItem(app, i)) items.push_back(i);
    if (items.empty()) return std::nullopt;
    const DragOutKey key = KeyOf(app, items);
    // Returns a copy, which a later Renew cannot empty.
    if (const std::vector<std::string>* ready = cache.Find(key)) return *ready;
    std::optional<std::vector<std::string>> out;
    desktop.WithServices([&](Services& s) {
        std::string error;
        const std::string folder = cache.Renew(&error);
        // No item has been tried yet, so the message names the first one.
        if (folder.empty()) {
            s.messages.ShowDetailedMessage(ItemFailedText(app.table.At(items.front()).name), text::kError, MB_ICONERROR,
                                           error);
            return;
        }
        DragOutResult result = ExtractForDrag(app, s, items, folder);
        if (!result.failure.empty()) {
            s.messages.ShowDetailedMessage(result.failure, text::kError, MB_ICONERROR, result.cause);
            return;
        }
        if (result.cancelled || result.paths.empty()) return;
        // Copied first, because the next line moves the paths into the cache.
        out = result.paths;
        cache.Keep(key, std::move(result.paths));
    });
    return out;
}

}  // namespace qm
