// Reading file data out of an archive's volumes during an extraction: each volume opened once per command
// and shared by every writer, and per-thread read-ahead windows that serve small files from one read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/ArchiveReader.h"
#include "base/File.h"

namespace qm {

/// The volumes one command reads, each opened once and held open until the command ends, so that every
/// worker reads through the same handles.
class VolumeFiles {
public:
    struct Volume {
        File file;
        std::int64_t size = -1;
    };

    /// Volume n, opened on first use; null when it does not open (LastError() says why). Called from the
    /// planning thread only; the volumes it gives may be read from any thread.
    const Volume* Get(const ArchiveReader& reader, std::int32_t n);
    const std::string& LastError() const { return error_; }

private:
    std::unordered_map<std::int32_t, std::unique_ptr<Volume>> open_;
    const Volume* last_ = nullptr;
    std::int32_t lastNumber_ = 0;
    std::string error_;
};

/// One thread's read-ahead windows over the volumes: small files, which mostly lie side by side in a
/// volume, are served from one large read instead of a read each. A window that served a single file makes
/// the next read of that volume just the file's own bytes.
class ReadAhead {
public:
    static constexpr std::int64_t kWindow = 256 * 1024;
    static constexpr std::int64_t kSmall = 64 * 1024;
    static constexpr std::size_t kMaxWindows = 4;

    /// The data from the volume's window, read when the window does not hold it; empty for big data or
    /// a short read (the caller's copy then reports it). Valid until the next call.
    std::span<const std::uint8_t> Small(const VolumeFiles::Volume& volume, std::int64_t pos, std::int64_t size);

private:
    struct Window {
        const VolumeFiles::Volume* volume = nullptr;
        std::vector<std::uint8_t> bytes;
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::int64_t served = 0;
        bool readAhead = true;
    };
    Window& WindowOf(const VolumeFiles::Volume& volume);
    std::vector<Window> windows_;
};

}  // namespace qm
