/*
 * Writes planned files through a client, either at once on the calling thread or in runs taken by
 * worker threads. Add gathers neighbouring files of one directory into a run, Publish numbers and
 * queues it, and Work takes and writes it; mutex_ guards the queue and its counts. The numbers
 * follow planning order, so Finish can return the earliest failure whatever order the workers met
 * them in. Finish must come last, because it closes the queue and joins the threads.
 */
#include "operations/WriterPool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace qm {

namespace {

int DefaultWorkers() {
    // hardware_concurrency may return 0, which the clamp turns into 1 worker; 16 cores give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

}  // namespace

WriterPool::WriterPool(Client& client, int workers)
    : client_(client), workers_(workers > 0 ? workers : DefaultWorkers()) {}

bool WriterPool::Add(Directory& dir, PlannedFile&& file) {
    if (!Parallel()) {
        Failure why;
        if (!client_.Write(file, dir, reads_, why, true)) return Failed(next_, file.item, std::move(why));
        client_.Placed();
        return true;
    }
    if (&dir != runDir_ || run_.files.size() >= kRunFiles || run_.bytes >= kRunBytes) {
        if (!Publish()) return false;
        // The folder number changes only with the directory: a second run for the same one keeps
        // it, so that NextRun counts their writers together.
        if (&dir != lastDir_) ++folder_;
        runDir_ = lastDir_ = &dir;
        run_.folder = folder_;
        if (!run_.dir.OpenSame(dir)) return Failed(next_, file.item, {Cause::Other, {}, run_.dir.LastError()});
    }
    run_.bytes += file.bytes;
    run_.files.push_back(std::move(file));
    client_.Placed();
    return !failed_.load(std::memory_order_relaxed);
}

bool WriterPool::Drain() {
    if (!Parallel()) return true;
    if (!Publish()) return false;
    Wait([this] { return queue_.empty() && busy_ == 0; });
    return !failed_.load();
}

// Drains first, so that no worker is writing while this file is written on the calling thread.
bool WriterPool::WriteNow(Directory& dir, PlannedFile&& file) {
    if (!Drain()) return false;
    Failure why;
    if (!client_.Write(file, dir, reads_, why, true)) return Failed(next_++, file.item, std::move(why));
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
        Wait([this] { return queue_.empty() && busy_ == 0; });
        for (auto& t : threads_) t.join();
        threads_.clear();
        client_.Report();
    }
    std::lock_guard lock(mutex_);
    if (!first_) return std::nullopt;
    return first_->second;
}

bool WriterPool::Failed(std::uint64_t seq, std::int32_t item, Failure why, bool directory, bool onWorker) {
    std::lock_guard lock(mutex_);
    // The lowest number wins, not the first arrival; equal numbers keep the earlier one.
    if (!first_ || seq < first_->first) first_.emplace(seq, FailedItem{item, directory, std::move(why), onWorker});
    failedSeq_ = std::min(failedSeq_, seq);
    failed_ = true;
    return false;
}

// Hands the current run to the workers; waits while too many are queued.
bool WriterPool::Publish() {
    // Makes the next Add open a new run even for the same directory.
    runDir_ = nullptr;
    if (run_.files.empty()) return !failed_.load();
    run_.seq = next_++;
    // An empty queue lets a run through whatever its size, and a failure ends the wait so that the
    // caller hears of it.
    Wait([this] {
        return queue_.empty() ||
               (queue_.size() < kMaxQueued && queuedFiles_ < kMaxQueuedFiles && queuedBytes_ < kMaxQueuedBytes) ||
               failed_.load();
    });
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

// Waits for `ready` (under the lock), letting the client report every 100 ms.
template <typename Ready>
void WriterPool::Wait(Ready ready) {
    std::unique_lock lock(mutex_);
    while (!ready()) {
        changed_.wait_for(lock, std::chrono::milliseconds(100));
        // The client is called without the lock, so that workers can go on; ready is tested again
        // once the lock is held.
        lock.unlock();
        client_.Report();
        lock.lock();
    }
}

// The first queued run whose folder has room for one more writer (under the lock).
std::deque<WriterPool::Run>::iterator WriterPool::NextRun() {
    return std::find_if(queue_.begin(), queue_.end(), [this](const Run& r) {
        return static_cast<std::size_t>(std::count(busyFolders_.begin(), busyFolders_.end(), r.folder)) <
               kWritersPerFolder;
    });
}

void WriterPool::Work(bool untilEmpty) {
    // Each worker has windows of its own, so using them needs no lock.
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
            queuedFiles_ -= run.files.size();
            queuedBytes_ -= run.bytes;
            ++busy_;
            busyFolders_.push_back(run.folder);
        }
        // Taking a run may free the room that Publish waits for.
        changed_.notify_all();
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            // Skips only runs planned after the earliest failure: after a failure in run 5, run 7
            // is dropped but run 4 is still written, as it may hold an earlier failure.
            stop = run.seq > failedSeq_;
        }
        for (const PlannedFile& f : run.files) {
            if (stop) break;
            Failure why;
            if (!client_.Write(f, run.dir, reads, why, false)) {
                Failed(run.seq, f.item, std::move(why), false, true);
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

}  // namespace qm
