#include "operations/DataCopy.h"

#include <algorithm>
#include <vector>

#include "platform/Platform.h"

namespace qm {

namespace {

constexpr std::size_t kBufferChunk = 256 * 1024;

CopyResult Failed(CopyResult result, const std::string& words, std::string* cause) {
    if (cause) *cause = words;
    return result;
}

// Positioned reads and writes through one reused buffer, for when the kernel cannot copy.
CopyResult CopyBuffered(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                        std::int64_t done, const std::function<void(std::int64_t)>& onBytes, std::string* cause) {
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.empty()) buffer.resize(kBufferChunk);
    while (done < size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBufferChunk));
        const std::int64_t got = in.ReadAt(offset + done, std::span(buffer.data(), want));
        if (got < 0) return Failed(CopyResult::ReadError, in.LastError(), cause);
        if (got == 0) return CopyResult::Short;
        if (!out.WriteAt(outOffset + done, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got))))
            return Failed(CopyResult::WriteError, out.LastError(), cause);
        done += got;
        if (onBytes) onBytes(got);
    }
    return CopyResult::Ok;
}

}  // namespace

CopyResult CopyData(const File& in, std::int64_t offset, std::int64_t size, File& out,
                    const std::function<void(std::int64_t)>& onBytes, bool kernelCopy, std::string* cause) {
    return CopyDataTo(in, offset, size, out, 0, onBytes, kernelCopy, cause);
}

CopyResult CopyDataTo(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                      const std::function<void(std::int64_t)>& onBytes, bool kernelCopy, std::string* cause) {
    if (offset < 0 || size < 0 || outOffset < 0) return CopyResult::Short;
    std::int64_t done = 0;
    if (kernelCopy) {
        int code = 0;
        const platform::KernelCopyResult result =
            platform::KernelCopy(in, offset, size, out, outOffset, done, onBytes, code);
        switch (result) {
            case platform::KernelCopyResult::Done:
                return CopyResult::Ok;
            case platform::KernelCopyResult::Short:
                return CopyResult::Short;
            case platform::KernelCopyResult::ReadError:
                return Failed(CopyResult::ReadError, ErrorText(code), cause);
            case platform::KernelCopyResult::WriteError:
                return Failed(CopyResult::WriteError, ErrorText(code), cause);
            case platform::KernelCopyResult::NotOffered:
                break;  // copy the rest through the buffer
        }
    }
    return CopyBuffered(in, offset, size, out, outOffset, done, onBytes, cause);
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
