#include "operations/WriterPool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <system_error>

namespace qm {

namespace {

int DefaultWorkers() {
    // hardware_concurrency may return 0, which the clamp turns into 1 worker; 16 cores give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace

bool OutOfDescriptors(int code) { return code == EMFILE || code == ENFILE; }

WriterPool::WriterPool(Client& client, int workers)
    : client_(client),
      workers_(workers > 0 ? workers : DefaultWorkers()),
      allowed_(static_cast<std::size_t>(workers_)) {}

WriterPool::Tally& WriterPool::Counts() {
    static Tally tally;
    return tally;
}

bool WriterPool::Add(Directory& dir, std::int32_t folder, PlannedFile&& file) {
    if (Parallel() && !serial_.load()) {
        if (&dir != runDir_ || folder != run_.folder || run_.files.size() >= kRunFiles || run_.bytes >= kRunBytes) {
            if (!Publish()) return false;
            runDir_ = &dir;
            run_.folder = folder;
            if (!OpenRun(dir)) return Failed(next_, file.item, {Cause::Other, {}, run_.dir.LastError()});
        }
        if (!serial_.load()) {
            run_.bytes += file.bytes;
            run_.files.push_back(std::move(file));
            client_.Placed();
            return !failed_.load(std::memory_order_relaxed);
        }
    }
    // One writer, or no descriptor left for another: written here, after everything queued before it.
    if (Parallel() && !Publish()) return false;
    Failure why;
    if (client_.Write(file, dir, reads_, why, true) != Outcome::Written)
        return Failed(next_, file.item, std::move(why));
    client_.Placed();
    return true;
}

// A handle on `dir` for the current run, and the spare beside it. When descriptors have run out, the
// pool's own are let go and both are tried again; with none to be had, the calling thread writes from
// then on (true, run_ left without a handle).
bool WriterPool::OpenRun(const Directory& dir) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!run_.dir.OpenSame(dir)) {
            if (!OutOfDescriptors(errno)) return false;
        } else if (spare_.IsOpen() || spare_.OpenSame(dir) || !OutOfDescriptors(errno)) {
            return true;
        }
        run_.dir.Close();
        if (attempt == 0 && !ReleaseHandles()) break;
    }
    GoSerial();
    return true;
}

void WriterPool::GoSerial() {
    {
        std::lock_guard lock(mutex_);
        serial_ = true;
    }
    spare_.Close();
    work_.notify_all();
}

bool WriterPool::Drain() {
    if (!Parallel()) return true;
    if (!Publish()) return false;
    Wait(Awaiting::Quiet);
    if (serial_) return WriteQueued();
    return !failed_.load();
}

bool WriterPool::WriteNow(Directory& dir, PlannedFile&& file) {
    if (!Drain()) return false;
    Failure why;
    if (client_.Write(file, dir, reads_, why, true) != Outcome::Written)
        return Failed(next_++, file.item, std::move(why));
    client_.Placed();
    return true;
}

void WriterPool::PlanFailed(std::int32_t item, bool directory, Failure why) {
    // The gathered run gets its number first: if it becomes 4 the planning failure is 5, and a
    // write that fails in run 4 is the one reported.
    if (Parallel()) (void)Publish();
    Failed(next_++, item, std::move(why), directory);
}

std::optional<WriterPool::FailedItem> WriterPool::Finish() {
    if (Parallel()) {
        (void)Publish();
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        work_.notify_all();
        Wait(Awaiting::Quiet);
        if (serial_) (void)WriteQueued();
        for (auto& t : threads_) t.join();
        threads_.clear();
        client_.Report();
    }
    std::lock_guard lock(mutex_);
    if (!first_) return std::nullopt;
    return first_->second;
}

bool WriterPool::ReleaseHandles() {
    if (!Parallel()) return false;
    bool held = spare_.IsOpen() || !run_.files.empty();
    spare_.Close();
    {
        std::lock_guard lock(mutex_);
        held = held || !queue_.empty() || busy_ > 0;
    }
    (void)Drain();
    std::lock_guard lock(mutex_);
    maxQueued_ = 1;
    return held;
}

