/*
 * Describes dragged rows as stretches of bytes inside archive volumes and reads them on demand,
 * without temporary files. StreamedFilesOf builds the descriptions, and PrepareStreamedDragOut
 * adds the checks and the error message around it. StreamedFileReader then serves one entry,
 * opening its volume at the first read if Open was not called before.
 */
#include "desktop/DragStream.h"

#include <algorithm>
#include <climits>

#include "base/Texts.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"

namespace qm {

StreamedDrag StreamedFilesOf(const AppState& app, const std::vector<std::int32_t>& items, char separator) {
    StreamedDrag drag;
    if (!app.reader.IsOpen()) return drag;
    for (std::int32_t i : items) {
        if (i < 1 || i > app.table.Count() || !app.table.At(i).IsFile()) continue;
        const ItemView item = app.table.At(i);
        const std::optional<std::string> name = ItemComponent(app.encoding, item, separator);
        if (!name) {
            // All or nothing: one unusable name drops the files gathered so far.
            drag.files.clear();
            drag.failure = ItemFailedText(item.name);
            return drag;
        }
        const FileRecord r = item.fileRecord();
        StreamedFile file{*name, app.reader.VolumePath(r.volume), r.dataPos, r.dataSize};
        // For equal names the later row wins but keeps the earlier place: rows a, b, a give the
        // third row's data first, then b.
        auto same = std::find_if(drag.files.begin(), drag.files.end(),
                                 [&](const StreamedFile& f) { return f.name == file.name; });
        if (same != drag.files.end())
            *same = std::move(file);
        else
            drag.files.push_back(std::move(file));
    }
    return drag;
}

std::optional<std::vector<StreamedFile>> PrepareStreamedDragOut(Desktop& desktop, AppState& app,
                                                                const std::vector<std::int32_t>& items,
                                                                char separator) {
    if (desktop.Work().Running() || !app.reader.IsOpen()) return std::nullopt;
    StreamedDrag drag = StreamedFilesOf(app, items, separator);
    if (!drag.failure.empty()) {
        // An unusable name is the one failure StreamedFilesOf reports, so the cause is fixed here.
        const Failure why{Cause::UnusableName};
        desktop.WithServices(
            [&](Services& s) { s.messages.ShowDetailedMessage(drag.failure, text::kError, MB_ICONERROR, why.Text()); });
        return std::nullopt;
    }
    if (drag.files.empty()) return std::nullopt;
    return std::move(drag.files);
}

bool StreamedFileReader::Open() {
    if (volume_.IsOpen()) return true;
    // The records hold 32-bit values; anything else names no data of a volume.
    if (file_.pos < 0 || file_.size < 0 || file_.pos > INT32_MAX || file_.size > INT32_MAX) {
        error_ = Failure{Cause::VolumeShort}.Text();
        return false;
    }
    // An empty entry needs no volume.
    if (file_.size == 0) return true;
    if (!volume_.Open(file_.volume, qm::File::Mode::Read)) {
        error_ = Failure{Cause::VolumeUnreadable, {}, volume_.LastError()}.Text();
        return false;
    }
    // The range test above makes both narrowing casts lossless.
    if (!DataInside(volume_, static_cast<std::int32_t>(file_.pos), static_cast<std::int32_t>(file_.size))) {
        error_ = Failure{Cause::VolumeShort}.Text();
        // Left open, the volume would make the next Open return true at its first line despite the
        // failed check.
        volume_.Close();
        return false;
    }
    return true;
}

// Gives the number of bytes read, 0 at the end or for an empty buffer, and -1 on failure with the
// offset unchanged.
std::int64_t StreamedFileReader::Read(std::span<std::uint8_t> out) {
    const std::int64_t left = file_.size - offset_;
    if (left <= 0 || out.empty()) return 0;
    if (!volume_.IsOpen() && !Open()) return -1;
    // With 100 bytes in the entry, offset 90 and a buffer of 64, this asks for 10, so a read never
    // runs into data after the entry.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(out.size())));
    const std::int64_t got = volume_.ReadAt(file_.pos + offset_, out.first(want));
    // The volume cut since it was opened: the file would come out short.
    if (got <= 0) return -1;
    // Advances by what was really read, so after a short read the next call goes on from there.
    offset_ += got;
    return got;
}

// The offset may equal the size, where Read then returns 0. A refused offset leaves the position
// as it was.
bool StreamedFileReader::Seek(std::int64_t offset) {
    if (offset < 0 || offset > file_.size) return false;
    offset_ = offset;
    return true;
}

}  // namespace qm
