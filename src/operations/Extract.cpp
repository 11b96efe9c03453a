#include "operations/Extract.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive/Texts.h"
#include "operations/DataCopy.h"

namespace qm {

namespace {

// Progress of one command in data bytes.
struct Job {
    ProgressSink* sink = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;

    void Add(std::int64_t bytes) {
        done += bytes;
        if (sink) sink->Progress(done, total);
    }
};

bool ValidIndex(const ItemTable& table, std::int32_t i) { return i >= 1 && i <= table.Count(); }

// Texts for the services stay 8-bit like every other name they show; file names are converted.
std::string ItemName(const AppState& app, std::int32_t i) {
    return ValidIndex(app.table, i) ? std::string(app.table.At(i).name) : std::string();
}

std::int64_t FileBytes(const ItemView& item) {
    return item.IsFile() && item.fileRecord().dataSize > 0 ? item.fileRecord().dataSize : 0;
}

void ShowError(Services& s, const std::string& message) { s.messages.ShowMessage(message, text::kError, MB_ICONERROR); }

void ShowSuccess(Services& s) { s.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION); }

bool IsWindowsDeviceName(std::string_view c) {
    // The stem before the first "." decides: "nul.txt" is the device NUL.
    std::string stem(c.substr(0, c.find('.')));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : kFixed)
        if (stem == name) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

bool ExtractItemJob(AppState& app, Services& s, std::int32_t i, std::string& folder, Job& job) {
    if (!ValidIndex(app.table, i)) return false;
    const ItemView item = app.table.At(i);
    if (!item.IsFile()) return false;
    const FileRecord record = item.fileRecord();
    if (record.dataPos == 0 && record.dataSize == 0) return true;
    if (HasPathSeparator(item.name) || HasPathSeparator(item.typeText)) return false;
    const std::string fileName = OutputFileName(app.encoding, item.name, item.typeText);
    if (!IsSafeComponent(fileName)) return false;

    File volume;
    if (!volume.Open(app.reader.VolumePath(record.volume), File::Mode::Read)) return false;
    s.status.SetStatusText(ExtractingText(item.name, item.typeText));
    // A volume that ends before the data does is a failure: nothing short is ever written as the item.
    if (!DataInside(volume, record.dataPos, record.dataSize)) return false;

    AppendSeparator(folder);
    const std::string path = folder + fileName;
    File out;
    if (!out.CreateReplacing(path)) return false;
    const CopyResult result =
        CopyData(volume, record.dataPos, record.dataSize, out, [&job](std::int64_t n) { job.Add(n); });
    out.Close();
    if (result != CopyResult::Ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return false;
    }
    s.status.SetStatusText("");
    return true;
}

bool ExtractTreeJob(AppState& app, Services& s, std::int32_t d, std::string& path, Job& job) {
    if (d != 0) {
        if (!ValidIndex(app.table, d)) return false;
        const ItemView dir = app.table.At(d);
        if (!dir.IsDirectory() || dir.name == ".." || HasPathSeparator(dir.name)) return false;
        // "" and "." would pour the directory into its parent's folder.
        if (!IsSafeComponent(app.encoding.ToUtf8(dir.name))) return false;
    }
    AppendSeparator(path);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);  // a folder not made shows as the first failed write

    for (std::int32_t c = app.table.FirstChild(d); c != 0; c = app.table.NextSibling(c)) {
        const ItemView item = app.table.At(c);
        if (item.IsFile()) {
            if (!ExtractItemJob(app, s, c, path, job)) {
                ShowError(s, ItemFailedText(ItemName(app, c)));
                return false;
            }
        } else if (item.IsDirectory()) {
            std::string sub = path + app.encoding.ToUtf8(item.name);
            if (!ExtractTreeJob(app, s, c, sub, job)) {
                ShowError(s, DirectoryFailedText(ItemName(app, c)));
                return false;
            }
        }
    }
    return true;
}

bool ExtractDirectoryJob(AppState& app, Services& s, std::int32_t d, std::string& folder, Job& job) {
    AppendSeparator(folder);
    if (d == 0) return ExtractTreeJob(app, s, 0, folder, job);
    std::string path = folder + (ValidIndex(app.table, d) ? app.encoding.ToUtf8(app.table.At(d).name) : "");
    return ExtractTreeJob(app, s, d, path, job);
}