bool WriterPool::Failed(std::uint64_t seq, std::int32_t item, Failure why, bool directory, bool onWorker) {
    std::lock_guard lock(mutex_);
    // The lowest number wins, not the first arrival; equal numbers keep the earlier one.
    if (!first_ || seq < first_->first) first_.emplace(seq, FailedItem{item, directory, std::move(why), onWorker});
    failedSeq_ = std::min(failedSeq_, seq);
    failed_ = true;
    return false;
}

// Hands the current run to the workers; waits while too many are queued. Once the workers are gone for
// want of descriptors, writes what is queued and the run here instead.
bool WriterPool::Publish() {
    Directory* source = runDir_;  // the plan's own handle on the run's folder, open until it leaves it
    runDir_ = nullptr;
    if (run_.files.empty()) return serial_ ? WriteQueued() : !failed_.load();
    run_.seq = next_++;
    Tally& tally = Counts();
    tally.runs.fetch_add(1, std::memory_order_relaxed);
    if (lastFolder_ != run_.folder) tally.folders.fetch_add(1, std::memory_order_relaxed);
    lastFolder_ = run_.folder;
    Wait(Awaiting::Room);
    if (serial_) {
        // The run's own handle goes first: the descriptor it frees lets the queued runs be written.
        Run run = std::exchange(run_, Run{});
        run.dir.Close();
        (void)WriteQueued();
        WriteRun(run, source);
        return !failed_.load();
    }
    {
        std::lock_guard lock(mutex_);
        queuedFiles_ += run_.files.size();
        queuedBytes_ += run_.bytes;
        queue_.push_back(std::move(run_));
    }
    run_ = Run{};
    StartWorker();
    work_.notify_one();
    return !failed_.load();
}

// Writes a queued run on the calling thread (into `dir` when given, else through the run's handle),
// unless a failure before it is known.
void WriterPool::WriteRun(Run& run, Directory* dir) {
    {
        std::lock_guard lock(mutex_);
        if (run.seq > failedSeq_) return;
    }
    for (const PlannedFile& f : run.files) {
        Failure why;
        if (client_.Write(f, dir ? *dir : run.dir, reads_, why, true) != Outcome::Written) {
            Failed(run.seq, f.item, std::move(why), false, true);
            break;
        }
    }
    run.dir.Close();
}

// Writes, on the calling thread and in order, every run left in the queue. The spare descriptor goes
// first: the first run's file gets it, and each run written frees its own.
bool WriterPool::WriteQueued() {
    spare_.Close();
    for (;;) {
        Run run;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            run = std::move(queue_.front());
            queue_.pop_front();
            queuedFiles_ -= run.files.size();
            queuedBytes_ -= run.bytes;
        }
        WriteRun(run);
    }
    return !failed_.load();
}

