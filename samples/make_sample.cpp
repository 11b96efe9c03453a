// Builds an archive from a JSON description: make_sample DESCRIPTION.json OUTPUT.rez
//
// {"entries": [{"dir": "Textures", "entries": [...]},
//              {"file": "readme", "type": "TXT", "text": "...", "volume": 0},
//              {"file": "icon", "type": "PNG", "png": {"width": 16, "height": 16}, "volume": 1},
//              {"file": "blob", "type": "DAT", "bytes": {"size": 4096, "seed": 7}},
//              {"file": "raw", "type": "BIN", "hex": "00ff10"},
//              {"file": "none", "type": "TXT", "dataPos": 0},
//              {"file": "wall", "type": "DDS", "dds": {"width": 64, "height": 64, "layout": "BC1", "mipmaps": true}},
//              {"file": "logo", "type": "TGA", "tga": {"width": 48, "height": 24, "bits": 32, "rle": true}},
//              {"file": "beep", "type": "WAV", "tone": {"hertz": 440, "seconds": 0.5, "rate": 22050}},
//              {"file": "chime", "type": "OGG", "asset": "assets/chime.ogg"},
//              {"file": "notes", "type": "TXT", "utf16": "..."},
//              {"kind": 7}]}
// "dataPos" puts that position in the record instead of the laid-out one. DDS layouts: BC1, BC3, BGRA32,
// BGR24, L8. "asset" is a file beside the description, "utf16" a text stored as UTF-16 LE after its byte
// order mark. Volumes are written beside the main file as the reader names them (X.rez -> X_1.rez).
// "kind" is an entry with that kind word, one that is neither a file's nor a directory's.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "support/Assets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC-32 that PNG wants, worked out bit by bit without a table. Inverting on entry and again
// on exit lets a result be passed back in as `crc` to go on over further bytes; the default 0
// starts a new sum.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG lengths, sizes and checksums, and the zlib trailer, are stored highest byte first: 784 goes
// out as 00 00 03 10.
void PutBE32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, while the CRC
// covers type and data, which is why those two are joined in `body` first.
void Chunk(Bytes& png, const char type[4], const Bytes& data) {
    PutBE32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    PutBE32(png, Crc32(body.data(), body.size()));
}

/// An RGB image (a two-colour gradient with a diagonal stroke) as a PNG with stored deflate blocks.
Bytes MakePng(int width, int height) {
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < width; ++x) {
            // The stroke runs from the top right corner down to the left, two pixels wide. In row
            // 0 only x = width - 1 matches, since x = width lies outside the row.
            const bool stroke = x == width - 1 - y || x == width - y;
            // Red rises from 40 at the left edge to 240 at the right; at width 16, x = 1 gives 40
            // + 200 / 15 = 53. The max() keeps a one-pixel width or height from dividing by zero.
            const int r = stroke ? 30 : 40 + 200 * x / std::max(1, width - 1);
            const int g = stroke ? 30 : 90 + 120 * y / std::max(1, height - 1);
            raw.push_back(static_cast<std::uint8_t>(r));
            raw.push_back(static_cast<std::uint8_t>(g));
            raw.push_back(static_cast<std::uint8_t>(stroke ? 60 : 170));
        }
    }
    // The two-byte zlib header. Stored blocks and the checksum of the uncompressed bytes follow
    // it.
    Bytes z = {0x78, 0x01};
    // The at == 0 test lets an empty image through once, because a deflate stream needs at least
    // one block, the final one. That pass has n = 0 and leaves by the break below.
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block gives its length in 16 bits, so 65535 bytes is the most one can take.
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        // The block header byte: 1 marks the last block, and the type bits stay 0 for "stored".
        // Then come the length and its complement, low byte first. A 16 x 16 image has 16 * (1 +
        // 48) = 784 raw bytes, so it gets one block headed 01 10 03 EF FC.
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<std::uint8_t>(n));
        z.push_back(static_cast<std::uint8_t>(n >> 8));
        z.push_back(static_cast<std::uint8_t>(~n));
        z.push_back(static_cast<std::uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                 raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (n == 0) break;
    }
    // Adler-32 over the raw bytes, not over the block headers. `a` starts at 1 and `b` sums the
    // successive values of `a`; reducing at each step keeps both below 65521, so they fit the two
    // 16-bit halves.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(z, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBE32(ihdr, static_cast<std::uint32_t>(width));
    PutBE32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

/// Reproducible filler bytes (xorshift32).
Bytes MakeBytes(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    // A zero state would stay zero through every shift and XOR and fill the output with zeros, so
    // seed 0 is swapped for a fixed nonzero value.
    std::uint32_t x = seed == 0 ? 0x9E3779B9u : seed;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of each state is used. Seed 1 gives the state 0x42021 first, so the
        // first byte is 0x21.
        c = static_cast<std::uint8_t>(x);
    }
    return out;
}

