// compact's new directory: the archive's own items as a writer's source, and the blocks encoded on
// threads of their own while the calling thread writes them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/ItemTable.h"
#include "operations/CompactPlan.h"

namespace qm {

// The archive's own items, each file's data at its run's new position.
class TableSource final : public WriterSource {
public:
    TableSource(const ItemTable& table, const std::vector<CopyRun>& runs) : table_(table), runs_(runs) {}
    std::int32_t Count() const override { return table_.Count(); }
    ItemKind Kind(std::int32_t i) const override {
        return table_.IsDirectory(i) ? ItemKind::Directory : ItemKind::File;
    }
    std::string_view Name(std::int32_t i) const override { return table_.NameAt(i); }
    FileRecord FileFields(std::int32_t i) const override {
        FileRecord r = table_.RecordAt(i);
        if (r.dataPos != 0 || r.dataSize != 0) r.dataPos = NewPosition(runs_, r.volume, r.dataPos);
        return r;
    }
    std::int32_t Aux3(std::int32_t i) const override { return table_.RecordAt(i).volume; }  // a directory's aux3
    std::int32_t FirstChild(std::int32_t d) const override { return table_.FirstChild(d); }
    std::int32_t NextSibling(std::int32_t i) const override { return table_.NextSibling(i); }
    // Every item lies encoded in the archive's main file where the walk read it.
    Stored StoredEntry(std::int32_t i) const override {
        const ItemView v = table_.At(i);
        return {static_cast<std::int64_t>(v.recordPos) - static_cast<std::int64_t>(kKindWordSize), v.fileRecord()};
    }

private:
    const ItemTable& table_;
    const std::vector<CopyRun>& runs_;
};

// The new directory, encoded on threads of their own (a share of the blocks each) while the calling
// thread writes what they hand it. An encoder waits until its piece is written, so memory stays at one
// piece (about 1 MiB) an encoder. They read the archive's main file and call the transform meanwhile:
// a transform library, which may not expect calls from two threads at once, gets one encoder.
class DirectoryPieces {
public:
    DirectoryPieces(const WriterSource& source, const DirectoryLayout& layout, const ArchiveReader& reader);
    DirectoryPieces(const DirectoryPieces&) = delete;
    DirectoryPieces& operator=(const DirectoryPieces&) = delete;
    ~DirectoryPieces();

    /// Hands every piece to `write(offset, bytes)`; false as soon as it returns false.
    template <class Write>
    bool WriteAll(Write&& write) {
        for (;;) {
            Piece* piece = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty() || finished_ == shares_ || error_; });
                if (error_) std::rethrow_exception(error_);  // what an encoder threw, on this thread
                if (queue_.empty()) return true;
                piece = queue_.front();
                queue_.pop_front();
            }
            const bool ok = write(piece->at, piece->bytes);
            const std::lock_guard lock(mutex_);
            piece->ok = ok;
            piece->written = true;
            abandoned_ |= !ok;
            changed_.notify_all();
            if (!ok) return false;
        }
    }
    void Abandon();

private:
    void Start(const WriterSource& source, const DirectoryLayout& layout, const ArchiveReader& reader,
               const std::vector<std::int32_t>& starts);

    struct Piece {
        std::int64_t at;
        std::span<const std::uint8_t> bytes;
        bool written = false;
        bool ok = false;
    };

    // Where each share starts: the blocks split by their bytes into about equal shares, one for each core
    // beside the writer's (at most 3), none smaller than 2 MiB.
    static std::vector<std::int32_t> ShareStarts(const DirectoryLayout& layout, const ArchiveReader& reader);
    bool Hand(std::int64_t at, std::span<const std::uint8_t> bytes);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece*> queue_;
    std::size_t shares_ = 0;
    std::size_t finished_ = 0;
    bool abandoned_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> encoders_;
};

}  // namespace qm
