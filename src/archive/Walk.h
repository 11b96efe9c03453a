// Closing an archive and walking its directory into the item table and the tree.
#pragma once

#include <cstdint>

#include "archive/ArchiveReader.h"
#include "archive/GuiPort.h"
#include "archive/ItemTable.h"

namespace qm {

/// Items lie at most this many levels below the root: a directory at this depth is listed, its block not walked.
inline constexpr std::int32_t kMaxWalkDepth = 1024;

struct WalkServices {
    TreeSink& tree;
    ListSink& list;
    MessageBoxService& messages;
    ProgressSink* progress = nullptr;
};

/// What a walk met besides good entries.
struct WalkReport {
    std::int32_t badItemTypes = 0;  // blocks that ended at a kind word other than 0 or 1
    std::int32_t damaged = 0;       // overlapping blocks, depth bound, cut-off entries, item bound
    bool itemBoundReached = false;  // the item or name-byte bound ended the walk
    bool cancelled = false;         // the progress sink asked to stop; the table holds what was read
    bool Clean() const { return badItemTypes == 0 && damaged == 0; }
};

/// Empties the table, the tree and the list, and closes the reader.
void CloseArchive(ItemTable& table, ArchiveReader& reader, TreeSink& tree, ListSink& list);

/// Walks the open archive from the root: the "ROOT" node (data 0), one item per entry, one node per
/// directory, then expands the root node. Problems are shown through the message box as they are met.
WalkReport LoadDirectory(ItemTable& table, ArchiveReader& reader, const WalkServices& services);

/// Walks the block of `d` and all below it, depth first, appending items under parentIndex.
/// Bounded: blocks are disjoint, so an entry whose block overlaps bytes walked before (its own block's or
/// another's, the entries running past a block's end included) is listed, its block not walked, and the
/// walk ends there; depth is bounded, at most (main file size / 21) items and (main file size) name bytes
/// are made, and an entry cut off by the end of the file ends its block. Each of these shows
/// text::kDamagedFileTable once per report.
void WalkDirectory(std::int32_t parentIndex, NodeId parentNode, const DirRecord& d, ItemTable& table,
                   ArchiveReader& reader, const WalkServices& services, WalkReport& report);

}  // namespace qm
