// Copying a stretch of a volume file into another file in bounded chunks, whatever its size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/File.h"

namespace qm {

enum class CopyResult {
    Ok,
    Short,  // the source ended before offset + size
    ReadError,
    WriteError,
};

/// Copies `size` bytes at `offset` of `in` to the start of `out` (a new, empty file). Memory stays bounded
/// by one chunk. `onBytes` (may be empty) is told the bytes copied after each chunk. The copy runs in the
/// kernel where it can (`kernelCopy`), through a buffer otherwise. On ReadError and WriteError, `cause`
/// (when given) gets the system's words ("No space left on device", "File too large").
CopyResult CopyData(const File& in, std::int64_t offset, std::int64_t size, File& out,
                    const std::function<void(std::int64_t)>& onBytes = {}, bool kernelCopy = true,
                    std::string* cause = nullptr);

/// Reads at most `limit` bytes from the start of `size` bytes at `offset` of `in` into `out`, in the
/// same bounded chunks as CopyData: never more than `limit` bytes are held. Short when the source ends
/// first.
CopyResult ReadHead(const File& in, std::int64_t offset, std::int64_t size, std::int64_t limit,
                    std::vector<std::uint8_t>& out);
/// The same, writing at `outOffset` of `out` instead of its start.
CopyResult CopyDataTo(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                      const std::function<void(std::int64_t)>& onBytes = {}, bool kernelCopy = true,
                      std::string* cause = nullptr);

/// Copies pieces of files into one output file, each to its own position, with few system calls however
/// many pieces there are. Pieces that follow each other in the output are gathered in one buffer and
/// written with one call; pieces of one input with small gaps between them are read with one call, the
/// gaps then squeezed out. A piece of at least kKernelPiece bytes goes through the kernel's copy; when the
/// kernel declines (the input on another file system), that is learnt once and every later piece goes
/// through the buffer. Memory stays bounded by the buffer.
class GatheredCopy {
public:
    static constexpr std::size_t kBuffer = std::size_t{256} << 10;  // stays in the cache: 1 and 4 MiB were no faster
    static constexpr std::int64_t kGap = 16 * 1024;                 // a gap read with its neighbours, not skipped
    static constexpr std::int64_t kKernelPiece = 64 * 1024;         // the smallest piece copied by the kernel
    static constexpr std::size_t kPiecesPerRead = 4096;

    /// `onBytes` (may be empty) is told the bytes copied, after each write. `kernelCopy`: offer pieces
    /// to the kernel at all.
    explicit GatheredCopy(File& out, std::function<void(std::int64_t)> onBytes = {}, bool kernelCopy = true);

    /// Copies `size` bytes at `from` of `in` to `to` of the output: now, or by Flush() at the latest. The
    /// pieces of one input come in ascending order of `from`; `in` stays open until the next Flush().
    CopyResult Copy(const File& in, std::int64_t from, std::int64_t size, std::int64_t to);
    /// Reads and writes everything still gathered.
    CopyResult Flush();
    /// The system's words for the last ReadError or WriteError.
    const std::string& Cause() const { return cause_; }
    /// The kernel copies the pieces, as far as is known yet.
    bool KernelOffered() const { return kernel_; }

private:
    struct Piece {
        std::int64_t at;  // in the read's span
        std::int64_t size;
    };
    // Reads the open span into the buffer behind what is there and squeezes its gaps out.
    CopyResult ReadSpan();
    CopyResult WriteBuffer();
    CopyResult Failed(CopyResult result, const std::string& words);

    File& out_;
    std::function<void(std::int64_t)> onBytes_;
    bool kernel_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t outAt_ = 0;        // the output position of the buffer's first byte
    std::size_t filled_ = 0;        // the buffer's bytes read and in place
    const File* spanIn_ = nullptr;  // the read being gathered: its input, span and pieces
    std::int64_t spanFrom_ = 0;
    std::int64_t spanEnd_ = 0;
    std::int64_t spanOut_ = 0;  // its pieces' bytes
    std::vector<Piece> pieces_;
    std::string cause_;
};

/// The volume's data of [dataPos, dataPos + dataSize) lies inside the file: both are non-negative and
/// the volume is at least that long. A shorter volume is a failure, found before anything is written.
bool DataInside(const File& volume, std::int32_t dataPos, std::int32_t dataSize);

}  // namespace qm
