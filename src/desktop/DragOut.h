// Dragging file rows out of the list: the files are extracted into a private temporary folder first, then
// handed to the drop target (as file URLs, by the window). The same rows dragged again reuse those files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "operations/App.h"

namespace qm {

/// What one drag-out preparation wrote.
struct DragOutResult {
    std::vector<std::string> paths;  // the files written, in the order of the items, each once
    std::string failure;             // "Failed to extract NAME item" of the item that stopped it; "" when none
    std::string cause;
    bool cancelled = false;
};

/// Extracts the file items among `items` into `folder` (a path that ends in the separator) through the
/// core's extraction; other indexes (directories) are left out. An empty entry gives an empty file. Stops at
/// the first failure or when the user cancels; what was written stays.
DragOutResult ExtractForDrag(AppState& app, Services& s, const std::vector<std::int32_t>& items,
                             const std::string& folder);

/// What a drag of these items gives, as far as the archive tells: the same key, the same files.
struct DragOutKey {
    std::string archive;
    std::string encoding;
    std::vector<std::int64_t> records;  // per item: index, position, size, volume
    bool operator==(const DragOutKey&) const = default;
};
DragOutKey KeyOf(const AppState& app, const std::vector<std::int32_t>& items);

/// The private temporary folder of a drag, made by the window's toolkit (readable by its owner only).
class DragFolder {
public:
    virtual ~DragFolder() = default;
    /// Removes the last folder and makes a new one; its path ends in the separator ("" on failure, with
    /// the cause in `error`).
    virtual std::string Renew(std::string* error) = 0;
    /// The folder in use ("" when none).
    virtual std::string Folder() const = 0;
};

/// The folder of the last drag and what it holds. A new drag of other items replaces it; the same items
/// dragged again reuse it while its files are all still there.
class DragOutCache {
public:
    explicit DragOutCache(DragFolder& folder) : folder_(folder) {}
    /// The files of `key` when they are ready from an earlier drag.
    const std::vector<std::string>* Find(const DragOutKey& key) const;
    std::string Renew(std::string* error);
    void Keep(DragOutKey key, std::vector<std::string> paths);
    std::string Folder() const { return folder_.Folder(); }

private:
    DragFolder& folder_;
    DragOutKey key_;
    std::vector<std::string> paths_;
    bool complete_ = false;
};

/// The files that a drag of the list's selected file items hands over: ready from the cache, or extracted
/// now as one command (with the busy status, progress and Cancel for a large selection). nullopt when
/// there is nothing to drag, while a command runs, or after a failure (its message shown) or a cancel.
std::optional<std::vector<std::string>> PrepareDragOut(Desktop& desktop, AppState& app, DragOutCache& cache,
                                                       const std::vector<std::int32_t>& items);

}  // namespace qm
