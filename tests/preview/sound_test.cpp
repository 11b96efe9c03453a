/*
 * Checks the decoders that turn WAV and Ogg Vorbis bytes into 16-bit samples, and the reasons they
 * give for turning a file down. WAV input is built in memory from the inside out: a format
 * description becomes a chunk body, chunks are wrapped in a RIFF container, and the result goes to
 * DecodeWav, so a case can spoil one header field and leave the rest consistent. Vorbis input
 * starts from an encoded file on disk, which the tests cut or alter by byte offset. The tests
 * share no state, and two tables of named cases drive most of the WAV checks.
 */
#include "preview/Sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Assets.h"

namespace qm::preview {
namespace {

using testing::Bytes;

// Appends the low 16 bits of v, low byte first as RIFF wants, whatever the host's byte order;
// higher bits are dropped. 1000 (0x03E8) becomes E8 03.
void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Copies exactly four characters and no terminator, so a shorter id must be padded by the caller,
// as in "fmt " with its space.
void Tag(Bytes& out, const char* c) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c[i]));
}

// The defaults describe consistent 16-bit mono PCM. Some cases fill this by position, as in Fmt{1,
// 2, 8000, 3, 16, {}}, so the order of the fields must not change.
struct Fmt {
    std::uint16_t tag = 1, channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t blockAlign = 2, bits = 16;
    Bytes extra;  // after the 16 common bytes
};

// The size field counts the body without its pad byte: a 3-byte body is written with size 3 and
// takes 8 + 3 + 1 = 12 bytes. The pad keeps the next chunk at an even offset.
Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out;
    Tag(out, id);
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

Bytes FmtBody(const Fmt& f) {
    Bytes b;
    Put16(b, f.tag);
    Put16(b, f.channels);
    Put32(b, f.rate);
    // Bytes per second, derived rather than stored: 8000 frames of 2 bytes give 16000.
    Put32(b, f.rate * f.blockAlign);
    Put16(b, f.blockAlign);
    Put16(b, f.bits);
    b.insert(b.end(), f.extra.begin(), f.extra.end());
    return b;
}

Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    Tag(body, "WAVE");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out;
    Tag(out, "RIFF");
    // The RIFF size covers "WAVE" and the chunks, but not the 8 bytes of tag and size in front of
    // them.
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Wav(const Fmt& f, const Bytes& data) { return Riff({Chunk("fmt ", FmtBody(f)), Chunk("data", data)}); }

// One file that must decode. `frames` counts samples per channel, while `first` lists interleaved
// samples from the start and may stop before the end of the sound.
struct WavCase {
    const char* name;
    Bytes file;
    const char* format;
    std::int32_t channels;
    std::int64_t frames;
    std::vector<std::int16_t> first;
};

class WavLayouts : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavLayouts, DecodeTheHeaderAndTheFirstSamples) {
    const WavCase& c = GetParam();
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeWav(c.file, s, problem)) << problem.Text();
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.rate, 8000);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_FALSE(s.Cut());
    // Fatal on purpose: with fewer samples than expected, the range built below would run past the
    // end of the vector.
    ASSERT_GE(s.samples.size(), c.first.size());
    EXPECT_EQ(
        std::vector<std::int16_t>(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
        c.first);
}

// Block align is one frame in bytes: 16 bits and 2 channels give 4. The division drops a
// remainder, so 12 bits would give 1 byte; the 12-bit case therefore spells out its Fmt itself.
Fmt Pcm(std::uint16_t bits, std::uint16_t channels) {
    Fmt f;
    f.bits = bits;
    f.channels = channels;
    f.blockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
    return f;
}

// IMA ADPCM, mono, 8-byte blocks of 9 samples. The first block starts at 0 with step index 0; its codes
// 4, 4, C, 7, 0, 0, 0, 0 give 7, 17, 5, 28, 31, 34, 36, 38. The second block starts at 1000.
Fmt Ima(std::uint16_t channels, std::uint16_t blockAlign, std::uint16_t samplesPerBlock) {
    Fmt f;
    f.tag = 0x11;
    f.channels = channels;
    f.blockAlign = blockAlign;
    f.bits = 4;
    // The count of extension bytes that follow, here the two of samplesPerBlock. For 8-byte mono
    // blocks that value is 9: the 4-byte header holds one sample and the other 4 bytes hold eight
    // 4-bit codes.
    Put16(f.extra, 2);
    Put16(f.extra, samplesPerBlock);
    return f;
}
// A block header is a 16-bit start sample, a step index and a zero byte. Codes are taken low
// nibble first, so 0x44, 0x7C reads as 4, 4, C, 7. E8 03 is the second block's 1000, and its zero
// codes leave it there, since a step of 7 adds 7 >> 3 = 0.
const Bytes kImaBlocks = {0, 0, 0, 0, 0x44, 0x7C, 0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};