// Appends to `out`, two digits a byte: "00ff10" adds 0, 255 and 16, and an empty text adds nothing
// and succeeds. After a failure `out` may hold the bytes decoded so far, so the caller should drop
// it.
bool HexBytes(const std::string& hex, Bytes& out) {
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

bool ReadFile(const std::string& path, Bytes& out) {
    // Binary mode matters on Windows, where text mode would change line ends within the asset.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// UTF-8 text as UTF-16 LE code units after FF FE.
Bytes Utf16(const std::string& utf8) {
    Bytes out = {0xFF, 0xFE};
    const auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length of the sequence, and the mask on the next line strips its
        // length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3 A9 gives 3, then 3 <<
        // 6 | 0x29 = 0xE9, stored as E9 00.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? c : c & (0x3Fu >> (n - 1));
        // The bound on i + k stops at the end of a text that breaks off inside a sequence.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3Fu);
        i += n;
        // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction, so the units are D83D and DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Returns false for an unknown layout before `out` is touched. Missing keys mean a 64 x 64 BC1
// image with mipmaps.
bool MakeDds(const nlohmann::json& d, Bytes& out) {
    using qm::testing::DdsLayout;
    static const std::map<std::string, DdsLayout> kLayouts = {{"BC1", DdsLayout::Bc1},
                                                              {"BC3", DdsLayout::Bc3},
                                                              {"BGRA32", DdsLayout::Bgra32},
                                                              {"BGR24", DdsLayout::Bgr24},
                                                              {"L8", DdsLayout::Luminance8}};
    const auto layout = kLayouts.find(d.value("layout", std::string("BC1")));
    if (layout == kLayouts.end()) return false;
    // The last argument is true for BC3 and BGRA32, which have a full alpha channel, and false for
    // the other three layouts.
    const auto image =
        qm::testing::TestPattern(d.value("width", 64), d.value("height", 64),
                                 layout->second == DdsLayout::Bc3 || layout->second == DdsLayout::Bgra32);
    out = qm::testing::MakeDds(image, layout->second, d.value("mipmaps", true));
    return true;
}

Bytes MakeTga(const nlohmann::json& t) {
    qm::testing::TgaOptions o;
    o.bits = t.value("bits", 32);
    o.rle = t.value("rle", false);
    o.topDown = t.value("topDown", false);
    o.palette = t.value("palette", false);
    o.grey = t.value("grey", false);
    return qm::testing::MakeTga(qm::testing::TestPattern(t.value("width", 32), t.value("height", 32), o.bits == 32), o);
}

bool AddEntries(qm::testing::ArchiveBuilder& b, qm::testing::ArchiveBuilder::DirId parent, const nlohmann::json& list,
                const std::string& folder) {
    for (const auto& e : list) {
        if (e.contains("dir")) {
            const auto d = b.AddDir(parent, e.at("dir").get<std::string>());
            if (!AddEntries(b, d, e.value("entries", nlohmann::json::array()), folder)) return false;
            continue;
        }
        if (e.contains("kind")) {
            b.AddBadKind(parent, e.at("kind").get<std::int32_t>());
            continue;
        }
        Bytes data;
        if (e.contains("text")) {
            const std::string t = e.at("text").get<std::string>();
            data.assign(t.begin(), t.end());
        } else if (e.contains("png")) {
            data = MakePng(e["png"].value("width", 16), e["png"].value("height", 16));
        } else if (e.contains("bytes")) {
            data = MakeBytes(e["bytes"].value("size", std::size_t{0}), e["bytes"].value("seed", 1u));
        } else if (e.contains("hex") && !HexBytes(e["hex"].get<std::string>(), data)) {
            std::cerr << "bad hex in " << e.dump() << '\n';
            return false;
        } else if (e.contains("dds") && !MakeDds(e["dds"], data)) {
            std::cerr << "unknown DDS layout in " << e.dump() << '\n';
            return false;
        } else if (e.contains("tga")) {
            data = MakeTga(e["tga"]);
        } else if (e.contains("tone")) {
            const auto& t = e["tone"];
            const int rate = t.value("rate", 22050);
            data = qm::testing::MakeWav(qm::testing::Tone(t.value("hertz", 440.0), t.value("seconds", 0.5), rate), rate,
                                        1);
        } else if (e.contains("utf16")) {
            data = Utf16(e["utf16"].get<std::string>());
        } else if (e.contains("asset") && !ReadFile(folder + "/" + e["asset"].get<std::string>(), data)) {
            std::cerr << "cannot read the asset of " << e.dump() << '\n';
            return false;
        }
        const auto file = b.AddFile(parent, e.at("file").get<std::string>(), e.value("type", std::string()),
                                    std::move(data), e.value("volume", 0));
        if (e.contains("dataPos")) b.At(file).dataPos = e.at("dataPos").get<std::int32_t>();
    }
    return true;
}

}  // namespace

// Exits with 2 for a wrong argument count and with 1 when the description or the output fails.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_sample DESCRIPTION.json OUTPUT.rez\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    nlohmann::json desc;
    try {
        // A description that could not be opened reads as empty input, so the parser throws and
        // the handler below reports it.
        desc = nlohmann::json::parse(in);
        qm::testing::ArchiveBuilder builder;
        const std::string folder = std::filesystem::path(argv[1]).parent_path().string();
        // A bare file name has an empty parent path; "." then makes assets resolve against the
        // current directory instead of the root. AddEntries prints its own message for a bad
        // entry.
        if (!AddEntries(builder, qm::testing::ArchiveBuilder::kRoot, desc.at("entries"), folder.empty() ? "." : folder))
            return 1;
        if (!builder.Write(argv[2])) {
            std::cerr << "cannot write " << argv[2] << '\n';
            return 1;
        }
    } catch (const nlohmann::json::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
