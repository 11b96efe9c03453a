// The writing half of an extraction. The planning thread (the caller, which owns the services) hands the
// pool the planned files of each folder in table order; workers write them, each taking a run of one
// folder's files at a time. With one worker every file is written at once on the calling thread, so the
// order is exactly the table's. The first failure in table order is the one reported: every run before it
// is written whole, and no run after it is started once it is known. When the process runs out of
// descriptors ("Too many open files"), the pool goes on with fewer writers and a shorter queue, down to
// writing on the calling thread alone, rather than failing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Failure.h"
#include "base/File.h"
#include "operations/VolumeReads.h"

namespace qm {

/// Whether an error code says the process (or the system) has no descriptor to spare.
bool OutOfDescriptors(int code);

/// A file item that passed the plan: what its writer needs.
struct PlannedFile {
    std::int32_t item = 0;
    std::string name;  // the output name in its folder
    const VolumeFiles::Volume* volume = nullptr;
    std::int64_t bytes = 0;  // the data it writes
};

/// The writers of one extraction.
class WriterPool {
public:
    /// Where the extraction failed first, and why.
    struct FailedItem {
        std::int32_t item = 0;
        bool directory = false;
        Failure why;
        bool onWorker = false;  // written by a worker: the plan's status texts have gone past it
    };

    /// How a write ended. NoHandle: nothing was made, as the process had no descriptor to spare; the file
    /// is written again later, with fewer writers. Only a worker (`caller` false) gets it.
    enum class Outcome { Written, Failed, NoHandle };

    /// What the pool asks of the extraction it writes for.
    class Client {
    public:
        /// Writes `file` into `dir`; Failed with the cause in `why`. Called on any thread, with that
        /// thread's read-ahead; `caller` is true on the thread that owns the services.
        virtual Outcome Write(const PlannedFile& file, Directory& dir, ReadAhead& reads, Failure& why, bool caller) = 0;
        /// On a worker, once it is done with a run: what the client gathered on that thread is handed on.
        virtual void RunWritten() {}
        /// On the calling thread: a file was written there or handed to the workers.
        virtual void Placed() = 0;
        /// On the calling thread while it waits for the workers (every 100 ms) and once they are done.
        virtual void Report() = 0;

    protected:
        ~Client() = default;
    };

    /// `workers` 0: the machine's cores, at most 8.
    WriterPool(Client& client, int workers);
    ~WriterPool() { Finish(); }
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    bool Parallel() const { return workers_ > 1; }

    /// Queues (or, with one worker, writes) a planned file of folder `dir`, which stays open until
    /// Finish(). `folder` names that folder (the directory item whose children it receives): the runs of
    /// one folder share its writers, those of different folders do not, whatever handle object the plan
    /// passes. False when the extraction stops: this file or one before it failed.
    bool Add(Directory& dir, std::int32_t folder, PlannedFile&& file);
    /// Ends the current run of one folder's files (the plan leaves the folder).
    bool Break() { return Parallel() ? Publish() : !failed_.load(); }
    /// Lets every queued file be written before the next is planned: two outputs with one name in one
    /// folder are made in table order.
    bool Drain();
    /// Writes a file on the calling thread once everything queued is written: for an output name that
    /// came before in its folder, so that it lands, or fails, as it would in table order.
    bool WriteNow(Directory& dir, PlannedFile&& file);
    /// The plan fails at `item`: what was planned before it is still written.
    void PlanFailed(std::int32_t item, bool directory, Failure why);
    /// Waits for every queued file; the first failure in table order, or nullopt.
    std::optional<FailedItem> Finish();
    /// The plan could not open a folder for want of descriptors: waits until the pool holds none (every
    /// queued file written) and keeps fewer runs waiting from then on. True when it held any, so that a
    /// second try may succeed.
    bool ReleaseHandles();

    /// What every pool of the process has done, for tests and profiles: the runs handed to workers, the
    /// folders they were made for (a run whose folder is not the one of the run before), and the most
    /// writers busy at once, in all and in one folder.
    struct Tally {
        std::atomic<std::uint64_t> runs{0};
        std::atomic<std::uint64_t> folders{0};
        std::atomic<std::size_t> mostBusy{0};
        std::atomic<std::size_t> mostInFolder{0};
        void Reset() {
            runs = 0;
            folders = 0;
            mostBusy = 0;
            mostInFolder = 0;
        }
    };
    static Tally& Counts();

private:
    static constexpr std::size_t kRunFiles = 256;
    static constexpr std::int64_t kRunBytes = 8 * 1024 * 1024;
    // What may wait for a writer: runs, each holding a folder handle, and the files and bytes in them. The
    // plan stays this close to the writers, so a stop takes effect soon after it comes, and the queue's
    // handles stay few beside the process's descriptor limit.
    static constexpr std::size_t kMaxQueued = 16;
    static constexpr std::size_t kMaxQueuedFiles = 1024;
    static constexpr std::int64_t kMaxQueuedBytes = 32 * 1024 * 1024;
    // Writers at once in one folder: the kernel makes a folder's files one at a time, and more writers
    // than this only wait for its lock.
    static constexpr std::size_t kWritersPerFolder = 3;

    // What the calling thread waits for; a worker wakes it only once that holds (under the lock).
    enum class Awaiting { Nothing, Room, Quiet };

    struct Run {
        std::uint64_t seq = 0;
        std::int32_t folder = 0;  // the folder's key, as the plan gave it
        Directory dir;
        std::vector<PlannedFile> files;
        std::int64_t bytes = 0;
    };

    bool Failed(std::uint64_t seq, std::int32_t item, Failure why, bool directory = false, bool onWorker = false);
    bool Publish();
    bool OpenRun(const Directory& dir);
    void GoSerial();
    void WriteRun(Run& run, Directory* dir = nullptr);
    bool WriteQueued();
    void Requeue(Run& run, std::size_t from);
    void StartWorker();
    bool Ready(Awaiting what) const;
    void Wait(Awaiting what);
    void WakePlan();
    std::deque<Run>::iterator NextRun();
    void Work(bool untilEmpty = false);

    Client& client_;
    const int workers_;
    ReadAhead reads_;  // the calling thread's
    std::uint64_t next_ = 0;
    Run run_;
    Directory* runDir_ = nullptr;
    std::optional<std::int32_t> lastFolder_;  // of the run handed over before

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable changed_;
    std::deque<Run> queue_;
    std::size_t queuedFiles_ = 0;
    std::int64_t queuedBytes_ = 0;
    std::size_t busy_ = 0;
    std::size_t idle_ = 0;
    Awaiting awaiting_ = Awaiting::Nothing;
    // Lowered when descriptors run out: writers at once, runs that may wait. `serial_`: none is left for
    // a worker, the calling thread writes every file.
    std::size_t allowed_ = 0;
    std::size_t maxQueued_ = kMaxQueued;
    std::atomic<bool> serial_{false};
    // A descriptor held beside the runs and let go when descriptors run out, so that the calling thread
    // has one for a file once no worker can write; taken again with the next run. The calling thread's.
    Directory spare_;
    std::vector<std::int32_t> busyFolders_;  // the folder of each run being written
    bool closed_ = false;
    std::atomic<bool> failed_{false};
    std::uint64_t failedSeq_ = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::pair<std::uint64_t, FailedItem>> first_;
    std::vector<std::thread> threads_;
};

}  // namespace qm
