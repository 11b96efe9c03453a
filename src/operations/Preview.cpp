/*
 * Reads a window of one file item's data straight from its volume, which each call opens itself. A
 * failure comes back as text in `cause` with `bytes` empty; an entry without data gives neither.
 */
#include "operations/Preview.h"

#include <algorithm>

#include "base/Failure.h"
#include "operations/DataCopy.h"

namespace qm {

ItemHead ReadItemHead(const AppState& app, std::int32_t itemIndex, std::int64_t limit) {
    return ReadItemRange(app, itemIndex, 0, limit);
}

ItemHead ReadItemRange(const AppState& app, std::int32_t itemIndex, std::int64_t offset, std::int64_t limit) {
    ItemHead head;
    if (itemIndex < 1 || itemIndex > app.table.Count() || !app.table.At(itemIndex).IsFile()) {
        head.cause = "Not a file item";
        return head;
    }
    const FileRecord record = app.table.At(itemIndex).fileRecord();
    if (record.dataPos == 0 && record.dataSize == 0) return head;  // an empty entry: nothing stored
    File volume;
    if (!volume.Open(app.reader.VolumePath(record.volume), File::Mode::Read)) {
        head.cause = volume.LastError();
        return head;
    }
    if (!DataInside(volume, record.dataPos, record.dataSize)) {
        head.cause = FixedText(Cause::VolumeShort);
        return head;
    }
    // Set before the read, so a failed read still reports the size.
    head.size = record.dataSize;
    // Pulls the offset into the data: with dataSize 100, offset 150 becomes 100 and leaves 0 bytes
    // to read.
    const std::int64_t from = std::clamp<std::int64_t>(offset, 0, record.dataSize);
    if (ReadHead(volume, record.dataPos + from, record.dataSize - from, limit, head.bytes) != CopyResult::Ok) {
        head.bytes.clear();
        head.cause = FixedText(Cause::VolumeUnreadable);
    }
    return head;
}

}  // namespace qm
