#include "operations/Replace.h"

#include <limits>
#include <vector>

#include "archive/Texts.h"

namespace qm {

namespace {

constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

bool Fail(std::string* detail, std::string text) {
    if (detail) *detail = std::move(text);
    return false;
}

// Reads the record at recordPos back through the reader and compares it.
bool RecordIs(ArchiveReader& reader, std::int32_t recordPos, const FileRecord& expected) {
    FileRecord got;
    reader.Seek(SeekOrigin::Begin, recordPos);
    reader.ReadFileRecord(got);
    return !reader.LastReadShort() && got == expected;
}

// Writes the record, flushes it to stable storage and reads it back.
bool PutRecord(ArchiveReader& reader, std::int32_t recordPos, const FileRecord& record) {
    reader.Seek(SeekOrigin::Begin, recordPos);
    return reader.WriteFileRecord(record) && reader.Flush() && RecordIs(reader, recordPos, record);
}

// The chosen file whole; a size that no record could hold is refused before anything is read.
bool ReadNewData(const std::string& path, std::vector<std::uint8_t>& data, std::string* detail) {
    File src;
    if (!src.Open(path, File::Mode::Read)) return Fail(detail, "Cannot read " + path + ": " + LastErrorText());
    const std::int64_t size = src.Size();
    if (size < 0) return Fail(detail, "Cannot read " + path + ": " + LastErrorText());
    if (size > kMaxOffset) return Fail(detail, "The file is too large for the archive: " + path);
    data.resize(static_cast<std::size_t>(size));
    if (src.ReadAt(0, data) != size) return Fail(detail, "Cannot read " + path + ": " + LastErrorText());
    return true;
}

}  // namespace

bool ReplaceItemData(AppState& app, std::int32_t itemIndex, const std::string& path, std::string* detail) {
    if (itemIndex < 1 || itemIndex > app.table.Count() || !app.table.At(itemIndex).IsFile())
        return Fail(detail, "Not a file item");
    const ItemView item = app.table.At(itemIndex);
    const FileRecord old = item.fileRecord();
    const std::int32_t recordPos = item.recordPos;

    std::vector<std::uint8_t> data;
    if (!ReadNewData(path, data, detail)) return false;

    const std::string volumePath = app.reader.VolumePath(old.volume);
    File volume;
    if (!app.reader.IsOpen() || !volume.Open(volumePath, File::Mode::ReadWrite))
        return Fail(detail, "Cannot open " + volumePath + ": " + LastErrorText());
    const std::int64_t oldEnd = volume.Size();
    if (oldEnd < 0) return Fail(detail, "Cannot open " + volumePath + ": " + LastErrorText());
    const auto size = static_cast<std::int64_t>(data.size());
    if (oldEnd > kMaxOffset - size) return Fail(detail, "The new data would end past 2147483647 in " + volumePath);

    FileRecord updated = old;
    updated.dataPos = static_cast<std::int32_t>(oldEnd);
    updated.dataSize = static_cast<std::int32_t>(size);

    // Appended bytes that no record refers to are cut off again, except from the main file: the reader may
    // hold them in its buffer, and unreferenced bytes there are harmless.
    auto dropAppended = [&] {
        if (old.volume != 0) (void)volume.Truncate(oldEnd);
    };
    // The data first, on stable storage, so that the record never points at data not yet written.
    if (!volume.WriteAt(oldEnd, data) || !volume.Flush()) {
        const std::string reason = LastErrorText();
        dropAppended();
        return Fail(detail, "Cannot write the new data to " + volumePath + ": " + reason);
    }
    if (!PutRecord(app.reader, recordPos, updated)) {
        const std::string reason = "Cannot write the record of the item: " + LastErrorText();
        if (!PutRecord(app.reader, recordPos, old))
            return Fail(detail, reason + "; the old record could not be put back");
        dropAppended();  // only now that the old record is back on disk
        return Fail(detail, reason);
    }
    app.table.SetFileRecord(itemIndex, updated);
    return true;
}

void ReplaceSelectedItem(AppState& app, Services& s) {
    const std::vector<std::int32_t> rows = s.list.SelectedRows();
    if (rows.empty()) return;
    const std::int32_t i = s.list.RowData(rows.front());
    if (i < 1 || i > app.table.Count() || !app.table.At(i).IsFile()) return;
    const std::optional<std::string> chosen = s.dialogs.OpenFile(text::kOpen, text::kAllFilesFilter);
    if (!chosen) return;
    std::string detail;
    if (ReplaceItemData(app, i, *chosen, &detail)) {
        s.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    } else {
        std::string message = text::kFalied;
        if (!detail.empty()) message += "\n" + detail;
        s.messages.ShowMessage(message, text::kError, MB_ICONERROR);
    }
}

}  // namespace qm
