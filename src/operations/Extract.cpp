#include "operations/Extract.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/Texts.h"
#include "operations/DataCopy.h"

namespace qm {

namespace {

// The volumes one command reads, each opened once and held open until the command ends, so that every
// worker reads through the same handles.
class VolumeFiles {
public:
    struct Volume {
        File file;
        std::int64_t size = -1;
    };

    /// Opens volume n on first use. Called from the planning thread only.
    const Volume* Get(const ArchiveReader& reader, std::int32_t n) {
        if (last_ && lastNumber_ == n) return last_;
        auto found = open_.find(n);
        if (found == open_.end()) {
            auto v = std::make_unique<Volume>();
            if (!v->file.Open(reader.VolumePath(n), File::Mode::Read)) {
                error_ = v->file.LastError();
                return nullptr;
            }
            v->size = v->file.Size();
            found = open_.emplace(n, std::move(v)).first;
        }
        lastNumber_ = n;
        return last_ = found->second.get();
    }
    const std::string& LastError() const { return error_; }

private:
    std::unordered_map<std::int32_t, std::unique_ptr<Volume>> open_;
    const Volume* last_ = nullptr;
    std::int32_t lastNumber_ = 0;
    std::string error_;
};

// One thread's read-ahead windows over the volumes: small files, which mostly lie side by side in a
// volume, are served from one large read instead of a read each. A window that served a single file makes
// the next read of that volume just the file's own bytes.
class ReadAhead {
public:
    static constexpr std::int64_t kWindow = 256 * 1024;
    static constexpr std::int64_t kSmall = 64 * 1024;
    static constexpr std::size_t kMaxWindows = 4;

    /// The data from the volume's window, read when the window does not hold it; empty for big data or
    /// a short read (the caller's copy then reports it).
    std::span<const std::uint8_t> Small(const VolumeFiles::Volume& volume, std::int64_t pos, std::int64_t size) {
        if (size > kSmall) return {};
        Window& w = WindowOf(volume);
        if (pos < w.start || pos + size > w.start + w.length) {
            if (w.length > 0) w.readAhead = w.served > 1;
            const std::int64_t want = w.readAhead ? std::min(kWindow, std::max(size, volume.size - pos)) : size;
            w.bytes.resize(static_cast<std::size_t>(kWindow));
            w.length = 0;
            w.served = 0;
            const std::int64_t got = volume.file.ReadAt(pos, std::span(w.bytes.data(), static_cast<std::size_t>(want)));
            if (got < size) return {};
            w.start = pos;
            w.length = got;
        }
        ++w.served;
        return std::span<const std::uint8_t>(w.bytes.data() + (pos - w.start), static_cast<std::size_t>(size));
    }

private:
    struct Window {
        const VolumeFiles::Volume* volume = nullptr;
        std::vector<std::uint8_t> bytes;
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::int64_t served = 0;
        bool readAhead = true;
    };
    Window& WindowOf(const VolumeFiles::Volume& volume) {
        for (auto& w : windows_)
            if (w.volume == &volume) return w;
        if (windows_.size() >= kMaxWindows) windows_.erase(windows_.begin());
        windows_.push_back(Window{&volume, {}, 0, 0, 0, true});
        return windows_.back();
    }
    std::vector<Window> windows_;
};

// Progress of one command in data bytes, and the cause of its first failure.
struct Job {
    explicit Job(ProgressSink* progress, std::int64_t totalBytes = 0) : sink(progress), total(totalBytes) {}

    ProgressSink* sink = nullptr;
    std::atomic<std::int64_t> done{0};
    std::int64_t total = 0;
    VolumeFiles volumes;
    std::string cause;
    // Made when an output name is first found taken, by whichever thread finds it.
    std::once_flag archiveFilesOnce;
    std::vector<FileId> archiveFiles;

