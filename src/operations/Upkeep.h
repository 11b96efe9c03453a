// Archive upkeep: checking an archive, rebuilding it without dead space, and packing a folder into a
// new archive. None of them writes to the archive it reads. Each takes an optional progress sink, told
// bytes of data (items, for a verify without full reads) and asked between two pieces of work whether to
// stop, on the thread that runs it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/GuiPort.h"
#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"
#include "archive/Transform.h"
#include "archive/Walk.h"
#include "base/Failure.h"

namespace qm {

/// An archive opened for reading and walked, with what the walk said.
struct OpenedArchive {
    explicit OpenedArchive(std::shared_ptr<const RecordTransform> transform) : reader(std::move(transform)) {}
    ArchiveReader reader;
    ItemTable table;
    WalkReport report;
    std::vector<std::string> walkMessages;  // "Bad item type", "Damaged file table"
};

/// Opens and walks the archive at `path`. False, with the reader's reason in `error`, when it does not open.
[[nodiscard]] bool OpenArchiveForUpkeep(const std::string& path, OpenedArchive& archive, std::string& error,
                                        ProgressSink* progress = nullptr);

/// A problem that verify found; item 0 is the archive as a whole.
struct Problem {
    std::int32_t item = 0;
    std::string text;
};

/// Every problem of an opened archive, archive-wide ones first, then per file in table order: the walk's
/// messages; a volume that is missing or not a regular file; a negative dataPos or dataSize; data past the
/// volume's end; with `full`, any read that fails or ends early. Entries without data (position and size
/// 0) are read from no volume and are not checked. `cancelled` is set when the run was cancelled.
std::vector<Problem> VerifyArchive(const OpenedArchive& archive, bool full, ProgressSink* progress = nullptr,
                                   bool* cancelled = nullptr);

/// The outcome of compact and create. On failure `error` says what failed and `cause` why; a cancelled
/// run is no failure: `cancelled`, with `error` "Cancelled" and no cause.
struct UpkeepResult {
    bool ok = false;
    bool cancelled = false;
    std::string error;
    std::string cause;
    std::int64_t items = 0;
    std::int64_t files = 0;
    std::int64_t bytesBefore = 0;      // compact: main file and volumes read; create: data packed
    std::int64_t bytesAfter = 0;       // the new archive's files together
    std::vector<std::string> skipped;  // create: links and special files left out, as paths below FOLDER

    /// Ends the run: `what` failed because of `why`, or it was cancelled.
    const UpkeepResult& Fail(std::string what, const Failure& why) {
        cancelled = why.Cancelled();
        error = cancelled ? why.Text() : std::move(what);
        cause = cancelled ? std::string() : why.Text();
        return *this;
    }
};

/// Writes a new archive `out` holding every item of `archive` in table order with the same names, type
/// codes, aux fields, volume numbers and data, but only the data still referenced (bytes that several
/// items share stay shared), the directory blocks side by side after the header, the header copied but for
/// its root position and size. Refused for a damaged archive (any verify problem), an existing `out`
/// unless `force`, and an `out` that is (or whose volumes are) a file of the archive.
UpkeepResult CompactArchive(const OpenedArchive& archive, const std::filesystem::path& out, bool force,
                            ProgressSink* progress = nullptr);

struct CreateOptions {
    std::filesystem::path folder;
    std::filesystem::path out;
    std::shared_ptr<const RecordTransform> transform;
    /// The 8-bit encoding that names are stored in (default: their UTF-8 bytes).
    NameEncoding encoding;
    /// An archive whose header is copied (root fields aside); empty: the four checked bytes, version 1, zeros.
    std::string headerFrom;
    /// 0: data in the main file; else in volumes 1, 2, ... of at most this many bytes each.
    std::int64_t volumeSize = 0;
    bool force = false;
};

/// Packs the tree below `folder`: folders become directories, regular files file items, each folder's
/// entries in byte order of their names; a file's extension of 1 to 4 characters is its type text.
/// Links and special files are not followed but left out (listed in `skipped`). Everything is checked
/// before anything is written: names the encoding cannot hold, files over 2,147,483,647 bytes, data past
/// the largest offset, a file larger than the volume size.
UpkeepResult CreateArchive(const CreateOptions& options, ProgressSink* progress = nullptr);

/// Type text and name of a file name (UTF-8): "grass.dds" gives ("grass", "dds"); an extension of 0 or
/// more than 4 characters stays in the name with an empty type.
std::pair<std::string, std::string> SplitFileName(std::string_view fileName);

/// The type code whose type text is `type` (at most 4 bytes, none zero, most significant first).
std::int32_t TypeCodeFromText(std::string_view type);

}  // namespace qm
