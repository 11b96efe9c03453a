// What a desktop program remembers between runs, behind a small store (QSettings in the Qt program), and
// the recent archives kept in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// Keys and values as UTF-8 text; opaque bytes (a toolkit's saved geometry) apart.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> Text(std::string_view key) const = 0;
    virtual void SetText(std::string_view key, std::string_view value) = 0;
    virtual std::vector<std::string> List(std::string_view key) const = 0;
    virtual void SetList(std::string_view key, const std::vector<std::string>& values) = 0;
    virtual std::string Bytes(std::string_view key) const = 0;
    virtual void SetBytes(std::string_view key, std::string_view bytes) = 0;
};

namespace setting {
inline constexpr const char* kGeometry = "window/geometry";
inline constexpr const char* kSplitter = "window/splitter";
inline constexpr const char* kListSplit = "window/listSplit";
inline constexpr const char* kViewMode = "view/mode";
inline constexpr const char* kPreview = "view/preview";
inline constexpr const char* kOpenFolder = "dialogs/openFolder";
inline constexpr const char* kSaveFolder = "dialogs/saveFolder";
inline constexpr const char* kRecent = "recent/archives";
/// Desktop::DropAddsToTree, "1" or "0".
inline constexpr const char* kDropAddsToTree = "edit/dropAddsToTree";
}  // namespace setting

/// The recent-archives list holds at most this many.
inline constexpr int kRecentMax = 8;
/// `list` with `path` first and only once, cut to kRecentMax.
std::vector<std::string> WithRecent(std::vector<std::string> list, const std::string& path);

/// The recent archives, most recent first, written to the store at each change so that another window
/// sees them. Without a store they last as long as the window.
class RecentArchives {
public:
    explicit RecentArchives(SettingsStore* store = nullptr) : store_(store) {}
    void SetStore(SettingsStore* store) { store_ = store; }
    /// Reads the list from the store (at most kRecentMax).
    void Load();
    const std::vector<std::string>& List() const { return list_; }
    /// Puts `absolutePath` first; archives that another window added meanwhile stay, below it.
    void Note(const std::string& absolutePath);
    void Clear();

private:
    void Store();
    SettingsStore* store_;
    std::vector<std::string> list_;
};

/// The view and the dialogs' folders as remembered; the window's place and splitters are the toolkit's
/// own bytes and number.
struct RememberedView {
    bool table = false;  // "Table(&T)" rather than "List(&L)"
    bool preview = false;
    std::string openFolder;
    std::string saveFolder;
    int splitter = -1;  // the splitter bar's left edge; -1: none remembered
    std::string geometry;
    std::string listSplit;
};
RememberedView LoadView(const SettingsStore& store);
void SaveView(SettingsStore& store, const RememberedView& view);

}  // namespace qm