    /// Counts written bytes; tells the sink only when `report` (the thread that owns the services).
    void Add(std::int64_t bytes, bool report) {
        const std::int64_t now = done.fetch_add(bytes, std::memory_order_relaxed) + bytes;
        if (report && sink) sink->Progress(now, total);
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

void ShowError(const ExtractServices& s, const std::string& message, Job& job) {
    if (job.cancelled) return;  // a stop is no failure
    s.messages.ShowDetailedMessage(message, text::kError, MB_ICONERROR, job.cause);
    job.cause.clear();  // the levels above show their own message only
}

void ShowSuccess(const ExtractServices& s) {
    s.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
}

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

// A file item that passed the plan: what its writer needs.
struct PlannedFile {
    std::int32_t item = 0;
    std::string name;
    const VolumeFiles::Volume* volume = nullptr;
};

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
    std::optional<std::string> fileName = ItemComponent(app.encoding, item);
    if (!fileName) return job.Fail(kUnusableName), Plan::Fail;

    const VolumeFiles::Volume* volume = job.volumes.Get(app.reader, record.volume);
    if (!volume)
        return job.Fail(NameEncoding().ToUtf8(app.reader.VolumePath(record.volume)) + ": " + job.volumes.LastError()),
               Plan::Fail;
    s.status.SetStatusText(ExtractingText(item.name, item.typeText));
    // A volume that ends before the data does is a failure: nothing short is ever written as the item.
    if (record.dataPos < 0 || record.dataSize < 0 ||
        static_cast<std::int64_t>(record.dataPos) + record.dataSize > volume->size)
        return job.Fail(kVolumeShort), Plan::Fail;
    out.item = i;
    out.name = std::move(*fileName);
    out.volume = volume;
    return Plan::Write;
}

// Writes a planned file into `dir`; false with the cause in `cause`. Safe on any thread: the services
// are not used; `report` says whether the progress sink may be told.
bool WriteFile(const AppState& app, Job& job, const PlannedFile& f, Directory& dir, ReadAhead& reads,
               std::string& cause, bool report) {
    const FileRecord record = app.table.At(f.item).fileRecord();
    Directory::NewFile out;
    if (!dir.CreateFile(f.name, out, [&](const FileId& id) { return IsArchiveFile(app, job, id); })) {
        cause = dir.LastError();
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
            cause = kVolumeShort;
            return false;
        case CopyResult::ReadError:
            cause = "Cannot read the volume: " + ErrorText(code);
            return false;
        case CopyResult::WriteError:
            cause = out.Data().LastError().empty() ? ErrorText(code) : out.Data().LastError();
            return false;
    }
    if (!out.Commit()) {
        cause = out.LastError();
        return false;
    }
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

int DefaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// The writing half of an extraction. The planning thread (the caller, which owns the services) hands it
// the planned files of each folder in table order; workers write them, each taking a run of one folder's
// files at a time. With one worker every file is written at once on the calling thread, so the order is
// exactly the table's. The first failure in table order is the one reported: every run before it is
// written whole, and no run after it is started.
class Writers {
public:
    struct Failure {
        std::int32_t item = 0;
        bool directory = false;
        std::string cause;
        bool written = false;  // failed on a worker, after later files were planned
    };

    Writers(const AppState& app, const ExtractServices& s, Job& job, int workers)
        : app_(app), s_(s), job_(job), workers_(workers > 0 ? workers : DefaultWorkers()) {}
    ~Writers() { Finish(); }
    Writers(const Writers&) = delete;
    Writers& operator=(const Writers&) = delete;

    bool Parallel() const { return workers_ > 1; }

    /// Queues (or, with one worker, writes) a planned file of folder `dir`. False when the extraction
    /// stops: this file or one before it failed.
    bool Add(Directory& dir, PlannedFile&& file) {
        if (!Parallel()) {
            std::string cause;
            if (!WriteFile(app_, job_, file, dir, reads_, cause, true))
                return Failed(next_, file.item, std::move(cause));
            s_.status.SetStatusText("");
            return true;
        }
        if (&dir != runDir_ || run_.files.size() >= kRunFiles || run_.bytes >= kRunBytes) {
            if (!Publish()) return false;
            if (&dir != lastDir_) ++folder_;
            runDir_ = lastDir_ = &dir;
            run_.folder = folder_;
            if (!run_.dir.OpenSame(dir)) return Failed(next_, file.item, run_.dir.LastError());
        }
        run_.bytes += FileBytes(app_.table.At(file.item));
        run_.files.push_back(std::move(file));
        s_.status.SetStatusText("");
        return !failed_.load(std::memory_order_relaxed);
    }

    /// Ends the current run of one folder's files (the plan leaves the folder).
    bool Break() { return Parallel() ? Publish() : !failed_.load(); }

    /// Lets every queued file be written before the next is planned: two outputs with one name in one
    /// folder are made in table order.
    bool Drain() {
        if (!Parallel()) return true;
        if (!Publish()) return false;
        Wait([this] { return queue_.empty() && busy_ == 0; });
        return !failed_.load();
    }

    /// Writes a file on the calling thread once everything queued is written: for an output name that
    /// came before in its folder, so that it lands, or fails, as it would in table order.
    bool WriteNow(Directory& dir, PlannedFile&& file) {
        if (!Drain()) return false;
        std::string cause;
        if (!WriteFile(app_, job_, file, dir, reads_, cause, true)) return Failed(next_++, file.item, std::move(cause));
        s_.status.SetStatusText("");
        return true;
    }

    /// The plan fails at `item`: what was planned before it is still written.
    void PlanFailed(std::int32_t item, bool directory, std::string cause) {
        if (Parallel()) (void)Publish();
        Failed(next_++, item, std::move(cause), directory);
    }

    /// Waits for every queued file; the first failure in table order, or nullopt.
    std::optional<Failure> Finish() {
        if (Parallel()) {
            (void)Publish();
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            work_.notify_all();
            Wait([this] { return queue_.empty() && busy_ == 0; });
            for (auto& t : threads_) t.join();
            threads_.clear();
            Report();
        }
        std::optional<Failure> failure;
        {
            std::lock_guard lock(mutex_);
            if (!first_) return std::nullopt;
            failure = first_->second;
        }
        // The plan runs ahead of the writers: the status shows the failing file again, not a later one.
        if (failure->written && !failureShown_ && ValidIndex(app_.table, failure->item)) {
            failureShown_ = true;
            const ItemView item = app_.table.At(failure->item);
            s_.status.SetStatusText(ExtractingText(item.name, item.typeText));
        }
        return failure;
    }

private:
    static constexpr std::size_t kRunFiles = 256;
    static constexpr std::int64_t kRunBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxQueued = 64;  // runs waiting, each holding a folder handle
    // Writers at once in one folder: the kernel makes a folder's files one at a time, and more writers
    // than this only wait for its lock.
    static constexpr std::size_t kWritersPerFolder = 3;

    struct Run {
        std::uint64_t seq = 0;
        std::uint64_t folder = 0;  // runs of one visit to a folder share it
        Directory dir;
        std::vector<PlannedFile> files;
        std::int64_t bytes = 0;
    };

    bool Failed(std::uint64_t seq, std::int32_t item, std::string cause, bool directory = false, bool written = false) {
        std::lock_guard lock(mutex_);
        if (!first_ || seq < first_->first) first_.emplace(seq, Failure{item, directory, std::move(cause), written});
        failedSeq_ = std::min(failedSeq_, seq);
        failed_ = true;
        return false;
    }

    // Hands the current run to the workers; waits while too many are queued.
    bool Publish() {
        runDir_ = nullptr;
        if (run_.files.empty()) return !failed_.load();
        run_.seq = next_++;
        Wait([this] { return queue_.size() < kMaxQueued || failed_.load(); });
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(run_));
        }
        run_ = Run{};
        StartWorker();
        work_.notify_one();
        return !failed_.load();
    }

