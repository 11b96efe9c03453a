// Extraction of file items and directory trees into a folder the user chose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/Failure.h"
#include "operations/App.h"
#include "operations/OutputNames.h"

namespace qm {

/// "Extracting \"Pack.DDS\" ..." (the "." stands also when the type text is empty).
std::string ExtractingText(std::string_view name, std::string_view typeText);
/// "Failed to extract NAME item" and "Failed to extract NAME directory".
std::string ItemFailedText(std::string_view name);
/// The end of an extraction that wrote everything asked for from a damaged table (what the walk read):
/// "Damaged file table: 3 files written, from the items read before the damage".
std::string DamagedExtractionText(std::int64_t files);
/// Shows how an extraction that failed nowhere ended: "Successfully", or DamagedExtractionText when the
/// open archive's walk met damage (a bad item type is none).
void ShowExtracted(const AppState& app, MessageBoxService& messages, std::int64_t files);
std::string DirectoryFailedText(std::string_view name);

/// What became of an item of an extraction.
enum class ExtractOutcome {
    Written,  // the file was written
    Kept,     // a file stood at its name and stays (ExtractPolicy::keepExisting)
    Nothing,  // an empty entry: nothing to write
    Failed,   // shown and passed over (ExtractPolicy::keepGoing); a file or a directory
};

/// Hears of each item as the extraction is done with it, on the thread that owns the services; with
/// several writers in the order they finish.
class ExtractObserver {
public:
    /// A file item's extraction starts (its status text is set).
    virtual void Started(std::int32_t item) { (void)item; }
    virtual void Done(std::int32_t item, ExtractOutcome outcome) = 0;

protected:
    ~ExtractObserver() = default;
};

/// Files and data bytes that an extraction of directory d (0 = the root) and all below it would write.
struct ExtractTotals {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};
ExtractTotals CountTree(const ItemTable& table, std::int32_t dirIndex);

/// Writes file item i to folder + OutputFileName. True when written, or for an empty entry (position and
/// size 0, nothing written). False when it is not a file, its name would leave the folder, the volume does
/// not open or ends before the data does, the output name holds a folder or a file of the archive, or
/// the write fails; what was written is removed, and an existing file stays as it was. No link below the
/// folder is followed. Appends the separator to `folder`. `failure` (when given) says why it failed;
/// its cause is Cancelled when the progress sink asked to stop.
bool ExtractItem(AppState& app, const ExtractServices& s, std::int32_t itemIndex, std::string& folder,
                 Failure* failure = nullptr);
/// Extracts directory d with all below it: the root straight into `folder`, any other into folder + name.
/// `failure` (when given) says why, when the failure is not one that a message of a level below showed;
/// its cause is Cancelled when the progress sink asked to stop.
bool ExtractDirectory(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& folder,
                      Failure* failure = nullptr);
/// As ExtractItem for a file and ExtractDirectory for a directory, but below folder + the names of the
/// item's parent directories (an empty name adds none), each made when missing and never reached through
/// a link: "Textures/grass.DDS" lands in folder/Textures/grass.DDS. A parent whose name cannot be a
/// folder name fails with Cause::UnusableName.
bool ExtractKeepingPath(AppState& app, const ExtractServices& s, std::int32_t itemIndex, std::string& folder,
                        Failure* failure = nullptr);
/// Makes `path` and extracts d's children into it in table order; shows the item or directory message of
/// the first failure and returns false.
bool ExtractDirectoryTree(AppState& app, const ExtractServices& s, std::int32_t dirIndex, std::string& path);

void ExtractSelectedItems(AppState& app, const ExtractServices& s);
void ExtractAllItems(AppState& app, const ExtractServices& s);
void ExtractSelectedDirectory(AppState& app, const ExtractServices& s);

}  // namespace qm
