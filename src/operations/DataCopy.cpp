/*
 * Copies a byte range between files, or reads the start of one into memory, and reports the
 * outcome as a CopyResult. CopyData goes through CopyDataTo, which tries the kernel first and
 * hands what is left to the buffered loop; `done` carries the position from one to the other.
 * DataInside checks a range against the file's length, so a caller can refuse it before copying.
 */
#include "operations/DataCopy.h"

#include <algorithm>
#include <vector>

#include "platform/Platform.h"

namespace qm {

namespace {

constexpr std::size_t kBufferChunk = 256 * 1024;

// Positioned reads and writes through one reused buffer, for when the kernel cannot copy.
CopyResult CopyBuffered(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                        std::int64_t done, const std::function<void(std::int64_t)>& onBytes) {
    // One buffer per thread, so copies running in parallel never share it; it is allocated on a
    // thread's first buffered copy and kept for later ones.
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.empty()) buffer.resize(kBufferChunk);
    while (done < size) {
        // The last chunk is cut to what remains: 600 KiB goes as 256, 256 and 88 KiB.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBufferChunk));
        const std::int64_t got = in.ReadAt(offset + done, std::span(buffer.data(), want));
        if (got < 0) return CopyResult::ReadError;
        // Bytes are still wanted here, so a read of 0 means the source has ended; without this
        // exit the loop would never finish.
        if (got == 0) return CopyResult::Short;
        if (!out.WriteAt(outOffset + done, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got))))
            return CopyResult::WriteError;
        done += got;
        if (onBytes) onBytes(got);
    }
    return CopyResult::Ok;
}

}  // namespace

CopyResult CopyData(const File& in, std::int64_t offset, std::int64_t size, File& out,
                    const std::function<void(std::int64_t)>& onBytes, bool kernelCopy) {
    return CopyDataTo(in, offset, size, out, 0, onBytes, kernelCopy);
}

CopyResult CopyDataTo(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                      const std::function<void(std::int64_t)>& onBytes, bool kernelCopy) {
    // A negative offset or size is refused as Short before anything is read or written.
    if (offset < 0 || size < 0 || outOffset < 0) return CopyResult::Short;
    std::int64_t done = 0;
    if (kernelCopy) {
        switch (platform::KernelCopy(in, offset, size, out, outOffset, done, onBytes)) {
            case platform::KernelCopyResult::Done:
                return CopyResult::Ok;
            case platform::KernelCopyResult::Short:
                return CopyResult::Short;
            case platform::KernelCopyResult::ReadError:
                return CopyResult::ReadError;
            case platform::KernelCopyResult::WriteError:
                return CopyResult::WriteError;
            case platform::KernelCopyResult::NotOffered:
                break;  // copy the rest through the buffer
        }
    }
    return CopyBuffered(in, offset, size, out, outOffset, done, onBytes);
}

CopyResult ReadHead(const File& in, std::int64_t offset, std::int64_t size, std::int64_t limit,
                    std::vector<std::uint8_t>& out) {
    constexpr std::int64_t kChunk = 1 << 20;
    // A negative size or limit becomes 0, which gives Ok with `out` empty.
    const std::int64_t want = std::max<std::int64_t>(0, std::min(size, limit));
    out.clear();
    out.reserve(static_cast<std::size_t>(want));
    std::int64_t done = 0;
    while (done < want) {
        const std::int64_t n = std::min(kChunk, want - done);
        out.resize(static_cast<std::size_t>(done + n));
        const std::int64_t got = in.ReadAt(offset + done, std::span(out.data() + done, static_cast<std::size_t>(n)));
        if (got < 0) return CopyResult::ReadError;
        done += got;
        if (got < n) {
            // Drops the unread tail of the chunk, so `out` holds just the bytes read.
            out.resize(static_cast<std::size_t>(done));
            return CopyResult::Short;
        }
    }
    return CopyResult::Ok;
}

bool DataInside(const File& volume, std::int32_t dataPos, std::int32_t dataSize) {
    if (dataPos < 0 || dataSize < 0) return false;
    const std::int64_t length = volume.Size();
    // Widened before adding: 2,000,000,000 + 1,000,000,000 would overflow 32 bits. Data ending
    // exactly at the file's end passes.
    return length >= 0 && static_cast<std::int64_t>(dataPos) + dataSize <= length;
}

}  // namespace qm