    void StartWorker() {
        if (threads_.size() >= static_cast<std::size_t>(workers_)) return;
        {
            std::lock_guard lock(mutex_);
            if (queue_.size() <= idle_) return;
        }
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) Work(true);  // no thread to be had: write on this one
        }
    }

    // Waits for `ready` (under the lock), telling the progress sink every 100 ms.
    template <typename Ready>
    void Wait(Ready ready) {
        std::unique_lock lock(mutex_);
        while (!ready()) {
            changed_.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            Report();
            lock.lock();
        }
    }

    void Report() {
        const std::int64_t done = job_.done.load(std::memory_order_relaxed);
        if (job_.sink && done != reported_) job_.sink->Progress(done, job_.total);
        reported_ = done;
    }

    // The first queued run whose folder has room for one more writer (under the lock).
    std::deque<Run>::iterator NextRun() {
        return std::find_if(queue_.begin(), queue_.end(), [this](const Run& r) {
            return static_cast<std::size_t>(std::count(busyFolders_.begin(), busyFolders_.end(), r.folder)) <
                   kWritersPerFolder;
        });
    }

    void Work(bool untilEmpty = false) {
        ReadAhead reads;
        for (;;) {
            Run run;
            {
                std::unique_lock lock(mutex_);
                ++idle_;
                auto next = queue_.end();
                work_.wait(lock, [&] {
                    next = NextRun();
                    return next != queue_.end() || (queue_.empty() && (closed_ || untilEmpty));
                });
                --idle_;
                if (next == queue_.end()) return;
                run = std::move(*next);
                queue_.erase(next);
                ++busy_;
                busyFolders_.push_back(run.folder);
            }
            changed_.notify_all();
            bool stop = false;
            {
                std::lock_guard lock(mutex_);
                stop = run.seq > failedSeq_;
            }
            for (const PlannedFile& f : run.files) {
                if (stop) break;
                std::string cause;
                if (!WriteFile(app_, job_, f, run.dir, reads, cause, false)) {
                    Failed(run.seq, f.item, std::move(cause), false, true);
                    break;
                }
            }
            run.dir.Close();
            {
                std::lock_guard lock(mutex_);
                --busy_;
                busyFolders_.erase(std::find(busyFolders_.begin(), busyFolders_.end(), run.folder));
            }
            changed_.notify_all();
            work_.notify_all();  // a run of this folder may be taken now
        }
    }