// The tag 0xFFFE says that the real format stands in the sub-format field: 1 gives PCM, 3 gives
// float. The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask, 2 of sub-format
// and the 14 that complete its GUID.
Fmt Extensible(std::uint16_t subFormat, std::uint16_t bits) {
    Fmt f = Pcm(bits, 2);
    f.tag = 0xFFFE;
    Put16(f.extra, 22);
    Put16(f.extra, bits);
    Put32(f.extra, 3);
    Put16(f.extra, subFormat);
    for (int b : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        f.extra.push_back(static_cast<std::uint8_t>(b));
    return f;
}

Bytes Float32(std::initializer_list<float> values) {
    Bytes out;
    for (float v : values) {
        std::uint32_t u;
        // Copying the bits avoids reading a float through an integer pointer, which the language
        // does not allow; Put32 then fixes the byte order.
        std::memcpy(&u, &v, 4);
        Put32(out, u);
    }
    return out;
}

// Samples of all widths are scaled to 16 bits. 8-bit data is unsigned around 0x80, so 0xFF gives
// 127 * 256 = 32512. Floats are multiplied by 32767 and truncated, 0.5 giving 16383, and 2.0 is
// clamped to 32767. A fact length of 11 keeps the 9 samples of the first ADPCM block and 2 of the
// second. The 12-byte ADPCM file holds one whole block and just the 4-byte header of the next,
// hence 9 + 1 frames.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavLayouts,
    ::testing::Values(
        WavCase{"Pcm8", Wav(Pcm(8, 1), {0x80, 0xFF, 0x00, 0x81}), "PCM 8-bit", 1, 4, {0, 32512, -32768, 256}},
        WavCase{"Pcm16Stereo",
                Wav(Pcm(16, 2), {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F}),
                "PCM 16-bit",
                2,
                2,
                {1, -1, -32768, 32767}},
        // 24-bit: the top 16 bits of 0x123456 and of -0x000100.
        WavCase{"Pcm24", Wav(Pcm(24, 1), {0x56, 0x34, 0x12, 0x00, 0xFF, 0xFF}), "PCM 24-bit", 1, 2, {0x1234, -1}},
        WavCase{"Pcm32", Wav(Pcm(32, 1), {0x00, 0x00, 0x34, 0x12}), "PCM 32-bit", 1, 1, {0x1234}},
        WavCase{"Float32",
                Wav(Extensible(3, 32), Float32({0.5f, -1.0f, 2.0f, 0.0f})),
                "float 32-bit",
                2,
                2,
                {16383, -32767, 32767, 0}},
        WavCase{"ExtensiblePcm", Wav(Extensible(1, 16), {1, 0, 2, 0}), "PCM 16-bit", 2, 1, {1, 2}},
        // An odd-sized chunk before the format is skipped with its pad byte.
        WavCase{"ChunksInAnyOrder",
                Riff({Chunk("LIST", {1, 2, 3}), Chunk("data", {5, 0, 6, 0}), Chunk("fmt ", FmtBody(Pcm(16, 1)))}),
                "PCM 16-bit",
                1,
                2,
                {5, 6}},
        WavCase{"ImaAdpcm", Wav(Ima(1, 8, 9), kImaBlocks), "IMA ADPCM", 1, 18, {0, 7, 17, 5, 28, 31, 34, 36, 38, 1000}},
        // A fact chunk gives the true length inside the last block.
        WavCase{"ImaAdpcmFactLength",
                Riff({Chunk("fmt ", FmtBody(Ima(1, 8, 9))), Chunk("fact", {11, 0, 0, 0}), Chunk("data", kImaBlocks)}),
                "IMA ADPCM",
                1,
                11,
                {0, 7, 17, 5, 28, 31, 34, 36, 38, 1000, 1000}},
        // A last block cut after its first word: its header sample and eight codes.
        WavCase{"ImaAdpcmShortLastBlock",
                Wav(Ima(1, 8, 9), Bytes(kImaBlocks.begin(), kImaBlocks.begin() + 12)),
                "IMA ADPCM",
                1,
                9 + 1,
                {0, 7, 17, 5, 28, 31, 34, 36, 38, 1000}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Wav, ImaAdpcmStereoInterleavesItsWords) {
    // Two channels, one word each: the left one's codes as above, the right one's silent from 100.
    Bytes block = {0, 0, 0, 0, 100, 0, 0, 0, 0x44, 0x7C, 0, 0, 0, 0, 0, 0};
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeWav(Wav(Ima(2, 16, 9), block), s, problem)) << problem.Text();
    // Each channel has a 4-byte header and 4 bytes of codes, so 9 samples; two channels make 18.
    // The sample of frame n and channel c is at n * 2 + c.
    ASSERT_EQ(s.samples.size(), 18u);
    EXPECT_EQ(s.samples[2], 7);   // left, frame 1
    EXPECT_EQ(s.samples[4], 17);  // left, frame 2
    EXPECT_EQ(s.samples[1], 100);
    EXPECT_EQ(s.samples[3], 100);  // code 0 at step 7 adds nothing
}

TEST(Wav, TheToneWriterRoundTrips) {
    const auto tone = testing::Tone(440, 0.25, 8000);
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeWav(testing::MakeWav(tone, 8000, 1), s, problem)) << problem.Text();
    // Exact equality is right here because 16-bit PCM loses nothing; the Vorbis test below has to
    // allow an error instead.
    EXPECT_EQ(s.samples, tone);
    EXPECT_DOUBLE_EQ(s.Seconds(), 0.25);
}

