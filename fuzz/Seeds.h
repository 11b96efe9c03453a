// The seed corpora of the fuzz targets, one folder per target, made with the archive builder and by hand.
#pragma once

#include <filesystem>

namespace qm::fuzz {

/// Writes folder/TARGET/NAME for every target; false (with a message on standard error) when a write fails.
bool WriteSeeds(const std::filesystem::path& folder);

}  // namespace qm::fuzz