    const AppState& app_;
    const ExtractServices& s_;
    Job& job_;
    const int workers_;
    ReadAhead reads_;  // the calling thread's, with one worker
    std::uint64_t next_ = 0;
    Run run_;
    const Directory* runDir_ = nullptr;
    const Directory* lastDir_ = nullptr;
    std::uint64_t folder_ = 0;
    std::int64_t reported_ = -1;
    bool failureShown_ = false;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable changed_;
    std::deque<Run> queue_;
    std::size_t busy_ = 0;
    std::size_t idle_ = 0;
    std::vector<std::uint64_t> busyFolders_;  // the folder of each run being written
    bool closed_ = false;
    std::atomic<bool> failed_{false};
    std::uint64_t failedSeq_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::pair<std::uint64_t, Failure>> first_;
    std::vector<std::thread> threads_;
};

// Plans the children of d into `dir` in table order: folders are made here, files handed to the writers.
// False at the first failure, which the writers hold.
bool PlanTree(AppState& app, const ExtractServices& s, std::int32_t d, Directory& dir, Job& job, Writers& writers) {
    NameSet names;  // this folder's outputs so far: a name that comes again waits for the ones before
    for (std::int32_t c = app.table.FirstChild(d); c != 0; c = app.table.NextSibling(c)) {
        const ItemView item = app.table.At(c);
        if (item.IsFile()) {
            PlannedFile file;
            const Plan plan = PlanFile(app, s, c, job, file);
            if (plan == Plan::Skip) continue;
            if (plan == Plan::Fail) {
                writers.PlanFailed(c, false, std::exchange(job.cause, {}));
                return false;
            }
            const bool again = writers.Parallel() && !names.Insert(file.name);
            if (!(again ? writers.WriteNow(dir, std::move(file)) : writers.Add(dir, std::move(file)))) return false;
        } else if (item.IsDirectory()) {
            const std::optional<std::string> component = ItemComponent(app.encoding, item);
            if (!component) {
                writers.PlanFailed(c, true, kUnusableName);
                return false;
            }
            if (!writers.Break()) return false;
            if (writers.Parallel() && !names.Insert(*component) && !writers.Drain()) return false;
            Directory sub;
            if (!sub.OpenChild(dir, *component)) {
                writers.PlanFailed(c, true, sub.LastError());
                return false;
            }
            if (!PlanTree(app, s, c, sub, job, writers)) return false;
        }
    }
    return writers.Break();
}

// The messages of a failed tree extraction below `top`: the failing item's or directory's with its cause,
// then one for each directory above it up to `top`, as each level gives up.
void ShowTreeFailure(const AppState& app, const ExtractServices& s, const Writers::Failure& f, std::int32_t top,
                     const Job& job) {
    if (job.cancelled) return;  // a stop is no failure
    const std::string name = ItemName(app, f.item);
    s.messages.ShowDetailedMessage(f.directory ? DirectoryFailedText(name) : ItemFailedText(name), text::kError,
                                   MB_ICONERROR, f.cause);
    std::int32_t p = ValidIndex(app.table, f.item) ? app.table.At(f.item).parent : 0;
    for (std::int32_t levels = 0; p != top && ValidIndex(app.table, p) && levels < app.table.Count(); ++levels) {
        s.messages.ShowDetailedMessage(DirectoryFailedText(ItemName(app, p)), text::kError, MB_ICONERROR, "");
        p = app.table.At(p).parent;
    }
}

