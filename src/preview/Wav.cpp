/*
 * Turns a WAV file held in memory into interleaved 16-bit samples. DecodeWav walks the chunks and
 * first only notes where the format and data bytes lie, so their order in the file does not
 * matter; ReadFormat then checks the header, and DecodePcm or DecodeIma converts the data. The two
 * decoders divide, step and index by header values without testing them, so ReadFormat has to
 * accept the header first. A failure returns false with its cause in `problem`. Long sounds are
 * cut to kMaxSamples, while the frame count still gives the full length.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "preview/LittleEndian.h"
#include "preview/Refusal.h"
#include "preview/Sound.h"

namespace qm::preview {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kImaAdpcm = 0x11;
// The coding is then named by the sub-format. ReadFormat puts that in place of this tag, so the
// decoders never see it.
constexpr std::uint16_t kExtensible = 0xFFFE;

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
    std::uint16_t samplesPerBlock = 0;  // IMA ADPCM only; 0 when the header has none
};

constexpr int kImaSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
                               25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
                               88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
                               307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
                               1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
                               3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
                               12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole 4-bit code. The sign bit has no effect here, so the two halves are equal:
// small codes lower the step index, large ones raise it.
constexpr int kImaIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
    int predictor = 0;
    int index = 0;
    // The low three bits of the code pick parts of the step, an eighth is added in any case, and
    // bit 8 gives the sign. At index 0 the step is 7, so code 7 adds 0 + 1 + 3 + 7 = 11 and moves
    // the index to 8; code 15 subtracts the same 11. Each call builds on the state the last one
    // left, so no code may be skipped.
    std::int16_t Next(int nibble) {
        const int step = kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 1) diff += step >> 2;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 4) diff += step;
        predictor = std::clamp(nibble & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        index = std::clamp(index + kImaIndexStep[nibble], 0, 88);
        return static_cast<std::int16_t>(predictor);
    }
};

// Frame counts are bounded by the data bytes, so 64 bits hold every product below.
void DecodePcm(const Format& f, const std::uint8_t* data, std::uint64_t frames, Sound& out) {
    // `step` is the bytes of one sample, 3 for 24-bit. The caller counts only whole frames of the
    // data, which keeps the reads inside it.
    const std::size_t count = frames * f.channels, step = f.bits / 8u;
    out.samples.resize(count);
    for (std::size_t i = 0; i < count; ++i, data += step) {
        std::int16_t s = 0;
        if (f.tag == kFloat) {
            float v;
            std::memcpy(&v, data, 4);  // IEEE little-endian on every target
            // Converting NaN or an out-of-range float to an integer is undefined, so NaN becomes
            // silence and the rest is clamped before scaling: 0.5 gives 16383.
            s = static_cast<std::int16_t>(std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        } else if (f.bits == 8) {
            // 8-bit samples are unsigned with silence at 128: 0 becomes -32768 and 255 becomes
            // 32512.
            s = static_cast<std::int16_t>((data[0] - 128) * 256);
        } else {
            s = static_cast<std::int16_t>(data[step - 2] | data[step - 1] << 8);  // the top 16 bits
        }
        out.samples[i] = s;
    }
}

// A block holds, per channel, a header (the first sample and the step index), then words of eight 4-bit
// codes, one word a channel in turn. `frames` may end inside the last block.
bool DecodeIma(const Format& f, const std::uint8_t* data, std::size_t bytes, std::uint64_t frames, Sound& out,
               Refusal& problem) {
    const std::size_t channels = f.channels, spb = f.samplesPerBlock;
    out.samples.resize(frames * channels);
    std::vector<ImaChannel> state(channels);
    std::uint64_t done = 0;
    for (std::size_t at = 0; at < bytes && done < frames; at += f.blockAlign) {
        const std::uint8_t* block = data + at;
        const std::size_t blockBytes = std::min<std::size_t>(f.blockAlign, bytes - at);
        // A last block too short for every channel's header yields no frame; DecodeWav's count
        // leaves it out as well.
        if (blockBytes < 4 * channels) break;
        for (std::size_t c = 0; c < channels; ++c) {
            // The cast restores the sign: bytes FF FF make 65535, which becomes -1.
            state[c].predictor = static_cast<std::int16_t>(block[4 * c] | block[4 * c + 1] << 8);
            state[c].index = block[4 * c + 2];
            // Next looks the step up before it clamps the index, so a larger value from the file
            // would read past kImaSteps.
            if (state[c].index > 88) {
                problem =
                    Refusal(RefusalCause::DamagedData, "an IMA ADPCM step index of " + std::to_string(state[c].index));
                return false;
            }
            out.samples[done * channels + c] = static_cast<std::int16_t>(state[c].predictor);
        }
        const std::uint64_t inBlock = std::min<std::uint64_t>(spb, frames - done);
        // Rounds down, so a group cut off by the end of the data is not read. Each group gives
        // every channel eight frames.
        const std::size_t groups = (blockBytes - 4 * channels) / (4 * channels);
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t c = 0; c < channels; ++c) {
                // With 2 channels, the word of channel 1 in group 3 starts at byte 8 + (3 * 2 + 1)
                // * 4 = 36 of the block.
                const std::uint8_t* word = block + 4 * channels + (g * channels + c) * 4;
                for (std::size_t k = 0; k < 8; ++k) {
                    // Frame 0 came from the block header, so the codes count from 1.
                    const std::uint64_t frame = 1 + g * 8 + k;
                    // The low half of a byte comes first: 0x3A gives 0xA, then 0x3.
                    const int nibble = (word[k / 2] >> (4 * (k % 2))) & 0xF;
                    const std::int16_t s = state[c].Next(nibble);
                    // Codes past the wanted frames are decoded but not stored, since in the last
                    // block they could land beyond the end of `samples`.
                    if (frame < inBlock) out.samples[(done + frame) * channels + c] = s;
                }
            }
        }
        done += inBlock;
    }
    out.samples.resize(done * channels);
    return true;
}

bool ReadFormat(std::span<const std::uint8_t> fmt, Format& f, Refusal& problem) {
    if (fmt.size() < 16) {
        problem = Refusal(RefusalCause::DamagedHeader, "a format chunk of " + std::to_string(fmt.size()) + " bytes");
        return false;
    }
    f.tag = Le16(fmt, 0);
    f.channels = Le16(fmt, 2);
    f.rate = Le32(fmt, 4);
    f.blockAlign = Le16(fmt, 12);
    f.bits = Le16(fmt, 14);
    if (f.tag == kExtensible) {
        if (fmt.size() < 40) {
            problem = Refusal(RefusalCause::DamagedHeader,
                              "an extensible format chunk of " + std::to_string(fmt.size()) + " bytes");
            return false;
        }
        f.tag = Le16(fmt, 24);  // the sub-format GUID's first field
    }
    if (f.tag == kImaAdpcm && fmt.size() >= 20) f.samplesPerBlock = Le16(fmt, 18);
    if (f.channels == 0 || f.channels > kMaxChannels) {
        problem = Refusal(RefusalCause::Unsupported, std::to_string(f.channels) + " channels");
        return false;
    }
    if (f.rate == 0 || f.rate > 1000000) {
        problem = Refusal(RefusalCause::DamagedHeader, "a rate of " + std::to_string(f.rate));
        return false;
    }
    if (f.tag == kPcm || f.tag == kFloat) {
        const bool known = f.tag == kPcm ? (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32) : f.bits == 32;
        if (!known) {
            problem = Refusal(RefusalCause::Unsupported,
                              std::to_string(f.bits) + "-bit " + (f.tag == kPcm ? "PCM" : "float"));
            return false;
        }
        // This also rules out a zero blockAlign, by which DecodeWav divides.
        if (f.blockAlign != f.channels * f.bits / 8) {
            problem = Refusal(RefusalCause::DamagedHeader, "a block of " + std::to_string(f.blockAlign) +
                                                               " bytes for " + std::to_string(f.channels) +
                                                               " channels of " + std::to_string(f.bits) + " bits");
            return false;
        }
        return true;
    }
    if (f.tag == kImaAdpcm) {
        const std::size_t header = 4u * f.channels;
        // After the header a block must hold whole groups of one 4-byte word a channel, or the
        // sample count below would not match what DecodeIma reads.
        if (f.bits != 4 || f.blockAlign <= header || (f.blockAlign - header) % header != 0) {
            problem = Refusal(RefusalCause::DamagedHeader, "an IMA ADPCM block of " + std::to_string(f.blockAlign) +
                                                               " bytes and " + std::to_string(f.bits) + " bits for " +
                                                               std::to_string(f.channels) + " channels");
            return false;
        }
        // Each byte holds two codes and the header adds one sample: 512 bytes in stereo give (512
        // - 8) * 2 / 2 + 1 = 505.
        const std::size_t spb = (f.blockAlign - header) * 2 / f.channels + 1;
        // A count above 65535 is cut by the cast and then fails the comparison that follows.
        if (f.samplesPerBlock == 0) f.samplesPerBlock = static_cast<std::uint16_t>(spb);
        if (f.samplesPerBlock != spb) {
            problem = Refusal(
                RefusalCause::DamagedHeader,
                std::to_string(f.samplesPerBlock) + " samples in an IMA ADPCM block that holds " + std::to_string(spb));
            return false;
        }
        return true;
    }
    problem = Refusal(RefusalCause::Unsupported, "WAV format " + std::to_string(f.tag));
    return false;
}

}  // namespace

// `out` is left as it was until the header is accepted, and is emptied again if the IMA data
// proves damaged.
bool DecodeWav(std::span<const std::uint8_t> file, Sound& out, Refusal& problem) {
    if (file.size() < 12 || Le32(file, 0) != FourCc("RIFF") || Le32(file, 8) != FourCc("WAVE")) {
        problem = Refusal(RefusalCause::NotWav);
        return false;
    }
    std::span<const std::uint8_t> fmt, data;
    bool haveFmt = false, haveData = false, haveFact = false;
    std::uint32_t factFrames = 0;
    // The chunks as the bytes present hold them; the RIFF size is not trusted.
    for (std::size_t at = 12; file.size() - at >= 8;) {
        const std::uint32_t id = Le32(file, at), size = Le32(file, at + 4);
        const std::size_t body = at + 8;
        // Compares with the bytes left instead of adding to the offset, so a huge size cannot wrap
        // round.
        if (size > file.size() - body) {
            if (id == FourCc("data")) {
                problem = Refusal(RefusalCause::SamplesCutShort, "the data chunk claims " + std::to_string(size) +
                                                                     " bytes, " + std::to_string(file.size() - body) +
                                                                     " are present");
                return false;
            }
            break;  // a cut trailing chunk: what came before may still be whole
        }
        const auto chunk = file.subspan(body, size);
        if (id == FourCc("fmt ") && !haveFmt) {
            fmt = chunk;
            haveFmt = true;
        } else if (id == FourCc("data") && !haveData) {
            data = chunk;
            haveData = true;
        } else if (id == FourCc("fact") && size >= 4) {
            factFrames = Le32(chunk, 0);
            haveFact = true;
        }
        // An odd-sized chunk is followed by a pad byte, so a 5-byte body moves `at` by 6. If that
        // byte is absent at the end of the file, the next line leaves the loop before the unsigned
        // subtraction in its condition can wrap.
        at = body + size + (size & 1u);
        if (at > file.size()) break;
    }
    if (!haveFmt || !haveData) {
        problem = Refusal(RefusalCause::DamagedHeader, haveFmt ? "no data chunk" : "no format chunk");
        return false;
    }
    Format f;
    if (!ReadFormat(fmt, f, problem)) return false;

    out = Sound{};
    out.rate = static_cast<std::int32_t>(f.rate);
    out.channels = f.channels;
    // kMaxSamples counts the samples of all channels together.
    const std::uint64_t maxFrames = kMaxSamples / f.channels;
    if (f.tag == kImaAdpcm) {
        const std::size_t whole = data.size() / f.blockAlign, rest = data.size() % f.blockAlign;
        const std::size_t header = 4u * f.channels;
        std::uint64_t frames = std::uint64_t{whole} * f.samplesPerBlock;
        // A partial last block gives its header sample and eight frames for each whole group. Mono
        // with 256-byte blocks of 505 samples and 600 data bytes: 2 * 505 + 1 + 84 / 4 * 8 = 1179
        // frames.
        if (rest >= header) frames += 1 + (rest - header) / header * 8;
        // The last block may be padded, so the fact chunk can shorten the count. It cannot raise
        // it above what the data holds.
        if (haveFact && factFrames < frames) frames = factFrames;
        out.frames = static_cast<std::int64_t>(frames);
        out.format = "IMA ADPCM";
        if (DecodeIma(f, data.data(), data.size(), std::min(frames, maxFrames), out, problem)) return true;
        out = Sound{};
        return false;
    }
    const std::uint64_t frames = data.size() / f.blockAlign;
    out.frames = static_cast<std::int64_t>(frames);
    out.format = (f.tag == kFloat ? "float " : "PCM ") + std::to_string(f.bits) + "-bit";
    DecodePcm(f, data.data(), std::min(frames, maxFrames), out);
    return true;
}

}  // namespace qm::preview