// Extracts the items of the given rows into a chosen folder, ending at the first failure.
void ExtractRows(AppState& app, Services& s, const std::vector<std::int32_t>& rows, std::string& folder) {
    Job job{s.progress};
    std::vector<std::int32_t> items;
    items.reserve(rows.size());
    for (std::int32_t row : rows) {
        const std::int32_t i = s.list.RowData(row);
        items.push_back(i);
        if (ValidIndex(app.table, i)) job.total += FileBytes(app.table.At(i));
    }
    for (std::int32_t i : items) {
        if (i == 0) continue;
        if (!ExtractItemJob(app, s, i, folder, job)) {
            ShowError(s, ItemFailedText(ItemName(app, i)));
            return;
        }
    }
    ShowSuccess(s);
}

}  // namespace

void AppendSeparator(std::string& folder, char separator) {
    if (folder.empty() || folder.back() != separator) folder += separator;
}

bool HasPathSeparator(std::string_view text) { return text.find_first_of("\\/") != std::string_view::npos; }

std::string OutputFileName(const NameEncoding& encoding, std::string_view name, std::string_view typeText) {
    std::string out = encoding.ToUtf8(name);
    out += '.';
    out += encoding.ToUtf8(typeText);
    return out;
}

bool IsSafeComponent(std::string_view c, char separator) {
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos ||
        c.find('/') != std::string_view::npos)
        return false;
    if (separator != '\\') return true;
    // Windows: a drive or stream prefix, a name that the path rules shorten to "." or "..", or a device.
    if (c.find_first_of("\\:") != std::string_view::npos) return false;
    if (c.find_first_not_of(". ") == std::string_view::npos) return false;
    return !IsWindowsDeviceName(c);
}

std::string ExtractingText(std::string_view name, std::string_view typeText) {
    std::string t = text::kExtractingPrefix;
    t += name;
    t += '.';
    t += typeText;
    t += text::kExtractingSuffix;
    return t;
}

std::string ItemFailedText(std::string_view name) {
    std::string t = text::kFailedToExtract;
    t += ' ';
    t += name;
    t += text::kItemSuffix;
    return t;
}

std::string DirectoryFailedText(std::string_view name) {
    std::string t = text::kFailedToExtract;
    t += ' ';
    t += name;
    t += text::kDirectorySuffix;
    return t;
}

ExtractTotals CountTree(const ItemTable& table, std::int32_t dirIndex) {
    ExtractTotals totals;
    if (dirIndex != 0 && (!ValidIndex(table, dirIndex) || !table.At(dirIndex).IsDirectory())) return totals;
    std::vector<std::int32_t> pending{dirIndex};
    while (!pending.empty()) {
        const std::int32_t d = pending.back();
        pending.pop_back();
        for (std::int32_t c = table.FirstChild(d); c != 0; c = table.NextSibling(c)) {
            const ItemView item = table.At(c);
            if (item.IsFile()) {
                ++totals.files;
                totals.bytes += FileBytes(item);
            } else if (item.IsDirectory()) {
                pending.push_back(c);
            }
        }
    }
    return totals;
}

bool ExtractItem(AppState& app, Services& s, std::int32_t itemIndex, std::string& folder) {
    Job job{s.progress};
    if (ValidIndex(app.table, itemIndex)) job.total = FileBytes(app.table.At(itemIndex));
    return ExtractItemJob(app, s, itemIndex, folder, job);
}

bool ExtractDirectory(AppState& app, Services& s, std::int32_t dirIndex, std::string& folder) {
    Job job{s.progress, 0, CountTree(app.table, dirIndex).bytes};
    return ExtractDirectoryJob(app, s, dirIndex, folder, job);
}

bool ExtractDirectoryTree(AppState& app, Services& s, std::int32_t dirIndex, std::string& path) {
    Job job{s.progress, 0, CountTree(app.table, dirIndex).bytes};
    return ExtractTreeJob(app, s, dirIndex, path, job);
}

void ExtractSelectedItems(AppState& app, Services& s) {
    const std::vector<std::int32_t> rows = s.list.SelectedRows();
    if (rows.empty()) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    ExtractRows(app, s, rows, folder);
}

void ExtractAllItems(AppState& app, Services& s) {
    if (s.list.RowCount() < 1) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    std::vector<std::int32_t> rows(static_cast<std::size_t>(std::max(0, s.list.RowCount())));
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<std::int32_t>(r);
    ExtractRows(app, s, rows, folder);
}

void ExtractSelectedDirectory(AppState& app, Services& s) {
    if (s.tree.NodeCount() < 1) return;
    const NodeId node = s.tree.SelectedNode();
    if (node == kNoNode) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    Job job{s.progress};
    const std::int32_t d = s.tree.NodeData(node);
    job.total = CountTree(app.table, d).bytes;
    if (ExtractDirectoryJob(app, s, d, folder, job))
        ShowSuccess(s);
    else
        ShowError(s, text::kFailedToExtract);
}

}  // namespace qm