// Extracts d's children into `dir`; shows the item or directory messages of the first failure.
bool ExtractTreeJob(AppState& app, const ExtractServices& s, std::int32_t d, Directory& dir, Job& job) {
    Writers writers(app, s, job, app.extractWorkers);
    (void)PlanTree(app, s, d, dir, job, writers);
    const std::optional<Writers::Failure> failure = writers.Finish();
    if (!failure) return true;
    ShowTreeFailure(app, s, *failure, d, job);
    job.cause.clear();
    return false;
}

bool ExtractItemJob(AppState& app, const ExtractServices& s, std::int32_t i, Target& target, Job& job) {
    PlannedFile file;
    const Plan plan = PlanFile(app, s, i, job, file);
    if (plan != Plan::Write) return plan == Plan::Skip;
    Directory* dir = target.Get(job);
    if (!dir) return false;
    ReadAhead reads;
    std::string cause;
    if (!WriteFile(app, job, file, *dir, reads, cause, true)) return job.Fail(std::move(cause));
    s.status.SetStatusText("");
    return true;
}

// A directory item that a tree extraction may start from: the root, or a directory with a usable name.
std::optional<std::string> TreeComponent(const AppState& app, std::int32_t d) {
    if (d == 0) return std::string();
    if (!ValidIndex(app.table, d) || !app.table.At(d).IsDirectory()) return std::nullopt;
    return ItemComponent(app.encoding, app.table.At(d));
}

// Makes `path` (links in it followed: it is the folder given) and extracts d's children into it.
bool ExtractTreeInto(AppState& app, const ExtractServices& s, std::int32_t d, std::string& path, Job& job) {
    if (!TreeComponent(app, d)) return false;
    AppendSeparator(path);
    Directory dir;
    if (!dir.OpenChosen(path, true)) return job.Fail(path + ": " + dir.LastError());
    return ExtractTreeJob(app, s, d, dir, job);
}

bool ExtractDirectoryJob(AppState& app, const ExtractServices& s, std::int32_t d, std::string& folder, Job& job) {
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
void ExtractRows(AppState& app, const ExtractServices& s, const std::vector<std::int32_t>& rows, std::string& folder) {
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
    Writers writers(app, s, job, app.extractWorkers);
    NameSet names;
    for (std::int32_t i : items) {
        if (i == 0) continue;
        PlannedFile file;
        const Plan plan = PlanFile(app, s, i, job, file);
        if (plan == Plan::Skip) continue;
        Directory* dir = plan == Plan::Write ? target.Get(job) : nullptr;
        if (!dir) {
            writers.PlanFailed(i, false, std::exchange(job.cause, {}));
            break;
        }
        const bool again = writers.Parallel() && !names.Insert(file.name);
        if (!(again ? writers.WriteNow(*dir, std::move(file)) : writers.Add(*dir, std::move(file)))) break;
    }
    if (const std::optional<Writers::Failure> failure = writers.Finish()) {
        if (job.cancelled) return;  // a stop is no failure
        s.messages.ShowDetailedMessage(ItemFailedText(ItemName(app, failure->item)), text::kError, MB_ICONERROR,
                                       failure->cause);
        return;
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

bool ExtractItem(AppState& app, const ExtractServices& s, std::int32_t itemIndex, std::string& folder,
                 std::string* cause) {
    Job job{s.progress};
    if (ValidIndex(app.table, itemIndex)) job.total = FileBytes(app.table.At(itemIndex));
    AppendSeparator(folder);
    Target target{folder, nullptr, {}};
    const bool ok = ExtractItemJob(app, s, itemIndex, target, job);
    if (cause) *cause = std::move(job.cause);
    return ok;
}

bool ExtractDirectory(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& folder,
                      std::string* cause) {
    Job job{s.progress, CountTree(app.table, dirIndex).bytes};
    const bool ok = ExtractDirectoryJob(app, s, dirIndex, folder, job);
    if (cause) *cause = std::move(job.cause);
    return ok;
}

bool ExtractDirectoryTree(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& path) {
    Job job{s.progress, CountTree(app.table, dirIndex).bytes};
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
    Job job{s.progress};
    const std::int32_t d = s.tree.NodeData(node);
    job.total = CountTree(app.table, d).bytes;
    if (ExtractDirectoryJob(app, s, d, folder, job))
        ShowSuccess(s);
    else
        ShowError(s, text::kFailedToExtract, job);
}

}  // namespace qm
