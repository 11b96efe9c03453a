#include "operations/Extract.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/Texts.h"
#include "operations/DataCopy.h"
#include "operations/VolumeReads.h"
#include "operations/WriterPool.h"

namespace qm {

namespace {

// Progress of one command in data bytes, and why it failed first.
struct Job {
    Job(const AppState& app, ProgressSink* progress, std::int64_t totalBytes = 0)
        : policy(app.extractPolicy), sink(progress), total(totalBytes) {}

    const ExtractPolicy policy;
    ProgressSink* sink = nullptr;
    std::atomic<std::int64_t> done{0};
    std::int64_t total = 0;
    VolumeFiles volumes;
    Failure failure;
    // Made when an output name is first found taken, by whichever thread finds it.
    std::once_flag archiveFilesOnce;
    std::vector<FileId> archiveFiles;

    /// Counts written bytes; tells the sink only when `report` (the thread that owns the services).
    void Add(std::int64_t bytes, bool report) {
        const std::int64_t now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (report && sink) sink->Progress(now, total);
    }
    /// Tells the sink what the writers have written, when that changed, and the observer what they are
    /// done with. On the thread that owns the services.
    void Report() {
        const std::int64_t now = done.load(std::memory_order_relaxed);
        if (sink && now != reported) sink->Progress(now, total);
        reported = now;
        Tell();
    }
    /// Keeps an item's outcome for the observer; any thread. A worker (`report` false) gathers its own
    /// until HandOn(), so that the writers do not take turns at one lock for every file.
    void Done(std::int32_t item, ExtractOutcome outcome, bool report = true) {
        if (!policy.observer) return;
        if (!report) {
            gathered.emplace_back(item, outcome);
            return;
        }
        std::lock_guard lock(doneMutex);
        finished.emplace_back(item, outcome);
        news.store(true, std::memory_order_relaxed);
    }
    /// Hands on the outcomes this worker gathered; on the worker.
    void HandOn() {
        if (gathered.empty()) return;
        std::lock_guard lock(doneMutex);
        finished.insert(finished.end(), gathered.begin(), gathered.end());
        gathered.clear();
        news.store(true, std::memory_order_relaxed);
    }
    /// Tells the observer the outcomes kept so far. On the thread that owns the services.
    void Tell() {
        if (!policy.observer || !news.exchange(false, std::memory_order_acquire)) return;
        std::vector<std::pair<std::int32_t, ExtractOutcome>> now;
        {
            std::lock_guard lock(doneMutex);
            now.swap(finished);
        }
        for (const auto& [item, outcome] : now) policy.observer->Done(item, outcome);
    }
    /// A failure passed over (keepGoing), shown when the writers are done; any thread.
    void Pass(WriterPool::FailedItem item) {
        std::lock_guard lock(doneMutex);
        passed.push_back(std::move(item));
    }
    bool Fail(Failure why) {
        failure = std::move(why);
        return false;
    }
    // Asked between two items: once the user has stopped the job, every level above ends quietly.
    bool Stop() {
        if (!cancelled && CancelRequested(sink)) {
            cancelled = true;
            failure = {Cause::Cancelled};
        }
        return cancelled;
    }
    bool cancelled = false;
    std::int64_t reported = -1;
    // A worker's outcomes not yet handed on (each thread writes for one job at a time).
    static thread_local std::vector<std::pair<std::int32_t, ExtractOutcome>> gathered;
    std::atomic<bool> news{false};  // `finished` holds outcomes the observer was not told of
    std::mutex doneMutex;
    std::vector<std::pair<std::int32_t, ExtractOutcome>> finished;  // not yet told
    std::vector<WriterPool::FailedItem> passed;
};

thread_local std::vector<std::pair<std::int32_t, ExtractOutcome>> Job::gathered;

// The folder a file is written into: one already open, or the chosen one, opened when the first file
// needs it.
struct Target {
    std::string path;
    Directory* dir = nullptr;
    Directory own;

