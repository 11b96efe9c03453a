// create's scan: the listed folders turned into the packed tree, every name and size checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/GuiPort.h"
#include "base/Failure.h"
#include "base/File.h"
#include "operations/CreateLister.h"
#include "operations/CreatePackList.h"
#include "operations/Upkeep.h"

namespace qm {

// Adds the tree below FOLDER to the packed list in the lister's order, depth first. Links and special
// files are left out (in `skipped`), as are OUT and its volumes; a name the encoding cannot hold, a file
// too large and folders too deep end the scan with its failure in `error`.
struct FolderScan {
    const CreateOptions& options;
    PackList& list;
    std::vector<std::string>& skipped;
    FolderLister& lister;
    const std::vector<FileId>& own;  // OUT and its volumes as they stand: never packed into themselves
    ProgressSink* progress;          // asked before each folder whether to stop; may be null
    Failure error;

    /// False after the failure, set in `error`.
    bool Fail(Failure why);
    bool Fail(const std::string& rel, std::string why);
    /// Adds the entries of `node` (the folder below FOLDER at `rel`) under `parent`, depth first.
    bool Walk(FolderLister::Node& node, std::int32_t parent, const std::string& rel, std::int32_t depth);

private:
    std::string Shown(const std::string& rel) const;
    bool BadName(const std::string& path);
};

}  // namespace qm
