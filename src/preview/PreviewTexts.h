// Why a decoder refused its input: fixed texts, followed by ": " and the figures where they help
// ("The file ends before its pixel data does: 16384x16384 BC1 needs 134217728 bytes, 28 are present").
#pragma once

namespace qm::preview::text {

inline constexpr const char* kNotDds = "Not a DDS texture";
inline constexpr const char* kNotTga = "Not a TGA image";
inline constexpr const char* kNotWav = "Not a WAV sound";
inline constexpr const char* kNotVorbis = "Not an Ogg Vorbis sound";
inline constexpr const char* kDamagedHeader = "Damaged header";
inline constexpr const char* kUnsupportedFormat = "Unsupported format";
inline constexpr const char* kPixelsCutShort = "The file ends before its pixel data does";
inline constexpr const char* kSamplesCutShort = "The file ends before its sample data does";
inline constexpr const char* kDamagedData = "Damaged data";
inline constexpr const char* kTooLarge = "Too large to preview";
inline constexpr const char* kOutOfMemory = "Needs more memory than the preview allows";

}  // namespace qm::preview::text
