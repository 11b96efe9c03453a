// Sounds decoded for the preview: WAV and Ogg Vorbis to interleaved 16-bit PCM, bounded by kMaxSamples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "preview/Refusal.h"

namespace qm::preview {

/// The most samples (all channels together) a sound decode makes: 16 Mi, 32 MiB of PCM, about three
/// minutes of 44.1 kHz stereo. A longer sound is decoded up to the bound; its length is still the whole one.
inline constexpr std::uint64_t kMaxSamples = 16u * 1024u * 1024u;
/// More channels than this are refused.
inline constexpr std::int32_t kMaxChannels = 16;

struct Sound {
    std::int32_t rate = 0;  // frames a second
    std::int32_t channels = 0;
    std::int64_t frames = 0;            // the whole sound's length, as its data gives it
    std::vector<std::int16_t> samples;  // interleaved, the first frames of the sound
    std::string format;                 // "PCM 16-bit", "IMA ADPCM", "Vorbis", ...

    double Seconds() const { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }
    /// The samples hold less than the whole sound (it is longer than kMaxSamples).
    bool Cut() const {
        return static_cast<std::int64_t>(samples.size()) < frames * static_cast<std::int64_t>(channels);
    }
};

/// A RIFF WAVE file: PCM of 8, 16, 24 or 32 bits, 32-bit float, or IMA ADPCM. False with `problem` set (a
/// text of preview/PreviewTexts.h, with figures) when it is not one, is damaged, ends early or is unsupported.
[[nodiscard]] bool DecodeWav(std::span<const std::uint8_t> file, Sound& out, Refusal& problem);

/// An Ogg Vorbis stream, decoded in a fixed memory arena. False with `problem` set as for DecodeWav.
[[nodiscard]] bool DecodeVorbis(std::span<const std::uint8_t> file, Sound& out, Refusal& problem);

}  // namespace qm::preview
