// The idle status bar text: how many files the list shows and their size, and the selection's.
#pragma once

#include <cstdint>
#include <string>

#include "operations/App.h"

namespace qm {

/// FormatSize's form for any count of bytes ("0 B", "1.5 KB", "3.25 GB"); past 2^31 bytes still in GB.
std::string FormatTotal(std::int64_t bytes);

/// "3 files, 1.5 KB" and, with a selection, "3 files, 1.5 KB; 2 selected, 1 KB"; "1 file, 10 B". While a
/// filter hides some (`shown` >= 0): "3 files, 1.5 KB; 2 shown; ...".
std::string CountsText(std::int64_t files, std::int64_t bytes, std::int64_t selectedFiles, std::int64_t selectedBytes,
                       std::int64_t shown = -1);

/// The window's idle status: CountsText of the list's rows and selection; `shown` the rows that a filter
/// leaves (-1: no filter). "" while no directory is selected.
std::string IdleCounts(const AppState& app, const TreeControl& tree, const ListControl& list, std::int64_t shown = -1);

}  // namespace qm
