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

/// The volume's data of [dataPos, dataPos + dataSize) lies inside the file: both are non-negative and
/// the volume is at least that long. A shorter volume is a failure, found before anything is written.
bool DataInside(const File& volume, std::int32_t dataPos, std::int32_t dataSize);

}  // namespace qm
