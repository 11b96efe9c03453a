// Dragging file rows out without extracting first: the drop target is given each file's name and size, and
// reads its bytes from the archive when it asks for them, in reads as large as it asks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/File.h"
#include "desktop/Desktop.h"
#include "operations/App.h"
#include "operations/OutputNames.h"

namespace qm {

/// One file of a drag: where its bytes lie in the archive.
struct StreamedFile {
    std::string name;    // the file name (UTF-8), by the extraction's name rules
    std::string volume;  // the volume file that holds the data
    std::int64_t pos = 0;
    std::int64_t size = 0;
};

struct StreamedDrag {
    std::vector<StreamedFile> files;  // the file items among the rows, in their order, each name once
    std::string failure;              // "Failed to extract NAME item" of a name no file can have; "" when none
};

/// The files of the file items among `items` (directories are left out). Two rows of one name give one
/// file with the later row's data, as an extraction into one folder would. A name that the extraction
/// refuses stops it: no files, and the failure of that item.
StreamedDrag StreamedFilesOf(const AppState& app, const std::vector<std::int32_t>& items,
                             char separator = kFolderSeparator);

/// What a drag of the list's selected rows hands over; nullopt when there is nothing to drag, while a
/// command runs, or after a refused name (its message shown).
std::optional<std::vector<StreamedFile>> PrepareStreamedDragOut(Desktop& desktop, AppState& app,
                                                                const std::vector<std::int32_t>& items,
                                                                char separator = kFolderSeparator);

/// A file's bytes read from its volume on demand: memory stays that of the caller's buffer.
class StreamedFileReader {
public:
    explicit StreamedFileReader(StreamedFile file) : file_(std::move(file)) {}
    /// Opens the volume; false when it does not open or ends before the data does (LastError() says why).
    bool Open();
    /// Up to out.size() bytes from the current offset on; the count read (0 at the end), -1 on a read error
    /// or a volume that was cut meanwhile.
    std::int64_t Read(std::span<std::uint8_t> out);
    /// Moves the offset within [0, Size()]; false (unmoved) outside.
    bool Seek(std::int64_t offset);
    std::int64_t Offset() const { return offset_; }
    std::int64_t Size() const { return file_.size; }
    const StreamedFile& File() const { return file_; }
    const std::string& LastError() const { return error_; }

private:
    StreamedFile file_;
    qm::File volume_;
    std::int64_t offset_ = 0;
    std::string error_;
};

}  // namespace qm
