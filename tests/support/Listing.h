// An archive as a fresh walk of its files finds it: every item's path, with "=" and its data for a file and
// "/" after a directory, in table order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/File.h"
#include "operations/ItemNames.h"
#include "operations/Upkeep.h"

namespace qm::testing {

/// The lines of the archive at `path`; `report` (when given) gets what its walk met.
inline std::vector<std::string> WalkedListing(const std::string& path, WalkReport* report = nullptr) {
    OpenedArchive a(nullptr);
    std::string error;
    EXPECT_TRUE(OpenArchiveForUpkeep(path, a, error)) << error;
    if (report) *report = a.report;
    ItemNames names(a.table, NameEncoding());
    std::vector<std::string> lines;
    for (std::int32_t i = 1; i <= a.table.Count(); ++i) {
        std::string line = names.Path(i);
        if (a.table.At(i).IsFile()) {
            const FileRecord r = a.table.At(i).fileRecord();
            std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(r.dataSize, 0)));
            File f;
            EXPECT_TRUE(f.Open(a.reader.VolumePath(r.volume), File::Mode::Read));
            EXPECT_EQ(f.ReadAt(r.dataPos, data), r.dataSize);
            line += "=" + std::string(data.begin(), data.end());
        } else {
            line += "/";
        }
        lines.push_back(line);
    }
    for (const Problem& p : VerifyArchive(a, true)) ADD_FAILURE() << "verify: " << p.item << " " << p.text;
    return lines;
}

}  // namespace qm::testing
