// Dragging file rows out of the list: the files are extracted into a private temporary folder first and
// then offered to the drop target as file URLs (text/uri-list).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "operations/App.h"

class QMimeData;
class QTemporaryDir;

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

/// The temporary folder of the last drag and what it holds. A new drag of other items replaces it; the
/// same items dragged again reuse it while its files are all still there.
class DragOutCache {
public:
    DragOutCache();
    ~DragOutCache();
    /// The files of `key` when they are ready from an earlier drag.
    const std::vector<std::string>* Find(const DragOutKey& key) const;
    /// Removes the last folder and makes a new private one; its path ends in the separator ("" on failure,
    /// with the cause in `error`).
    std::string Renew(std::string* error);
    void Keep(DragOutKey key, std::vector<std::string> paths);
    /// The folder in use ("" when none).
    std::string Folder() const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
    DragOutKey key_;
    std::vector<std::string> paths_;
    bool complete_ = false;
};

/// File URLs for local paths, as text/uri-list data.
QMimeData* UrlMimeData(const std::vector<std::string>& paths);

}  // namespace qm
