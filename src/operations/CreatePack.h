// create's data copy: the files' data read by a pool of readers and written in table order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/GuiPort.h"
#include "base/Failure.h"
#include "base/File.h"
#include "operations/CreatePackList.h"
#include "operations/Upkeep.h"

namespace qm {

// Copies the data of every file in table order, the folders reopened below their parents without
// following a link. Readers (the cores, at most 4) open and read the files of small-file runs; the calling
// thread lists the folders, writes the runs in table order and copies files too big for a run itself.
class Packer {
public:
    static constexpr std::int64_t kBatchBytes = std::int64_t{1} << 20;
    static constexpr std::size_t kBatchFiles = 256;
    static constexpr std::int64_t kCopyPiece = std::int64_t{16} << 20;  // a big file's copy, a stop asked for between

    Packer(const CreateOptions& options, const PackList& list, ArchiveOutput& output, ProgressSink* progress,
           const std::function<void(std::int64_t)>& onBytes);
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    /// Copies everything below the chosen folder; on failure Error() says what failed first in table order.
    bool Run(std::shared_ptr<const Directory> top);
    const Failure& Error() const { return error_; }

private:
    struct Batch;

    std::string Shown(const std::string& rel, std::string_view name) const;
    bool Copy(const std::shared_ptr<const Directory>& dir, std::int32_t d, const std::string& rel);
    // Hands the open run to the readers; writes the oldest runs while too many are under way.
    bool Close();
    bool Drain();
    bool WriteOldest();
    bool CopyBig(const Directory& dir, const std::string& rel, std::int32_t c);
    // A reader: takes runs in turn and reads their files, through its own handle on the run's folder.
    void Read();
    void ReadBatch(Batch& b) const;
    // The volume's write failed for `cause`, the system's words.
    bool WriteFailed(std::int32_t volume, const std::string& cause);
    // The first failure in table order: the runs still under way lie before the caller's failure, unless
    // it is the oldest run's own.
    bool Fail(Failure why, bool fromOldest = false);

    const CreateOptions& options_;
    const PackList& list_;
    ArchiveOutput& output_;
    ProgressSink* progress_;  // may be null
    const std::function<void(std::int64_t)>& onBytes_;
    Failure error_;
    bool kernelCopy_ = true;  // big files copied by the kernel, until it declines once

    std::unique_ptr<Batch> open_;  // the run being gathered
    std::int64_t pendingBytes_ = 0;
    std::size_t maxInFlight_ = 0;
    std::deque<std::unique_ptr<Batch>> inFlight_;  // handed out, in table order

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Batch*> todo_;
    bool stop_ = false;
    std::vector<std::thread> readers_;
};

}  // namespace qm