    Directory* Get(Job& job) {
        if (dir) return dir;
        if (!own.OpenChosen(path, false)) {
            job.Fail({Cause::Other, path, own.LastError()});
            return nullptr;
        }
        return dir = &own;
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

void ShowError(const ExtractServices& s, const std::string& message, Job& job) {
    if (job.cancelled) return;  // a stop is no failure
    s.messages.ShowDetailedMessage(message, text::kError, MB_ICONERROR, job.failure.Text());
    job.failure = {};  // the levels above show their own message only
}

// The main file and every volume that an item refers to: no output may replace one of them.
bool IsArchiveFile(const AppState& app, Job& job, const FileId& id) {
    std::call_once(job.archiveFilesOnce, [&] {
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
    });
    return std::find(job.archiveFiles.begin(), job.archiveFiles.end(), id) != job.archiveFiles.end();
}

enum class Plan { Write, Skip, Fail };

// The checks that come before a file's output is made, in this order: the item, its name, its volume and
// the range of its data. Sets the status text as the file's extraction starts.
Plan PlanFile(AppState& app, const ExtractServices& s, std::int32_t i, Job& job, PlannedFile& out) {
    if (job.Stop()) return Plan::Fail;
    if (!ValidIndex(app.table, i)) return Plan::Fail;
    const ItemView item = app.table.At(i);
    if (!item.IsFile()) return Plan::Fail;
    const FileRecord record = item.fileRecord();
    if (record.dataPos == 0 && record.dataSize == 0) return Plan::Skip;
    Failure unusable;
    std::optional<std::string> fileName = ItemComponent(app.encoding, item, kFolderSeparator, &unusable);
    if (!fileName) return job.Fail(std::move(unusable)), Plan::Fail;

    const VolumeFiles::Volume* volume = job.volumes.Get(app.reader, record.volume);
    if (!volume)
        return job.Fail({Cause::Other, NameEncoding().ToUtf8(app.reader.VolumePath(record.volume)),
                         job.volumes.LastError()}),
               Plan::Fail;
    if (s.progress) s.progress->ItemStarted();
    s.status.SetStatusText(ExtractingText(item.name, item.typeText));
    if (job.policy.observer) job.policy.observer->Started(i);
    // A volume that ends before the data does is a failure: nothing short is ever written as the item.
    if (record.dataPos < 0 || record.dataSize < 0 ||
        static_cast<std::int64_t>(record.dataPos) + record.dataSize > volume->size)
        return job.Fail({Cause::VolumeShort}), Plan::Fail;
    out.item = i;
    out.name = std::move(*fileName);
    out.volume = volume;
    out.bytes = FileBytes(item);
    return Plan::Write;
}

// Writes a planned file into `dir`; false with the cause in `why`. Safe on any thread: the services
// are not used; `report` says whether the progress sink may be told. `noDescriptor` (when given) is set
// when the output could not be made for want of a descriptor: nothing was done, it may be tried again.
bool WriteFile(const AppState& app, Job& job, const PlannedFile& f, Directory& dir, ReadAhead& reads, Failure& why,
               bool report, bool* noDescriptor = nullptr) {
    const FileRecord record = app.table.At(f.item).fileRecord();
    if (job.policy.keepExisting && dir.EntryIdentity(f.name)) {
        job.Add(f.bytes, report);
        job.Done(f.item, ExtractOutcome::Kept, report);
        return true;
    }
    Directory::NewFile out;
    if (!dir.CreateFile(f.name, out, [&](const FileId& id) { return IsArchiveFile(app, job, id); })) {
        if (noDescriptor) *noDescriptor = OutOfDescriptors(errno);
        why = {Cause::Other, {}, dir.LastError()};
        return false;
    }
    CopyResult result;
    const auto small = reads.Small(*f.volume, record.dataPos, record.dataSize);
    if (!small.empty()) {
        result = out.Data().WriteAt(0, small) ? CopyResult::Ok : CopyResult::WriteError;
        if (result == CopyResult::Ok) job.Add(record.dataSize, report);
    } else {
        result = CopyData(f.volume->file, record.dataPos, record.dataSize, out.Data(),
                          [&job, report](std::int64_t n) { job.Add(n, report); });
    }
    const int code = errno;
    switch (result) {
        case CopyResult::Ok:
            break;
        case CopyResult::Short:
            why = {Cause::VolumeShort};
            return false;
        case CopyResult::ReadError:
            why = {Cause::VolumeUnreadable, {}, ErrorText(code)};
            return false;
        case CopyResult::WriteError:
            why = {Cause::WriteFailed, {}, out.Data().LastError().empty() ? ErrorText(code) : out.Data().LastError()};
            return false;
    }
    if (!out.Commit()) {
        why = {Cause::Other, {}, out.LastError()};
        return false;
    }
    job.Done(f.item, ExtractOutcome::Written, report);
    return true;
}

// A set of 64-bit name hashes: equal hashes of different names only cost an early wait.
class NameSet {
public:
    /// False when the hash was in the set already.
    bool Insert(std::string_view name) {
        std::uint64_t h = std::hash<std::string_view>{}(name) | 1u;  // 0 marks a free slot
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        std::size_t at = static_cast<std::size_t>(h) & (slots_.size() - 1);
        while (slots_[at] != 0) {
            if (slots_[at] == h) return false;
            at = (at + 1) & (slots_.size() - 1);
        }
        slots_[at] = h;
        ++count_;
        return true;
    }

private:
    void Grow() {
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
        for (std::uint64_t h : old) {
            if (h == 0) continue;
            std::size_t at = static_cast<std::size_t>(h) & (slots_.size() - 1);
            while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = h;
        }
    }
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
};

// The extraction as the writers see it: each file written by WriteFile, the status cleared once a file is
// placed, the progress told while the planning thread waits.
class PoolClient final : public WriterPool::Client {
public:
    PoolClient(const AppState& app, const ExtractServices& s, Job& job) : app_(app), s_(s), job_(job) {}
    WriterPool::Outcome Write(const PlannedFile& file, Directory& dir, ReadAhead& reads, Failure& why,
                              bool caller) override {
        bool noDescriptor = false;
        if (WriteFile(app_, job_, file, dir, reads, why, caller, caller ? nullptr : &noDescriptor))
            return WriterPool::Outcome::Written;
        if (noDescriptor) return WriterPool::Outcome::NoHandle;
        if (!job_.policy.keepGoing) return WriterPool::Outcome::Failed;
        job_.Pass({file.item, false, std::move(why)});
        return WriterPool::Outcome::Written;
    }
    void RunWritten() override { job_.HandOn(); }
    void Placed() override {
        s_.status.SetStatusText("");
        job_.Tell();
    }
    void Report() override { job_.Report(); }

private:
    const AppState& app_;
    const ExtractServices& s_;
    Job& job_;
};

// Plans the children of d into `dir` in table order: folders are made here, files handed to the writers
// as d's (the handle of every sibling folder is the same local object, so the pool is told the folder).
// False at the first failure, which the writers hold.
bool PlanTree(AppState& app, const ExtractServices& s, std::int32_t d, Directory& dir, Job& job, WriterPool& writers) {
    NameSet names;  // this folder's outputs so far: a name that comes again waits for the ones before
    for (std::int32_t c = app.table.FirstChild(d); c != 0; c = app.table.NextSibling(c)) {
        const ItemView item = app.table.At(c);
        if (item.IsFile()) {
            PlannedFile file;
            const Plan plan = PlanFile(app, s, c, job, file);
            if (plan == Plan::Skip) {
                job.Done(c, ExtractOutcome::Nothing);
                continue;
            }
            if (plan == Plan::Fail) {
                if (job.policy.keepGoing && !job.cancelled) {
                    job.Pass({c, false, std::exchange(job.failure, {})});
                    continue;
                }
                writers.PlanFailed(c, false, std::exchange(job.failure, {}));
                return false;
            }
            const bool again = writers.Parallel() && !names.Insert(file.name);
            if (!(again ? writers.WriteNow(dir, std::move(file)) : writers.Add(dir, d, std::move(file)))) return false;
        } else if (item.IsDirectory()) {
            Failure unusable;
            const std::optional<std::string> component = ItemComponent(app.encoding, item, kFolderSeparator, &unusable);
            if (!component) {
                if (job.policy.keepGoing) {
                    job.Pass({c, true, std::move(unusable)});
                    continue;
                }
                writers.PlanFailed(c, true, std::move(unusable));
                return false;
            }
            if (!writers.Break()) return false;
            if (writers.Parallel() && !names.Insert(*component) && !writers.Drain()) return false;
            Directory sub;
            bool opened = sub.OpenChild(dir, *component);
            // Out of descriptors: the writers' handles are let go (their files written) and it is tried again.
            if (!opened && OutOfDescriptors(errno) && writers.ReleaseHandles()) opened = sub.OpenChild(dir, *component);
            if (!opened) {
                if (job.policy.keepGoing) {
                    job.Pass({c, true, {Cause::Other, {}, sub.LastError()}});
                    continue;
                }
                writers.PlanFailed(c, true, {Cause::Other, {}, sub.LastError()});
                return false;
            }
            if (!PlanTree(app, s, c, sub, job, writers)) return false;
        }
    }
    return writers.Break();
}

// Before the failure's box: a file that failed on a worker is shown again, the plan having set the status
// of later files since.
void ShowFailingFile(const AppState& app, const ExtractServices& s, const WriterPool::FailedItem& f) {
    if (!f.onWorker || !ValidIndex(app.table, f.item)) return;
    const ItemView item = app.table.At(f.item);
    s.status.SetStatusText(ExtractingText(item.name, item.typeText));
}

// The messages of a failed tree extraction below `top`: the failing item's or directory's with its cause,
// then one for each directory above it up to `top`, as each level gives up.
void ShowTreeFailure(const AppState& app, const ExtractServices& s, const WriterPool::FailedItem& f, std::int32_t top,
                     const Job& job) {
    if (job.cancelled) return;  // a stop is no failure
    ShowFailingFile(app, s, f);
    const std::string name = ItemName(app, f.item);
    s.messages.ShowDetailedMessage(f.directory ? DirectoryFailedText(name) : ItemFailedText(name), text::kError,
                                   MB_ICONERROR, f.why.Text());
    std::int32_t p = ValidIndex(app.table, f.item) ? app.table.At(f.item).parent : 0;
    for (std::int32_t levels = 0; p != top && ValidIndex(app.table, p) && levels < app.table.Count(); ++levels) {
        s.messages.ShowDetailedMessage(DirectoryFailedText(ItemName(app, p)), text::kError, MB_ICONERROR, "");
        p = app.table.At(p).parent;
    }
}

// The failures passed over, in table order, each with its message; true when there were none.
bool ShowPassed(const AppState& app, const ExtractServices& s, Job& job) {
    job.Tell();
    std::vector<WriterPool::FailedItem> passed;
    {
        std::lock_guard lock(job.doneMutex);
        passed.swap(job.passed);
    }
    std::sort(passed.begin(), passed.end(), [](const auto& a, const auto& b) { return a.item < b.item; });
    for (const WriterPool::FailedItem& f : passed) {
        const std::string name = ItemName(app, f.item);
        s.messages.ShowDetailedMessage(f.directory ? DirectoryFailedText(name) : ItemFailedText(name), text::kError,
                                       MB_ICONERROR, f.why.Text());
        if (job.policy.observer) job.policy.observer->Done(f.item, ExtractOutcome::Failed);
    }
    return passed.empty();
}

// Extracts d's children into `dir`; shows the item or directory messages of the first failure, or of
// every failure passed over.
bool ExtractTreeJob(AppState& app, const ExtractServices& s, std::int32_t d, Directory& dir, Job& job) {
    PoolClient client(app, s, job);
    WriterPool writers(client, app.extractWorkers);
    (void)PlanTree(app, s, d, dir, job, writers);
    const std::optional<WriterPool::FailedItem> failure = writers.Finish();
    const bool none = ShowPassed(app, s, job);
    if (!failure) return none;
    ShowTreeFailure(app, s, *failure, d, job);
    job.failure = job.cancelled ? Failure{Cause::Cancelled} : Failure{};
    return false;
}

bool ExtractItemJob(AppState& app, const ExtractServices& s, std::int32_t i, Target& target, Job& job) {
    PlannedFile file;
    const Plan plan = PlanFile(app, s, i, job, file);
    if (plan == Plan::Skip) {
        job.Done(i, ExtractOutcome::Nothing);
        job.Tell();
    }
    if (plan != Plan::Write) return plan == Plan::Skip;
    Directory* dir = target.Get(job);
    if (!dir) return false;
    ReadAhead reads;
    Failure why;
    if (!WriteFile(app, job, file, *dir, reads, why, true)) return job.Fail(std::move(why));
    s.status.SetStatusText("");
    job.Tell();
    return true;
}

// A directory item that a tree extraction may start from: the root, or a directory with a usable name.
// Otherwise nullopt, the job failing with the rule that refused the name.
std::optional<std::string> TreeComponent(const AppState& app, std::int32_t d, Job& job) {
    if (d == 0) return std::string();
    if (!ValidIndex(app.table, d) || !app.table.At(d).IsDirectory()) return std::nullopt;
    Failure unusable;
    std::optional<std::string> component = ItemComponent(app.encoding, app.table.At(d), kFolderSeparator, &unusable);
    if (!component) job.Fail(std::move(unusable));
    return component;
}

// Makes `path` (links in it followed: it is the folder given) and extracts d's children into it.
bool ExtractTreeInto(AppState& app, const ExtractServices& s, std::int32_t d, std::string& path, Job& job) {
    if (!TreeComponent(app, d, job)) return false;
    AppendSeparator(path);
    Directory dir;
    if (!dir.OpenChosen(path, true)) return job.Fail({Cause::Other, path, dir.LastError()});
    return ExtractTreeJob(app, s, d, dir, job);
}

bool ExtractDirectoryJob(AppState& app, const ExtractServices& s, std::int32_t d, std::string& folder, Job& job) {
    AppendSeparator(folder);
    if (d == 0) return ExtractTreeInto(app, s, 0, folder, job);
    const std::optional<std::string> component = TreeComponent(app, d, job);
    if (!component) return false;
    Directory chosen;
    if (!chosen.OpenChosen(folder, true)) return job.Fail({Cause::Other, folder, chosen.LastError()});
    Directory dir;
    if (!dir.OpenChild(chosen, *component)) return job.Fail({Cause::Other, {}, dir.LastError()});
    return ExtractTreeJob(app, s, d, dir, job);
}

// Opens folder + the names of item i's parent directories below it, making what is missing.
bool OpenParents(const AppState& app, std::int32_t i, std::string& folder, Directory& dir, Job& job) {
    AppendSeparator(folder);
    if (!dir.OpenChosen(folder, true)) return job.Fail({Cause::Other, folder, dir.LastError()});
    std::vector<std::int32_t> parents;  // nearest first; a parent always stands before its child
    for (std::int32_t p = app.table.At(i).parent; ValidIndex(app.table, p) && p < i; p = app.table.At(p).parent)
        parents.push_back(p);
    for (auto p = parents.rbegin(); p != parents.rend(); ++p) {
        const ItemView parent = app.table.At(*p);
        if (parent.name.empty()) continue;  // an empty name adds no component
        Failure unusable;
        const std::optional<std::string> component = ItemComponent(app.encoding, parent, kFolderSeparator, &unusable);
        if (!component) return job.Fail(std::move(unusable));
        Directory child;
        if (!child.OpenChild(dir, *component)) return job.Fail({Cause::Other, {}, child.LastError()});
        dir = std::move(child);
    }
    return true;
}

bool ExtractKeepingPathJob(AppState& app, const ExtractServices& s, std::int32_t i, std::string& folder, Job& job) {
    Directory parent;
    if (!OpenParents(app, i, folder, parent, job)) return false;
    const ItemView item = app.table.At(i);
    if (item.IsFile()) {
        Target target{folder, &parent, {}};
        return ExtractItemJob(app, s, i, target, job);
    }
    if (!item.IsDirectory()) return false;
    if (item.name.empty()) return ExtractTreeJob(app, s, i, parent, job);
    Failure unusable;
    const std::optional<std::string> component = ItemComponent(app.encoding, item, kFolderSeparator, &unusable);
    if (!component) return job.Fail(std::move(unusable));
    Directory dir;
    if (!dir.OpenChild(parent, *component)) return job.Fail({Cause::Other, {}, dir.LastError()});
    return ExtractTreeJob(app, s, i, dir, job);
}

// Extracts the items of the given rows into a chosen folder, ending at the first failure.
void ExtractRows(AppState& app, const ExtractServices& s, const std::vector<std::int32_t>& rows, std::string& folder) {
    Job job{app, s.progress};
    std::vector<std::int32_t> items;
    items.reserve(rows.size());
    for (std::int32_t row : rows) {
        const std::int32_t i = s.list.RowData(row);
        items.push_back(i);
        if (ValidIndex(app.table, i)) job.total += FileBytes(app.table.At(i));
    }
    AppendSeparator(folder);
    Target target{folder, nullptr, {}};
    PoolClient client(app, s, job);
    WriterPool writers(client, app.extractWorkers);
    NameSet names;
    std::int64_t files = 0;
    for (std::int32_t i : items) {
        if (i == 0) continue;
        PlannedFile file;
        const Plan plan = PlanFile(app, s, i, job, file);
        if (plan == Plan::Skip) continue;
        ++files;
        Directory* dir = plan == Plan::Write ? target.Get(job) : nullptr;
        if (!dir) {
            writers.PlanFailed(i, false, std::exchange(job.failure, {}));
            break;
        }
        const bool again = writers.Parallel() && !names.Insert(file.name);
        // Every row lands in the one chosen folder, which no directory item names.
        if (!(again ? writers.WriteNow(*dir, std::move(file)) : writers.Add(*dir, -1, std::move(file)))) break;
    }
    const std::optional<WriterPool::FailedItem> failure = writers.Finish();
    job.Tell();
    if (failure) {
        if (job.cancelled) return;  // a stop is no failure
        ShowFailingFile(app, s, *failure);
        s.messages.ShowDetailedMessage(ItemFailedText(ItemName(app, failure->item)), text::kError, MB_ICONERROR,
                                       failure->why.Text());
        return;
    }
    ShowExtracted(app, s.messages, files);
}

}  // namespace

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

std::string DamagedExtractionText(std::int64_t files) {
    return text::kDamagedExtractionPrefix + std::to_string(files) + (files == 1 ? " file" : " files") +
           text::kDamagedExtractionSuffix;
}

void ShowExtracted(const AppState& app, MessageBoxService& messages, std::int64_t files) {
    if (!app.walk.Damaged())
        messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    else
        messages.ShowMessage(DamagedExtractionText(files), text::kError, MB_ICONERROR);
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

bool ExtractItem(AppState& app, const ExtractServices& s, std::int32_t itemIndex, std::string& folder,
                 Failure* failure) {
    Job job{app, s.progress};
    if (ValidIndex(app.table, itemIndex)) job.total = FileBytes(app.table.At(itemIndex));
    AppendSeparator(folder);
    Target target{folder, nullptr, {}};
    const bool ok = ExtractItemJob(app, s, itemIndex, target, job);
    if (failure) *failure = std::move(job.failure);
    return ok;
}

bool ExtractDirectory(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& folder,
                      Failure* failure) {
    Job job{app, s.progress, CountTree(app.table, dirIndex).bytes};
    const bool ok = ExtractDirectoryJob(app, s, dirIndex, folder, job);
    if (failure) *failure = std::move(job.failure);
    return ok;
}

bool ExtractKeepingPath(AppState& app, const ExtractServices& s, std::int32_t itemIndex, std::string& folder,
                        Failure* failure) {
    Job job{app, s.progress};
    bool ok = false;
    if (ValidIndex(app.table, itemIndex)) {
        const ItemView item = app.table.At(itemIndex);
        job.total = item.IsFile() ? FileBytes(item) : CountTree(app.table, itemIndex).bytes;
        ok = ExtractKeepingPathJob(app, s, itemIndex, folder, job);
    }
    if (failure) *failure = std::move(job.failure);
    return ok;
}

bool ExtractDirectoryTree(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& path) {
    Job job{app, s.progress, CountTree(app.table, dirIndex).bytes};
    return ExtractTreeInto(app, s, dirIndex, path, job);
}

void ExtractSelectedItems(AppState& app, const ExtractServices& s) {
    const std::vector<std::int32_t> rows = s.list.SelectedRows();
    if (rows.empty()) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    ExtractRows(app, s, rows, folder);
}

void ExtractAllItems(AppState& app, const ExtractServices& s) {
    if (s.list.RowCount() < 1) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    std::vector<std::int32_t> rows(static_cast<std::size_t>(std::max(0, s.list.RowCount())));
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<std::int32_t>(r);
    ExtractRows(app, s, rows, folder);
}

void ExtractSelectedDirectory(AppState& app, const ExtractServices& s) {
    if (s.tree.NodeCount() < 1) return;
    const NodeId node = s.tree.SelectedNode();
    if (node == kNoNode) return;
    std::string folder = s.dialogs.BrowseForFolder(text::kSaveTo);
    if (folder.empty()) return;
    Job job{app, s.progress};
    const std::int32_t d = s.tree.NodeData(node);
    job.total = CountTree(app.table, d).bytes;
    if (ExtractDirectoryJob(app, s, d, folder, job))
        ShowExtracted(app, s.messages, CountTree(app.table, d).files);
    else
        ShowError(s, text::kFailedToExtract, job);
}

}  // namespace qm