// A file that must be refused. An empty `mentions` is found in any text, so such a case checks the
// cause alone.
struct WavRefusal {
    const char* name;
    Bytes file;
    RefusalCause cause;
    const char* mentions = "";
};

class WavRefusals : public ::testing::TestWithParam<WavRefusal> {};

TEST_P(WavRefusals, SayWhy) {
    Sound s;
    Refusal problem;
    EXPECT_FALSE(DecodeWav(GetParam().file, s, problem));
    EXPECT_EQ(problem.cause, GetParam().cause) << problem.Text();
    EXPECT_NE(problem.Text().find(GetParam().mentions), std::string::npos) << problem.Text();
    // A refusal must not leave a partly decoded sound behind.
    EXPECT_TRUE(s.samples.empty());
}

// The file ends with the data chunk's 4-byte size and its 2 data bytes, so the size sits 6 to 3
// bytes before the end. FF FF FF 7F is 2147483647, the number the refusal has to mention. Other
// data here would move these offsets.
Bytes HugeData() {
    Bytes f = Wav(Pcm(16, 1), {1, 0});
    f[f.size() - 6] = f[f.size() - 5] = f[f.size() - 4] = 0xFF;
    f[f.size() - 3] = 0x7F;  // the data chunk claims 2 GiB
    return f;
}
// Changes the channel count but leaves the block align at 2. The cases expect Unsupported, not
// DamagedHeader, so the count has to be judged before the block align is compared with it.
Fmt WithChannels(std::uint16_t n) {
    Fmt f = Pcm(16, 1);
    f.channels = n;
    return f;
}

