/*
 * Builds small image, sound and text inputs in memory and writes each one into the subfolder of
 * the fuzz target that reads it. Images and ordinary WAVs come from the test support's makers,
 * while WAV formats those calls don't cover are put together field by field here. One flag carries
 * the result through the whole run: once a write fails, the later steps skip both making and
 * writing their data. An unreadable chime ends the run at once.
 */
#include "PreviewSeeds.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "support/Assets.h"

namespace qm::fuzz {

namespace {

using Data = std::vector<std::uint8_t>;

// The error from creating the folder is dropped on purpose: without the folder the write below
// fails too, and that is what gets reported.
bool Write(const std::filesystem::path& folder, const char* target, const std::string& name, const Data& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder / target, ec);
    if (WriteBytes(folder / target / name, bytes)) return true;
    std::fprintf(stderr, "cannot write the seed %s/%s\n", target, name.c_str());
    return false;
}

Data Text(std::string_view s) { return {s.begin(), s.end()}; }

// A WAV of any format tag, channel count and bits, its data given as bytes.
Data RawWav(std::uint16_t tag, std::uint16_t channels, std::uint16_t blockAlign, std::uint16_t bits, const Data& extra,
            const Data& data) {
    Data fmt;
    // Low byte first, as RIFF wants. The casts drop higher bits, so put32 can pass its upper half
    // after a plain shift: 8000 is 0x1F40 and comes out as 40 1F 00 00.
    const auto put16 = [](Data& out, std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](Data& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    put16(fmt, tag);
    put16(fmt, channels);
    put32(fmt, 8000);
    put32(fmt, 8000u * blockAlign);
    put16(fmt, blockAlign);
    put16(fmt, bits);
    fmt.insert(fmt.end(), extra.begin(), extra.end());
    Data out = Text("RIFF");
    // The RIFF size leaves out its own eight-byte header. The 20 is "WAVE" plus the two chunk
    // headers (4 + 8 + 8), so pcm8 gives 20 + 16 + 4 = 40 in a 48-byte file. No pad byte is
    // written, so pass data of even length.
    put32(out, static_cast<std::uint32_t>(20 + fmt.size() + data.size()));
    for (char c : std::string("WAVEfmt ")) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    for (char c : std::string("data")) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

bool WritePreviewSeeds(const std::filesystem::path& folder) {
    using testing::DdsLayout;
    bool ok = true;
    const auto image = testing::TestPattern(16, 8, true);
    const struct {
        const char* name;
        DdsLayout layout;
    } layouts[] = {{"bc1", DdsLayout::Bc1},
                   {"bc3", DdsLayout::Bc3},
                   {"bgra32", DdsLayout::Bgra32},
                   {"bgr24", DdsLayout::Bgr24},
                   {"luminance8", DdsLayout::Luminance8}};
    for (const auto& l : layouts) {
        ok = ok && Write(folder, "dds", std::string(l.name) + "_mips", testing::MakeDds(image, l.layout, true));
        // Neither 5 nor 3 is a multiple of four, so the block-compressed layouts get blocks that
        // are only partly covered by the picture.
        ok = ok && Write(folder, "dds", l.name, testing::MakeDds(testing::TestPattern(5, 3, false), l.layout, false));
    }

    const auto small = testing::TestPattern(9, 5, true);
    // Each origin flag is set at one depth alone (right-to-left at 16, top-down at 24) and 32 has
    // neither, so a failure points at one flag.
    for (int bits : {16, 24, 32}) {
        for (bool rle : {false, true}) {
            testing::TgaOptions o;
            o.bits = bits;
            o.rle = rle;
            o.topDown = bits == 24;
            o.rightToLeft = bits == 16;
            ok = ok && Write(folder, "tga", std::to_string(bits) + (rle ? "_rle" : ""), testing::MakeTga(small, o));
        }
    }
    for (bool rle : {false, true}) {
        testing::TgaOptions palette;
        palette.bits = 8;
        palette.palette = true;
        palette.rle = rle;
        ok = ok && Write(folder, "tga", std::string("palette") + (rle ? "_rle" : ""), testing::MakeTga(small, palette));
        // Copied to keep the 8 bits and the rle choice; the palette flag has to be cleared again
        // before grey is set.
        testing::TgaOptions grey = palette;
        grey.palette = false;
        grey.grey = true;
        ok = ok && Write(folder, "tga", std::string("grey") + (rle ? "_rle" : ""), testing::MakeTga(small, grey));
    }

    const auto tone = testing::Tone(440, 0.02, 8000);
    ok = ok && Write(folder, "wav", "pcm16", testing::MakeWav(tone, 8000, 1));
    ok = ok && Write(folder, "wav", "pcm16_stereo", testing::MakeWav({1, 2, 3, 4, -5, -6}, 8000, 2));
    // Eight-bit WAV samples are unsigned: 0x80 is silence, 0xFF and 0x00 are the two extremes.
    ok = ok && Write(folder, "wav", "pcm8", RawWav(1, 1, 1, 8, {}, {0x80, 0xFF, 0x00, 0x40}));
    ok = ok && Write(folder, "wav", "pcm24", RawWav(1, 2, 6, 24, {}, Data(24, 0x35)));
    // Two little-endian floats, 0.5 (0x3F000000) and -1.0 (0xBF800000).
    ok = ok && Write(folder, "wav", "float32", RawWav(3, 1, 4, 32, {}, {0, 0, 0, 0x3F, 0, 0, 0x80, 0xBF}));
    // The extra bytes are the extension's size, 2, and the samples per block, 9: one in the 4-byte
    // block header and eight in the 4 bytes of nibbles after it. Two 8-byte blocks follow; the
    // second starts from sample 1000 (0x03E8) at step index 5.
    ok = ok && Write(folder, "wav", "ima_adpcm",
                     RawWav(0x11, 1, 8, 4, {2, 0, 9, 0}, {0, 0, 0, 0, 0x44, 0x7C, 0, 0, 0xE8, 0x03, 5, 0, 1, 2, 3, 4}));
    // One 16-byte block: a header for each channel (samples 0 and 100, step indexes 0 and 3), then
    // four bytes of nibbles for each, which again makes 9 samples per channel.
    ok = ok && Write(folder, "wav", "ima_adpcm_stereo",
                     RawWav(0x11, 2, 16, 4, {2, 0, 9, 0}, {0, 0, 0, 0, 100, 0, 3, 0, 0x44, 0x7C, 0, 0, 9, 8, 7, 6}));

    const Data chime = ReadBytes(QM_SAMPLE_ASSETS "/chime.ogg");
    if (chime.empty()) {
        std::fprintf(stderr, "cannot read %s\n", QM_SAMPLE_ASSETS "/chime.ogg");
        return false;
    }
    ok = ok && Write(folder, "vorbis", "chime", chime);

    // The first byte picks the name encoding.
    ok = ok && Write(folder, "text", "utf8",
                     Text("\x01"
                          "caf\xC3\xA9\r\nline two\n"));
    ok = ok && Write(folder, "text", "utf8_mark",
                     Text("\x00\xEF\xBB\xBF"
                          "set gamma 1.0\n"));
    // After the byte order mark come "h", U+00E9 and the surrogate pair D83D DE00, a character
    // outside the basic plane.
    ok = ok && Write(folder, "text", "utf16le", Data{2, 0xFF, 0xFE, 'h', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE});
    // Ends on the high surrogate D83D with no partner, so the decoder meets half a pair at the end
    // of its input.
    ok = ok && Write(folder, "text", "utf16be", Data{3, 0xFE, 0xFF, 0, 'h', 0, 0xE9, 0xD8, 0x3D});
    ok = ok && Write(folder, "text", "cp932", Text("\x03\x82\xA0\x82\xA2 abc"));
    ok = ok && Write(folder, "text", "windows1252",
                     Text("\x00"
                          "caf\xE9 \x80 \x81"));
    return ok;
}

}  // namespace qm::fuzz
