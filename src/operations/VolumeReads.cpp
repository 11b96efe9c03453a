/*
 * Opens volumes on demand and serves small pieces of them from memory. VolumeFiles keeps a volume
 * under its number once it has opened; ReadAhead keeps windows keyed by the address of such a
 * volume, so the VolumeFiles must outlive it.
 */
#include "operations/VolumeReads.h"

#include <algorithm>

namespace qm {

const VolumeFiles::Volume* VolumeFiles::Get(const ArchiveReader& reader, std::int32_t n) {
    if (last_ && lastNumber_ == n) return last_;
    auto found = open_.find(n);
    if (found == open_.end()) {
        auto v = std::make_unique<Volume>();
        if (!v->file.Open(reader.VolumePath(n), File::Mode::Read)) {
            // A failed open is not stored, so the next call for this number tries again.
            error_ = v->file.LastError();
            return nullptr;
        }
        v->size = v->file.Size();
        found = open_.emplace(n, std::move(v)).first;
    }
    lastNumber_ = n;
    return last_ = found->second.get();
}

std::span<const std::uint8_t> ReadAhead::Small(const VolumeFiles::Volume& volume, std::int64_t pos, std::int64_t size) {
    if (size > kSmall) return {};
    Window& w = WindowOf(volume);
    if (pos < w.start || pos + size > w.start + w.length) {
        if (w.length > 0) w.readAhead = w.served > 1;
        // Stops at the volume's end: at 1000000 in a volume of 1100000 bytes it asks for 100000,
        // not 262144.
        const std::int64_t want = w.readAhead ? std::min(kWindow, std::max(size, volume.size - pos)) : size;
        w.bytes.resize(static_cast<std::size_t>(kWindow));
        w.length = 0;
        w.served = 0;
        const std::int64_t got = volume.file.ReadAt(pos, std::span(w.bytes.data(), static_cast<std::size_t>(want)));
        if (got < size) return {};
        w.start = pos;
        w.length = got;
    }
    ++w.served;
    return std::span<const std::uint8_t>(w.bytes.data() + (pos - w.start), static_cast<std::size_t>(size));
}

ReadAhead::Window& ReadAhead::WindowOf(const VolumeFiles::Volume& volume) {
    for (auto& w : windows_)
        if (w.volume == &volume) return w;
    // Drops the window created first, not the one used least recently.
    if (windows_.size() >= kMaxWindows) windows_.erase(windows_.begin());
    windows_.push_back(Window{&volume, {}, 0, 0, 0, true});
    return windows_.back();
}

}  // namespace qm
