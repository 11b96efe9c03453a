#include "operations/Extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <cctype>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "archive/Texts.h"
#include "operations/DataCopy.h"

namespace qm {

namespace {

// The volumes one command reads, each opened once, each with a read-ahead window: small files, which
// mostly lie side by side in a volume, are served from one large read instead of a read each. A window
// that served a single file makes the next read of that volume just the file's own bytes.
class Volumes {
public:
    struct Volume {
        File file;
        std::int64_t size = -1;
        std::vector<std::uint8_t> window;
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::int64_t served = 0;
        bool readAhead = true;
    };
    static constexpr std::int64_t kWindow = 256 * 1024;
    static constexpr std::int64_t kSmall = 64 * 1024;
    static constexpr std::size_t kMaxOpen = 16;

    Volume* Get(const ArchiveReader& reader, std::int32_t n) {
        for (auto& [k, v] : open_)
            if (k == n) return v.get();
        if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
        auto v = std::make_unique<Volume>();
        if (!v->file.Open(reader.VolumePath(n), File::Mode::Read)) {
            error_ = v->file.LastError();
            return nullptr;
        }
        v->size = v->file.Size();
        open_.emplace_back(n, std::move(v));
        return open_.back().second.get();
    }
    /// The data from the volume's window, read when the window does not hold it; empty for big data or
    /// a short read (the caller's copy then reports it).
    static std::span<const std::uint8_t> Small(Volume& v, std::int64_t pos, std::int64_t size) {
        if (size > kSmall) return {};
        if (pos < v.start || pos + size > v.start + v.length) {
            if (v.length > 0) v.readAhead = v.served > 1;
            const std::int64_t want = v.readAhead ? std::min(kWindow, std::max(size, v.size - pos)) : size;
            v.window.resize(static_cast<std::size_t>(kWindow));
            v.length = 0;
            v.served = 0;
            const std::int64_t got = v.file.ReadAt(pos, std::span(v.window.data(), static_cast<std::size_t>(want)));
            if (got < size) return {};
            v.start = pos;
            v.length = got;
        }
        ++v.served;
        return std::span<const std::uint8_t>(v.window.data() + (pos - v.start), static_cast<std::size_t>(size));
    }

    const std::string& LastError() const { return error_; }

private:
    std::vector<std::pair<std::int32_t, std::unique_ptr<Volume>>> open_;
    std::string error_;
};

// Progress of one command in data bytes, and the cause of its first failure.
struct Job {
    explicit Job(ProgressSink* progress, std::int64_t totalBytes = 0) : sink(progress), total(totalBytes) {}

    ProgressSink* sink = nullptr;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::shared_ptr<Volumes> volumes = std::make_shared<Volumes>();
    std::string cause;
    std::optional<std::vector<FileId>> archiveFiles;  // made when an output name is first found taken

    void Add(std::int64_t bytes) {
        done += bytes;
        if (sink) sink->Progress(done, total);
    }
    bool Fail(std::string why) {
        cause = std::move(why);
        return false;
    }
    // Asked between two items: once the user has stopped the job, every level above ends quietly.
    bool Stop() {
        if (!cancelled && CancelRequested(sink)) {
            cancelled = true;
            cause = text::kCancelled;
        }
        return cancelled;
    }
    bool cancelled = false;
};

// The folder a file is written into: one already open, or the chosen one, opened when the first file
// needs it.
struct Target {
    std::string path;
    Directory* dir = nullptr;
    Directory own;