// Each file has one reason to be refused. Two 16-bit channels need a block align of 4, not 3. A
// stereo ADPCM block of 8 bytes is filled by its two headers, leaving no room for codes. An 8-byte
// mono block holds 9 samples, not 500. Step indexes run from 0 to 88, so 89 is the first bad one.
// Codec tag 0x55 is reported in decimal, as 85.
INSTANTIATE_TEST_SUITE_P(
    Headers, WavRefusals,
    ::testing::Values(
        WavRefusal{"NotRiff", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, RefusalCause::NotWav},
        WavRefusal{"DataClaimsMoreThanThereIs", HugeData(), RefusalCause::SamplesCutShort, "2147483647"},
        WavRefusal{"NoFormat", Riff({Chunk("data", {1, 0})}), RefusalCause::DamagedHeader, "no format chunk"},
        WavRefusal{"NoData", Riff({Chunk("fmt ", FmtBody(Pcm(16, 1)))}), RefusalCause::DamagedHeader, "no data chunk"},
        WavRefusal{"ShortFormat", Riff({Chunk("fmt ", {1, 0, 1, 0}), Chunk("data", {})}), RefusalCause::DamagedHeader},
        WavRefusal{"NoChannels", Wav(WithChannels(0), {}), RefusalCause::Unsupported, "0 channels"},
        WavRefusal{"TooManyChannels", Wav(WithChannels(65535), {}), RefusalCause::Unsupported, "65535 channels"},
        WavRefusal{"BlockAlignOfAnotherLayout", Wav(Fmt{1, 2, 8000, 3, 16, {}}, {}), RefusalCause::DamagedHeader},
        WavRefusal{"TwelveBitPcm", Wav(Fmt{1, 1, 8000, 2, 12, {}}, {}), RefusalCause::Unsupported, "12-bit"},
        WavRefusal{"ZeroRate", Wav(Fmt{1, 1, 0, 2, 16, {}}, {}), RefusalCause::DamagedHeader},
        WavRefusal{"ImaBlockWithoutRoom", Wav(Ima(2, 8, 9), {}), RefusalCause::DamagedHeader},
        WavRefusal{"ImaSamplesPerBlockLies", Wav(Ima(1, 8, 500), kImaBlocks), RefusalCause::DamagedHeader, "500"},
        WavRefusal{"ImaStepIndexBeyondTheTable", Wav(Ima(1, 8, 9), {0, 0, 89, 0, 0, 0, 0, 0}),
                   RefusalCause::DamagedData, "89"},
        WavRefusal{"OtherCodec", Wav(Fmt{0x55, 1, 8000, 1, 0, {}}, {}), RefusalCause::Unsupported, "85"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Wav, ALongSoundIsDecodedUpToTheBoundAndKeepsItsLength) {
    // 8-bit PCM, 16 channels: the bound is reached with a sixteenth of the bytes a 16-bit file needs.
    Fmt f = Pcm(8, 16);
    // 1000 frames, or 16000 samples, more than the bound lets through. `frames` must still report
    // the full length while `samples` stops at kMaxSamples.
    const std::size_t frames = kMaxSamples / 16 + 1000;
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeWav(Wav(f, Bytes(frames * 16, 0x80)), s, problem)) << problem.Text();
    EXPECT_EQ(s.frames, static_cast<std::int64_t>(frames));
    EXPECT_EQ(s.samples.size(), kMaxSamples);
    EXPECT_TRUE(s.Cut());
}

// ---- Ogg Vorbis: the sample's chime, encoded by oggenc from testing::Tone(660, 0.5, 22050).

Bytes Chime() {
    // Binary mode keeps Windows from translating line ends inside the stream. A file that cannot
    // be opened gives empty bytes rather than an error, which is why callers check the result
    // before slicing it.
    std::ifstream in(QM_SAMPLE_ASSETS "/chime.ogg", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Vorbis, DecodesTheHeaderAndSamplesCloseToTheTone) {
    const Bytes file = Chime();
    ASSERT_FALSE(file.empty());
    Sound s;
    Refusal problem;
    ASSERT_TRUE(DecodeVorbis(file, s, problem)) << problem.Text();
    EXPECT_EQ(s.format, "Vorbis");
    EXPECT_EQ(s.rate, 22050);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.frames, 11025);
    EXPECT_EQ(s.samples.size(), 11025u);
    EXPECT_NEAR(s.Seconds(), 0.5, 1e-9);
    // Lossy: the first 2000 samples within a small error of the tone (amplitude 12000).
    const auto tone = testing::Tone(660, 0.5, 22050);
    // Root mean square of the difference, allowed up to a tenth of the amplitude. The comparison
    // is sample by sample, so it also catches a shift: a 660 Hz sine at 22050 Hz has about 33
    // samples per period, and being one sample late would already give an error near 1600.
    double error = 0;
    for (std::size_t i = 0; i < 2000; ++i) error += std::pow(s.samples[i] - tone[i], 2);
    EXPECT_LT(std::sqrt(error / 2000), 1200.0);
}

TEST(Vorbis, DamagedStreamsAreRefusedOrCutShort) {
    const Bytes file = Chime();
    Sound s;
    Refusal problem;
    EXPECT_FALSE(DecodeVorbis(Bytes{'O', 'g', 'g'}, s, problem));
    EXPECT_EQ(problem.cause, RefusalCause::NotVorbis);
    EXPECT_FALSE(DecodeVorbis(testing::MakeWav({1, 2}, 8000, 1), s, problem));
    EXPECT_EQ(problem.cause, RefusalCause::NotVorbis);
    // Only the first page (identification header): no setup, no sound.
    EXPECT_FALSE(DecodeVorbis(Bytes(file.begin(), file.begin() + 58), s, problem));
    // Any cause will do here; the exact words for this cut are checked in RefusalsSayWhatIsWrong.
    EXPECT_TRUE(problem.Refused());
    // Cut inside the audio: the packets before the cut.
    const Bytes half(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 3 / 4));
    // Both outcomes are accepted, a refusal or a shorter sound. What must not happen is the full
    // length from three quarters of the file.
    if (DecodeVorbis(half, s, problem)) {
        EXPECT_LT(s.samples.size(), 11025u);
    }
    // Every byte flipped in turn in the headers: no crash, a refusal in words or a sound within the bounds.
    for (std::size_t at = 0; at < std::min<std::size_t>(file.size(), 600); ++at) {
        // A fresh copy for each offset, so that exactly one byte is wrong at a time.
        Bytes bad = file;
        // XOR with a nonzero mask changes the byte whatever it held, so no pass tests the intact
        // file by chance.
        bad[at] ^= 0x5A;
        Sound t;
        if (DecodeVorbis(bad, t, problem)) {
            EXPECT_LE(t.samples.size(), kMaxSamples);
        } else {
            // Guards against messages that quote the decoder's error code. The search also matches
            // inside longer words, so a refusal saying "decoded" would fail here too.
            EXPECT_EQ(problem.Text().find("code"), std::string::npos) << at << ": " << problem.Text();
        }
    }
}

