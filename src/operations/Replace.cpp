#include "operations/Replace.h"

#include <limits>
#include <vector>

#include "base/Texts.h"
#include "operations/Browse.h"

namespace qm {

namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

// A failure that its text says whole.
Failure Fail(std::string text) { return {Cause::Other, {}, std::move(text)}; }

// Reads the record at recordPos back through the reader and compares it.
bool RecordIs(ArchiveReader& reader, std::int32_t recordPos, const FileRecord& expected) {
    FileRecord got;
    reader.Seek(SeekOrigin::Begin, recordPos);
    reader.ReadFileRecord(got);
    return !reader.LastReadShort() && got == expected;
}

// Writes the record, flushes it to stable storage and reads it back; the cause goes to `why`.
bool PutRecord(ArchiveReader& reader, std::int32_t recordPos, const FileRecord& record, std::string& why) {
    reader.Seek(SeekOrigin::Begin, recordPos);
    if (!reader.WriteFileRecord(record) || !reader.Flush()) {
        why = reader.LastError();
        return false;
    }
    if (!RecordIs(reader, recordPos, record)) {
        why = "The record read back differs from the one written";
        return false;
    }
    return true;
}

// The writer's lock on the main file and on the volume written, let go when the replacement ends.
class WriterLock {
public:
    WriterLock(ArchiveReader& reader, File& volume) : reader_(reader), volume_(volume) {}
    ~WriterLock() {
        volume_.Unlock();
        reader_.Unlock();
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    Failure Take(int waitMs, const std::string& volumePath) {
        if (!reader_.LockForWriting(waitMs))
            return Fail("Cannot lock " + reader_.Path() + ": " + reader_.MainFile().LastError());
        // Volume 0 is the main file itself: a second lock on it would wait for the first.
        if (!volume_.SameFileAs(reader_.MainFile()) && !volume_.LockExclusive(waitMs))
            return Fail("Cannot lock " + volumePath + ": " + volume_.LastError());
        return {};
    }

private:
    ArchiveReader& reader_;
    File& volume_;
};

// A damaged directory can lay entries over each other or over the header. A replacement changes the
// record's dataPos and dataSize; where those bytes are also part of another entry (kind word, record or
// name) or of the header, writing them would change or lose that entry.
bool RecordOverlapsOthers(const ItemTable& table, std::int32_t itemIndex) {
    const std::int64_t start = table.At(itemIndex).recordPos;
    const std::int64_t end = start + 8;
    if (start < static_cast<std::int64_t>(kHeaderSize)) return true;
    for (std::int32_t j = 1; j <= table.Count(); ++j) {
        const ItemView other = table.At(j);
        if (other.recordPos == start) continue;  // the same entry, met again through a shared block
        const std::int64_t from = static_cast<std::int64_t>(other.recordPos) - static_cast<std::int64_t>(kKindWordSize);
        const std::int64_t to = static_cast<std::int64_t>(other.recordPos) +
                                static_cast<std::int64_t>(other.IsFile() ? kFileRecordSize : kDirRecordSize) +
                                static_cast<std::int64_t>(other.name.size());
        if (from < end && start < to) return true;
    }
    return false;
}

}  // namespace

Failure ReplaceItemData(AppState& app, std::int32_t itemIndex, const std::string& path) {
    if (itemIndex < 1 || itemIndex > app.table.Count() || !app.table.At(itemIndex).IsFile())
        return Fail("Not a file item");
    const ItemView item = app.table.At(itemIndex);
    const FileRecord old = item.fileRecord();
    const std::int32_t recordPos = item.recordPos;
    if (RecordOverlapsOthers(app.table, itemIndex))
        return Fail("The item's record overlaps another entry of the archive");

    // The chosen file whole, read to its end: sizes of /proc and FUSE files say 0.
    std::vector<std::uint8_t> data;
    std::string why;
    if (!ReadWholeFile(path, data, &why, kMaxOffset)) return Fail("Cannot read " + path + ": " + why);

    if (!app.reader.IsOpen()) return Fail("No archive is open");
    if (!app.reader.Writable()) return Fail("The archive " + app.reader.Path() + " was opened for reading only");
    const std::string volumePath = app.reader.VolumePath(old.volume);
    File volume;
    if (!volume.Open(volumePath, File::Mode::ReadWrite))
        return Fail("Cannot open " + volumePath + ": " + volume.LastError());
    // From here to the end no other writer changes the archive: the volume's end stays where it was found.
    WriterLock lock(app.reader, volume);
    if (Failure locked = lock.Take(app.lockWaitMs, volumePath); locked.Failed()) return locked;
    app.reader.DiscardBuffer();
    // A table read before another program changed the archive may name a dead block: writing there would
    // be lost.
    if (app.walk.loaded && CurrentState(app.reader, *app.walk.loaded) != *app.walk.loaded)
        return {Cause::ArchiveChanged};

    const std::int64_t oldEnd = volume.Size();
    if (oldEnd < 0) return Fail("Cannot open " + volumePath + ": " + volume.LastError());
    const auto size = static_cast<std::int64_t>(data.size());
    if (oldEnd > kMaxOffset - size) return Fail("The new data would end past 2147483647 in " + volumePath);

    FileRecord updated = old;
    updated.dataPos = static_cast<std::int32_t>(oldEnd);
    updated.dataSize = static_cast<std::int32_t>(size);

    // Appended bytes that no record refers to are cut off again (a full disk stays no fuller); the reader
    // forgets what it may hold of them.
    auto dropAppended = [&] {
        (void)volume.Truncate(oldEnd);
        app.reader.DiscardBuffer();
    };
    // The data first, on stable storage, so that the record never points at data not yet written.
    if (!volume.WriteAt(oldEnd, data) || !volume.Flush()) {
        const std::string reason = volume.LastError();
        dropAppended();
        return Fail("Cannot write the new data to " + volumePath + ": " + reason);
    }
    if (!PutRecord(app.reader, recordPos, updated, why)) {
        const std::string reason = "Cannot write the record of the item: " + why;
        if (!PutRecord(app.reader, recordPos, old, why))
            return Fail(reason + "; the old record could not be put back: " + why);
        dropAppended();  // only now that the old record is back on disk
        return Fail(reason);
    }
    app.table.SetFileRecord(itemIndex, updated);
    if (app.walk.loaded) NoteGrown(*app.walk.loaded, old.volume, oldEnd + size);
    return {};
}

std::int32_t ReplaceSelectedItem(AppState& app, const ReplaceServices& s) {
    const std::vector<std::int32_t> rows = s.list.SelectedRows();
    if (rows.empty()) return 0;
    const std::int32_t i = s.list.RowData(rows.front());
    if (i < 1 || i > app.table.Count() || !app.table.At(i).IsFile()) return 0;
    const std::optional<std::string> chosen = s.dialogs.OpenFile(text::kOpen, text::kAllFilesFilter);
    if (!chosen) return 0;
    if (const Failure failure = ReplaceItemData(app, i, *chosen); failure.Failed()) {
        s.messages.ShowDetailedMessage(text::kFalied, text::kError, MB_ICONERROR, failure.Text());
        return 0;
    }
    RefreshItemRows(app, s.list, i);
    s.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    return i;
}

}  // namespace qm
