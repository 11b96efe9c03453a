/*
 * Encodes a directory's blocks on several threads while one other thread writes them. Each encoder
 * queues a piece and sleeps until the writer marks it written or the work is abandoned. Pieces of
 * different shares interleave, so each carries its own file offset. One mutex guards the queue and
 * flags, and one condition variable wakes both sides.
 */
#include "operations/CompactDirectory.h"

#include <algorithm>

namespace qm {

DirectoryPieces::DirectoryPieces(const WriterSource& source, const DirectoryLayout& layout,
                                 const ArchiveReader& reader) {
    const std::vector<std::int32_t> starts = ShareStarts(layout, reader);
    shares_ = starts.size();
    try {
        Start(source, layout, reader, starts);
    } catch (...) {  // no thread to be had: those started stop before the error goes on
        // A constructor that throws gets no destructor call, and destroying a joinable thread
        // would terminate the program.
        Abandon();
        for (std::thread& t : encoders_) t.join();
        throw;
    }
}

// Abandoning comes first: an encoder asleep in Hand would otherwise never return, and join would
// hang. The source, layout and reader are held by reference, so they must outlive this object.
DirectoryPieces::~DirectoryPieces() {
    Abandon();
    for (std::thread& t : encoders_) t.join();
}

void DirectoryPieces::Abandon() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

void DirectoryPieces::Start(const WriterSource& source, const DirectoryLayout& layout, const ArchiveReader& reader,
                            const std::vector<std::int32_t>& starts) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::int32_t first = starts[k];
        // A share stops where the next begins; the last must take in item Count().
        const std::int32_t end = k + 1 < starts.size() ? starts[k + 1] : source.Count() + 1;
        encoders_.emplace_back([this, &source, &layout, &reader, first, end] {
            std::exception_ptr error;
            try {
                (void)EmitDirectoryBlocks(
                    source, layout, reader.Header(), reader.Transform(),
                    [this](std::int64_t at, std::span<const std::uint8_t> bytes) { return Hand(at, bytes); },
                    &reader.MainFile(), first, end);  // it stops early only when abandoned
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(mutex_);
            if (error && !error_) error_ = error;
            abandoned_ |= error != nullptr;
            // Counted after an error too.
            ++finished_;
            changed_.notify_all();
        });
    }
}

std::vector<std::int32_t> DirectoryPieces::ShareStarts(const DirectoryLayout& layout, const ArchiveReader& reader) {
    constexpr std::int64_t kSmallestShare = std::int64_t{2} << 20;
    const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::int64_t shares = std::clamp<std::int64_t>(cores - 1, 1, 3);
    shares = std::clamp<std::int64_t>(layout.end / kSmallestShare, 1, shares);
    if (dynamic_cast<const BuiltinTransform*>(&reader.Transform()) == nullptr) shares = 1;
    std::vector<std::int32_t> starts{0};
    const std::vector<std::int32_t>& dirs = layout.blockPos.Items();
    const std::vector<std::int32_t>& pos = layout.blockPos.Values();
    // With 8 cores and a 9 MiB directory, 3 shares start at 0 and at the first blocks at or past 3
    // and 6 MiB.
    for (std::size_t k = 0; k < dirs.size() && static_cast<std::int64_t>(starts.size()) < shares; ++k)
        if (pos[k] >= layout.end * static_cast<std::int64_t>(starts.size()) / shares) starts.push_back(dirs[k]);
    return starts;
}

bool DirectoryPieces::Hand(std::int64_t at, std::span<const std::uint8_t> bytes) {
    Piece piece{at, bytes};
    std::unique_lock lock(mutex_);
    if (abandoned_) return false;
    queue_.push_back(&piece);
    // Writer and encoders wait on the same variable, so notify_one could wake the wrong one.
    changed_.notify_all();
    changed_.wait(lock, [&] { return piece.written || abandoned_; });
    if (!piece.written) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), &piece));
        return false;
    }
    return piece.ok;
}

}  // namespace qm
