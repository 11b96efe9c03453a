#include "operations/DataCopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qm {

namespace {

constexpr std::int64_t kKernelChunk = 8 * 1024 * 1024;
constexpr std::size_t kBufferChunk = 256 * 1024;

// Positioned reads and writes through one reused buffer, for when the kernel cannot copy.
CopyResult CopyBuffered(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                        std::int64_t done, const std::function<void(std::int64_t)>& onBytes) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.empty()) buffer.resize(kBufferChunk);
    while (done < size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBufferChunk));
        const std::int64_t got = in.ReadAt(offset + done, std::span(buffer.data(), want));
        if (got < 0) return CopyResult::ReadError;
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
    if (offset < 0 || size < 0 || outOffset < 0) return CopyResult::Short;
    std::int64_t done = 0;
#if defined(__linux__)
    // In-kernel copy: no user-space buffer, and a reflink where the file system offers one.
    while (kernelCopy && done < size) {
        loff_t inPos = offset + done;
        loff_t outPos = outOffset + done;
        const auto want = static_cast<std::size_t>(std::min(size - done, kKernelChunk));
        const ssize_t n = ::copy_file_range(in.NativeHandle(), &inPos, out.NativeHandle(), &outPos, want, 0);
        if (n > 0) {
            done += n;
            if (onBytes) onBytes(n);
            continue;
        }
        if (n == 0) return CopyResult::Short;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM || errno == ETXTBSY)
            break;  // not offered here: copy through the buffer
        return errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? CopyResult::WriteError : CopyResult::ReadError;
    }
    if (done == size) return CopyResult::Ok;
#else
    (void)kernelCopy;
#endif
    return CopyBuffered(in, offset, size, out, outOffset, done, onBytes);
}

CopyResult ReadHead(const File& in, std::int64_t offset, std::int64_t size, std::int64_t limit,
                    std::vector<std::uint8_t>& out) {
    constexpr std::int64_t kChunk = 1 << 20;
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
            out.resize(static_cast<std::size_t>(done));
            return CopyResult::Short;
        }
    }
    return CopyResult::Ok;
}

bool DataInside(const File& volume, std::int32_t dataPos, std::int32_t dataSize) {
    if (dataPos < 0 || dataSize < 0) return false;
    const std::int64_t length = volume.Size();
    return length >= 0 && static_cast<std::int64_t>(dataPos) + dataSize <= length;
}

}  // namespace qm