void WriterPool::StartWorker() {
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

// Whether what the calling thread waits for holds (under the lock): room in the queue for one more run,
// or every queued file written.
bool WriterPool::Ready(Awaiting what) const {
    if (what == Awaiting::Quiet) return (queue_.empty() || serial_) && busy_ == 0;
    return serial_ || failed_.load() || queue_.empty() ||
           (queue_.size() < maxQueued_ && queuedFiles_ < kMaxQueuedFiles && queuedBytes_ < kMaxQueuedBytes);
}

// Waits until `what` holds, letting the client report every 100 ms.
void WriterPool::Wait(Awaiting what) {
    std::unique_lock lock(mutex_);
    while (!Ready(what)) {
        awaiting_ = what;
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        awaiting_ = Awaiting::Nothing;
        lock.unlock();
        client_.Report();
        lock.lock();
    }
}

// A worker took or finished a run (under the lock): wakes the calling thread once what it waits for
// holds, and when it waits for room, only once the queue is down to half, so that each wake plans several
// runs instead of one.
void WriterPool::WakePlan() {
    bool wake = false;
    if (awaiting_ == Awaiting::Quiet) {
        wake = Ready(Awaiting::Quiet);
    } else if (awaiting_ == Awaiting::Room) {
        wake = serial_ || failed_.load() || queue_.empty() ||
               (queue_.size() * 2 <= maxQueued_ && queuedFiles_ * 2 <= kMaxQueuedFiles &&
                queuedBytes_ * 2 <= kMaxQueuedBytes);
    }
    if (!wake) return;
    awaiting_ = Awaiting::Nothing;
    changed_.notify_one();
}

// The first queued run whose folder has room for one more writer, when one more may write (under the lock).
std::deque<WriterPool::Run>::iterator WriterPool::NextRun() {
    if (serial_ || busy_ >= allowed_) return queue_.end();
    return std::find_if(queue_.begin(), queue_.end(), [this](const Run& r) {
        return static_cast<std::size_t>(std::count(busyFolders_.begin(), busyFolders_.end(), r.folder)) <
               kWritersPerFolder;
    });
}

// A worker found no descriptor for run's file `from` (under the lock): the files from there on wait again
// in their place, with their folder's handle, and one writer fewer writes from now on. The last writer
// meeting it leaves the rest to the calling thread.
void WriterPool::Requeue(Run& run, std::size_t from) {
    if (busy_ == 0 && allowed_ <= 1) {
        serial_ = true;
    } else {
        allowed_ = std::max<std::size_t>(1, std::min(allowed_ - 1, busy_));
    }
    maxQueued_ = 1;
    Run rest;
    rest.seq = run.seq;
    rest.folder = run.folder;
    rest.dir = std::move(run.dir);
    rest.files.assign(std::make_move_iterator(run.files.begin() + static_cast<std::ptrdiff_t>(from)),
                      std::make_move_iterator(run.files.end()));
    for (const PlannedFile& f : rest.files) rest.bytes += f.bytes;
    queuedFiles_ += rest.files.size();
    queuedBytes_ += rest.bytes;
    const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const Run& r) { return r.seq > rest.seq; });
    queue_.insert(at, std::move(rest));
}

// A worker: takes a run, writes it, and takes the next one without sleeping while one is ready; an idle
// writer is woken only for a run it may take.
void WriterPool::Work(bool untilEmpty) {
    ReadAhead reads;
    Tally& tally = Counts();
    std::unique_lock lock(mutex_);
    for (;;) {
        auto next = NextRun();
        if (next == queue_.end()) {
            ++idle_;
            work_.wait(lock, [&] {
                next = NextRun();
                return next != queue_.end() || serial_ || (queue_.empty() && (closed_ || untilEmpty));
            });
            --idle_;
            if (next == queue_.end()) {
                work_.notify_all();  // the others end too: they may be waiting for a run that is gone
                return;
            }
        }
        Run run = std::move(*next);
        queue_.erase(next);
        queuedFiles_ -= run.files.size();
        queuedBytes_ -= run.bytes;
        ++busy_;
        busyFolders_.push_back(run.folder);
        const auto inFolder =
            static_cast<std::size_t>(std::count(busyFolders_.begin(), busyFolders_.end(), run.folder));
        if (busy_ > tally.mostBusy.load(std::memory_order_relaxed)) tally.mostBusy = busy_;
        if (inFolder > tally.mostInFolder.load(std::memory_order_relaxed)) tally.mostInFolder = inFolder;
        const bool stop = run.seq > failedSeq_;
        if (idle_ > 0 && NextRun() != queue_.end()) work_.notify_one();  // one more run another may take
        WakePlan();
        lock.unlock();

        std::size_t from = run.files.size();  // files from here on wait again for a descriptor
        for (std::size_t i = 0; i < run.files.size() && !stop; ++i) {
            Failure why;
            const Outcome outcome = client_.Write(run.files[i], run.dir, reads, why, false);
            if (outcome == Outcome::Written) continue;
            if (outcome == Outcome::Failed)
                Failed(run.seq, run.files[i].item, std::move(why), false, true);
            else
                from = i;
            break;
        }
        if (from == run.files.size()) run.dir.Close();
        client_.RunWritten();

        lock.lock();
        --busy_;
        busyFolders_.erase(std::find(busyFolders_.begin(), busyFolders_.end(), run.folder));
        if (from < run.files.size()) Requeue(run, from);
        if (serial_) work_.notify_all();  // every writer ends: the calling thread writes the rest
        WakePlan();
    }
}

}  // namespace qm