// A refusal names what is wrong with the stream, not the decoder's error number.
TEST(Vorbis, RefusalsSayWhatIsWrong) {
    const Bytes file = Chime();
    // Keeps the 1500-byte slice below inside the file, with something left to cut off.
    ASSERT_GT(file.size(), 1500u);
    // The offset is a 27-byte Ogg page header, one segment length, 7 bytes of packet type and
    // "vorbis", and 4 of version: 27 + 1 + 7 + 4 = 39. Checking it first shows at once if a
    // re-encoded asset has another layout.
    ASSERT_EQ(file[39], 1) << "the identification header's channel count";
    Bytes channels = file;
    // One more than the 16 channels allowed. The page checksum is left as it was and no longer
    // matches, yet the refusal must name the channels.
    channels[39] = 17;
    const struct {
        const char* label;
        Bytes bytes;
        RefusalCause cause;
        const char* text;
    } cases[] = {
        {"only the first page", Bytes(file.begin(), file.begin() + 58), RefusalCause::DamagedData,
         "Damaged data: the stream ends inside its headers"},
        {"cut inside the setup header", Bytes(file.begin(), file.begin() + 1500), RefusalCause::DamagedData,
         "Damaged data: the stream ends inside its headers"},
        {"more channels than decoded", channels, RefusalCause::Unsupported,
         "Unsupported format: 17 channels, more than 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sound s;
        Refusal problem;
        EXPECT_FALSE(DecodeVorbis(c.bytes, s, problem));
        EXPECT_EQ(problem.cause, c.cause);
        EXPECT_EQ(problem.Text(), c.text);
    }
    // Cut anywhere in the headers: the same words, never what the zeros past the end would make.
    for (std::size_t cut = 60; cut < 1500; cut += 37) {
        Sound s;
        Refusal problem;
        // The cuts run from 60, just past the 58-byte first page, to 1466. The step of 37 lets
        // them fall at varied places in the headers.
        EXPECT_FALSE(DecodeVorbis(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), s, problem));
        EXPECT_EQ(problem.Text(), "Damaged data: the stream ends inside its headers") << cut;
    }
}

}  // namespace
}  // namespace qm::preview
