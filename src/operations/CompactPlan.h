// compact's plan: the data still referenced, as runs of each volume copied to their new positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "archive/ItemTable.h"

namespace qm {

/// A stretch of a volume copied as one piece to its new position.
struct CopyRun {
    std::int32_t volume;
    std::int32_t oldPos;
    std::int32_t length;
    std::int32_t newPos;
};

/// One volume's runs (`count` of them from `first`, in order) and the size of its new file.
struct VolumePlan {
    std::size_t first;
    std::size_t count;
    std::int64_t end;
};

/// Lays out the data the table's files refer to, by volume and position, into `runs` (each volume laid out
/// from 0, runs ascending by volume and old position) and `plans` by volume: the union of overlapping or
/// touching ranges is copied as one piece, so bytes that several items share stay shared; entries without
/// data keep position 0. Returns the count of file items.
std::int64_t PlanRuns(const ItemTable& table, std::vector<CopyRun>& runs, std::map<std::int32_t, VolumePlan>& plans);

/// Moves volume 0's runs behind a directory of `directoryEnd` bytes. False when a volume would then reach
/// past the largest offset.
bool PlaceBehindDirectory(std::int64_t directoryEnd, std::vector<CopyRun>& runs,
                          std::map<std::int32_t, VolumePlan>& plans);

/// The new position of data at `pos` of `volume`: in the last run of its volume that starts at or before it.
std::int32_t NewPosition(const std::vector<CopyRun>& runs, std::int32_t volume, std::int32_t pos);

}  // namespace qm
