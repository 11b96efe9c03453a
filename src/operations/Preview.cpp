#include "operations/Preview.h"

#include "archive/Failure.h"
#include "operations/DataCopy.h"

namespace qm {

ItemHead ReadItemHead(const AppState& app, std::int32_t itemIndex, std::int64_t limit) {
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
    head.size = record.dataSize;
    if (ReadHead(volume, record.dataPos, record.dataSize, limit, head.bytes) != CopyResult::Ok) {
        head.bytes.clear();
        head.cause = FixedText(Cause::VolumeUnreadable);
    }
    return head;
}

}  // namespace qm