    Directory* Get(Job& job) {
        if (dir) return dir;
        if (!own.OpenChosen(path, false)) {
            job.Fail(path + ": " + own.LastError());
            return nullptr;
        }
        return dir = &own;
    }
};

constexpr const char* kUnusableName = "The name cannot be a file name in the folder";
constexpr const char* kVolumeShort = "The volume ends before the item's data does";

bool ValidIndex(const ItemTable& table, std::int32_t i) { return i >= 1 && i <= table.Count(); }

// Texts for the services stay 8-bit like every other name they show; file names are converted.
std::string ItemName(const AppState& app, std::int32_t i) {
    return ValidIndex(app.table, i) ? std::string(app.table.At(i).name) : std::string();
}

std::int64_t FileBytes(const ItemView& item) {
    return item.IsFile() && item.fileRecord().dataSize > 0 ? item.fileRecord().dataSize : 0;
}

void ShowError(Services& s, const std::string& message, Job& job) {
    if (job.cancelled) return;  // a stop is no failure
    s.messages.ShowDetailedMessage(message, text::kError, MB_ICONERROR, job.cause);
    job.cause.clear();  // the levels above show their own message only
}

void ShowSuccess(Services& s) { s.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION); }

bool IsWindowsDeviceName(std::string_view c) {
    // The stem before the first "." decides: "nul.txt" is the device NUL.
    std::string stem(c.substr(0, c.find('.')));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    for (char& ch : stem) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto name : kFixed)
        if (stem == name) return true;
    if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
    // A digit, or a superscript one, two or three (UTF-8), which Windows takes as the same port.
    const std::string_view n = std::string_view(stem).substr(3);
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

// The main file and every volume that an item refers to: no output may replace one of them.
bool IsArchiveFile(const AppState& app, Job& job, const FileId& id) {
    if (!job.archiveFiles) {
        std::vector<FileId> ids;
        if (auto main = app.reader.MainFile().Identity()) ids.push_back(*main);
        std::vector<std::int32_t> volumes;
        for (std::int32_t i = 1; i <= app.table.Count(); ++i) {
            const ItemView item = app.table.At(i);
            if (item.IsFile()) volumes.push_back(item.fileRecord().volume);
        }
        std::sort(volumes.begin(), volumes.end());
        volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
        for (std::int32_t v : volumes)
            if (auto vid = IdentityOf(app.reader.VolumePath(v))) ids.push_back(*vid);
        job.archiveFiles = std::move(ids);
    }
    return std::find(job.archiveFiles->begin(), job.archiveFiles->end(), id) != job.archiveFiles->end();
}

bool ExtractItemJob(AppState& app, Services& s, std::int32_t i, Target& target, Job& job) {
    if (job.Stop()) return false;
    if (!ValidIndex(app.table, i)) return false;
    const ItemView item = app.table.At(i);
    if (!item.IsFile()) return false;
    const FileRecord record = item.fileRecord();
    if (record.dataPos == 0 && record.dataSize == 0) return true;
    const std::optional<std::string> fileName = ItemComponent(app.encoding, item);
    if (!fileName) return job.Fail(kUnusableName);

    const std::string volumePath = app.reader.VolumePath(record.volume);
    Volumes::Volume* volume = job.volumes->Get(app.reader, record.volume);
    if (!volume) return job.Fail(NameEncoding().ToUtf8(volumePath) + ": " + job.volumes->LastError());
    s.status.SetStatusText(ExtractingText(item.name, item.typeText));
    // A volume that ends before the data does is a failure: nothing short is ever written as the item.
    if (record.dataPos < 0 || record.dataSize < 0 ||
        static_cast<std::int64_t>(record.dataPos) + record.dataSize > volume->size)
        return job.Fail(kVolumeShort);

    Directory* dir = target.Get(job);
    if (!dir) return false;
    Directory::NewFile out;
    if (!dir->CreateFile(*fileName, out, [&](const FileId& id) { return IsArchiveFile(app, job, id); }))
        return job.Fail(dir->LastError());
    CopyResult result;
    const auto small = Volumes::Small(*volume, record.dataPos, record.dataSize);
    if (!small.empty()) {
        result = out.Data().WriteAt(0, small) ? CopyResult::Ok : CopyResult::WriteError;
        if (result == CopyResult::Ok) job.Add(record.dataSize);
    } else {
        result = CopyData(volume->file, record.dataPos, record.dataSize, out.Data(),
                          [&job](std::int64_t n) { job.Add(n); });
    }
    const int code = errno;
    switch (result) {
        case CopyResult::Ok:
            break;
        case CopyResult::Short:
            return job.Fail(kVolumeShort);
        case CopyResult::ReadError:
            return job.Fail("Cannot read the volume: " + ErrorText(code));
        case CopyResult::WriteError:
            return job.Fail(out.Data().LastError().empty() ? ErrorText(code) : out.Data().LastError());
    }
    if (!out.Commit()) return job.Fail(out.LastError());
    s.status.SetStatusText("");
    return true;
}

bool ExtractTreeJob(AppState& app, Services& s, std::int32_t d, Directory& dir, Job& job) {
    for (std::int32_t c = app.table.FirstChild(d); c != 0; c = app.table.NextSibling(c)) {
        const ItemView item = app.table.At(c);
        if (item.IsFile()) {
            Target here{{}, &dir, {}};
            if (!ExtractItemJob(app, s, c, here, job)) {
                ShowError(s, ItemFailedText(ItemName(app, c)), job);
                return false;
            }
        } else if (item.IsDirectory()) {
            const std::optional<std::string> component = ItemComponent(app.encoding, item);
            Directory sub;
            bool ok = component ? sub.OpenChild(dir, *component) : job.Fail(kUnusableName);
            if (component && !ok) job.Fail(sub.LastError());
            ok = ok && ExtractTreeJob(app, s, c, sub, job);
            if (!ok) {
                ShowError(s, DirectoryFailedText(ItemName(app, c)), job);
                return false;
            }
        }
    }
    return true;
}

// A directory item that a tree extraction may start from: the root, or a directory with a usable name.
std::optional<std::string> TreeComponent(const AppState& app, std::int32_t d) {
    if (d == 0) return std::string();
    if (!ValidIndex(app.table, d) || !app.table.At(d).IsDirectory()) return std::nullopt;
    return ItemComponent(app.encoding, app.table.At(d));
}

// Makes `path` (links in it followed: it is the folder given) and extracts d's children into it.
bool ExtractTreeInto(AppState& app, Services& s, std::int32_t d, std::string& path, Job& job) {
    if (!TreeComponent(app, d)) return false;
    AppendSeparator(path);
    Directory dir;
    if (!dir.OpenChosen(path, true)) return job.Fail(path + ": " + dir.LastError());
    return ExtractTreeJob(app, s, d, dir, job);
}

bool ExtractDirectoryJob(AppState& app, Services& s, std::int32_t d, std::string& folder, Job& job) {
    AppendSeparator(folder);
    if (d == 0) return ExtractTreeInto(app, s, 0, folder, job);
    const std::optional<std::string> component = TreeComponent(app, d);
    if (!component) return false;
    Directory chosen;
    if (!chosen.OpenChosen(folder, true)) return job.Fail(folder + ": " + chosen.LastError());
    Directory dir;
    if (!dir.OpenChild(chosen, *component)) return job.Fail(dir.LastError());
    return ExtractTreeJob(app, s, d, dir, job);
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
    AppendSeparator(folder);
    Target target{folder, nullptr, {}};
    for (std::int32_t i : items) {
        if (i == 0) continue;
        if (!ExtractItemJob(app, s, i, target, job)) {
            ShowError(s, ItemFailedText(ItemName(app, i)), job);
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
    if (typeText.empty()) return out;  // the bare name, as the list shows it
    out += '.';
    out += encoding.ToUtf8(typeText);
    return out;
}

std::optional<std::string> ItemComponent(const NameEncoding& encoding, const ItemView& item, char separator) {
    if (HasPathSeparator(item.name) || (item.IsFile() && HasPathSeparator(item.typeText))) return std::nullopt;
    std::string component =
        item.IsFile() ? OutputFileName(encoding, item.name, item.typeText) : encoding.ToUtf8(item.name);
    if (!IsSafeComponent(component, separator)) return std::nullopt;
    return component;
}

bool IsSafeComponent(std::string_view c, char separator) {
    if (c.empty() || c == "." || c == ".." || c.find('\0') != std::string_view::npos ||
        c.find('/') != std::string_view::npos)
        return false;
    if (separator != '\\') return true;
    // Windows: a drive or stream prefix, a name that the path rules shorten (trailing dots and blanks are
    // dropped, so "x." would be written as "x"), or a device.
    if (c.find_first_of("\\:") != std::string_view::npos) return false;
    if (c.back() == '.' || c.back() == ' ') return false;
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

bool ExtractItem(AppState& app, Services& s, std::int32_t itemIndex, std::string& folder, std::string* cause) {
    Job job{s.progress};
    if (ValidIndex(app.table, itemIndex)) job.total = FileBytes(app.table.At(itemIndex));
    AppendSeparator(folder);
    Target target{folder, nullptr, {}};
    const bool ok = ExtractItemJob(app, s, itemIndex, target, job);
    if (cause) *cause = std::move(job.cause);
    return ok;
}

bool ExtractDirectory(AppState& app, Services& s, std::int32_t dirIndex, std::string& folder, std::string* cause) {
    Job job{s.progress, CountTree(app.table, dirIndex).bytes};
    const bool ok = ExtractDirectoryJob(app, s, dirIndex, folder, job);
    if (cause) *cause = std::move(job.cause);
    return ok;
}

bool ExtractDirectoryTree(AppState& app, Services& s, std::int32_t dirIndex, std::string& path) {
    Job job{s.progress, CountTree(app.table, dirIndex).bytes};
    return ExtractTreeInto(app, s, dirIndex, path, job);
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
        ShowError(s, text::kFailedToExtract, job);
}

}  // namespace qm
