// Closing an archive and walking its directory into the item table and the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/GuiPort.h"
#include "archive/ItemTable.h"

namespace qm {

/// Items lie at most this many levels below the root: a directory at this depth is listed, its block not walked.
inline constexpr std::int32_t kMaxWalkDepth = 1024;
/// Volumes a walk keeps track of for writers' checks; a hostile table names any number.
inline constexpr std::size_t kMaxVolumesMet = 4096;

struct WalkServices {
    TreeSink& tree;
    ListSink& list;
    MessageBoxService& messages;
    ProgressSink* progress = nullptr;
};

/// What an item table was read from: the header's root fields and the sizes of the main file and of the
/// volumes its files name. A writer compares it with the archive under its lock: another program's change
/// since the walk shows in one of them.
struct LoadedState {
    std::int32_t rootPos = 0;
    std::int32_t rootSize = 0;
    std::int64_t mainSize = -1;
    std::vector<std::pair<std::int32_t, std::int64_t>> volumes;  // ascending volume numbers but 0; -1: missing
    bool operator==(const LoadedState&) const = default;
};

/// The state of the archive open in `reader` now, read from its files (not from what the reader holds),
/// for the volumes named in `like`.
LoadedState CurrentState(const ArchiveReader& reader, const LoadedState& like);

/// Notes that this program's own write made volume `volume` (0: the main file) `size` bytes long.
void NoteGrown(LoadedState& state, std::int32_t volume, std::int64_t size);

/// What a walk met besides good entries.
struct WalkReport {
    std::int32_t badItemTypes = 0;  // blocks that ended at a kind word other than 0 or 1
    std::int32_t damaged = 0;       // overlapping blocks, depth bound, cut-off entries, item bound
    bool itemBoundReached = false;  // the item or name-byte bound ended the walk
    bool cancelled = false;         // the progress sink asked to stop; the table holds what was read
    /// The volumes other than 0 that the walk's files name (at most kMaxVolumesMet of them).
    std::set<std::int32_t> volumesMet;
    /// The furthest byte of the main file that a walked block or entry reaches (an entry's trailer may
    /// reach past the file's end): new blocks go behind it, never among bytes the walk counts as walked.
    std::int64_t reachedEnd = 0;
    /// Set when the walk read the whole directory (LoadDirectory only).
    std::optional<LoadedState> loaded;
    /// The walk met damage: the table holds what was read before it. A bad item type is no damage: the
    /// walk went on past it as the format has it.
    bool Damaged() const { return damaged != 0; }
    /// The walk met neither damage nor a bad item type, so it showed no message.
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
/// are made, an entry cut off by the end of the file ends its block, and an entry whose nameLength is
/// above kMaxNameLength is not listed and ends the walk before its name is read. Each of these shows
/// text::kDamagedFileTable once per report.
void WalkDirectory(std::int32_t parentIndex, NodeId parentNode, const DirRecord& d, ItemTable& table,
                   ArchiveReader& reader, const WalkServices& services, WalkReport& report);

}  // namespace qm
