/*
 * Keeps the recent-archives list and the window's view settings in a key-value store. Noting an
 * archive rereads the stored list, moves the path to the front and writes the whole list back,
 * while the view settings travel as one record that is loaded and saved under the same keys. A
 * missing or malformed view setting falls back to a default instead of failing.
 */
#include "desktop/Remembered.h"

#include <algorithm>
#include <charconv>

namespace qm {

std::vector<std::string> WithRecent(std::vector<std::string> list, const std::string& path) {
    // Removing first makes a listed path move up instead of appearing twice: a, b, c with c noted
    // becomes c, a, b. Paths are compared byte for byte.
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    list.insert(list.begin(), path);
    if (list.size() > static_cast<std::size_t>(kRecentMax)) list.resize(kRecentMax);
    return list;
}

void RecentArchives::Load() {
    if (!store_) return;
    list_ = store_->List(setting::kRecent);
    if (list_.size() > static_cast<std::size_t>(kRecentMax)) list_.resize(kRecentMax);
}

void RecentArchives::Note(const std::string& absolutePath) {
    if (store_) list_ = store_->List(setting::kRecent);
    list_ = WithRecent(std::move(list_), absolutePath);
    Store();
}

void RecentArchives::Clear() {
    list_.clear();
    Store();
}

void RecentArchives::Store() {
    if (store_) store_->SetList(setting::kRecent, list_);
}

RememberedView LoadView(const SettingsStore& store) {
    RememberedView v;
    // An absent setting compares unequal, so it means list mode and, below, no preview.
    v.table = store.Text(setting::kViewMode) == "table";
    v.preview = store.Text(setting::kPreview) == "true";
    v.openFolder = store.Text(setting::kOpenFolder).value_or("");
    v.saveFolder = store.Text(setting::kSaveFolder).value_or("");
    if (const auto text = store.Text(setting::kSplitter)) {
        int left = -1;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), left);
        // The whole text has to be a non-negative number: "300" is taken, while "300px", "-5" or
        // an overflowing value leaves -1. The "-1" that SaveView writes for no splitter comes back
        // the same way.
        if (error == std::errc() && end == text->data() + text->size() && left >= 0) v.splitter = left;
    }
    v.geometry = store.Bytes(setting::kGeometry);
    v.listSplit = store.Bytes(setting::kListSplit);
    return v;
}

void SaveView(SettingsStore& store, const RememberedView& v) {
    store.SetBytes(setting::kGeometry, v.geometry);
    store.SetText(setting::kSplitter, std::to_string(v.splitter));
    store.SetBytes(setting::kListSplit, v.listSplit);
    store.SetText(setting::kViewMode, v.table ? "table" : "list");
    store.SetText(setting::kPreview, v.preview ? "true" : "false");
    store.SetText(setting::kOpenFolder, v.openFolder);
    store.SetText(setting::kSaveFolder, v.saveFolder);
}

}  // namespace qm
