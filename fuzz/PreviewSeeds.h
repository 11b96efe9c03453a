// The seed corpora of the preview decoders' fuzz targets: the sample's kinds of asset, made by the test
// support's writers, and the sample's Ogg Vorbis chime.
#pragma once

#include <filesystem>

namespace qm::fuzz {

/// Writes folder/TARGET/NAME for the dds, tga, wav, vorbis and text targets; false (with a message on
/// standard error) when a write fails or the chime cannot be read.
bool WritePreviewSeeds(const std::filesystem::path& folder);

}  // namespace qm::fuzz
