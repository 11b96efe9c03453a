// Writes the seed corpus of the walk fuzzer: archives from the builder, well-formed and broken on
// purpose, each encoded with the built-in transform and with the identity transform.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "support/NullServices.h"

namespace {

using qm::testing::ArchiveBuilder;
using Shape = std::function<void(ArchiveBuilder&)>;

void Basic(ArchiveBuilder& b) {
    b.AddFile(0, "A", "DDS", "hello");
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "B", "TXT", "bb", 1);
    b.AddFile(d, "C", "", "");
    b.AddFile(0, "E", "PNG", "e", 2);
}

const std::vector<std::pair<const char*, Shape>> kShapes = {
    {"empty", [](ArchiveBuilder&) {}},
    {"basic", Basic},
    {"nested",
     [](ArchiveBuilder& b) {
         auto d = b.AddDir(0, "one");
         for (int i = 0; i < 6; ++i) {
             b.AddFile(d, "f" + std::to_string(i), "BIN", std::string(static_cast<std::size_t>(i), 'x'));
             d = b.AddDir(d, "d" + std::to_string(i));
         }
     }},
    {"bad_kind",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "D");
         b.AddFile(d, "B", "TXT", "b");
         b.AddFile(d, "C", "TXT", "c");
         b.AddBadKind(d, 2);
         b.AddFile(0, "E", "TXT", "e");
     }},
    {"self_cycle",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "D");
         b.AddFile(d, "B", "TXT", "b");
         b.PointDirAt(d, 0);
     }},
    {"ancestor_cycle",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "D");
         const auto e = b.AddDir(d, "E");
         b.AddFile(e, "F", "TXT", "f");
         b.PointDirAt(e, d);
     }},
    {"shared_siblings",
     [](ArchiveBuilder& b) {
         const auto s = b.AddDir(0, "S");
         b.AddFile(s, "X", "TXT", "x");
         const auto t = b.AddDir(0, "T");
         b.PointDirAt(t, s);
     }},
    {"deep_chain",
     [](ArchiveBuilder& b) {
         auto d = ArchiveBuilder::kRoot;
         for (int i = 0; i < 1100; ++i) d = b.AddDir(d, "d");
     }},
    {"zero_in_name", [](ArchiveBuilder& b) { b.AddFile(0, std::string("ab\0cd", 5), "TXT", "z"); }},
    {"name_past_eof",
     [](ArchiveBuilder& b) {
         const auto e = b.AddFile(0, "N", "TXT", "n");
         b.At(e).nameLength = 1 << 30;
     }},
    {"negative_name_length",
     [](ArchiveBuilder& b) {
         const auto e = b.AddFile(0, "", "TXT", "n");
         b.At(e).nameLength = -5;
         b.AddFile(0, "after", "TXT", "a");
     }},
    {"truncated",
     [](ArchiveBuilder& b) {
         Basic(b);
         b.TruncateMainTo(300);
     }},
    {"past_block",
     [](ArchiveBuilder& b) {
         b.AddFile(0, "A", "TXT", "a");
         b.AddFile(0, "B", "TXT", "b");
         b.SetDirSizeDelta(0, -60);
     }},
    // Larger than the reader's 64 KiB buffer: reads that cross a refill, and a name read past the buffer.
    {"many_entries",
     [](ArchiveBuilder& b) {
         auto d = ArchiveBuilder::kRoot;
         for (int i = 0; i < 2500; ++i) {
             if (i % 100 == 0) d = b.AddDir(i % 300 == 0 ? ArchiveBuilder::kRoot : d, "dir" + std::to_string(i));
             b.AddFile(d, "file" + std::to_string(i), "BIN", "");
         }
     }},
    {"long_name",
     [](ArchiveBuilder& b) {
         b.AddFile(0, "short", "TXT", "s");
         b.AddFile(0, std::string(70000, 'N'), "TXT", "n");
         b.AddFile(0, "after", "TXT", "a");
     }},
    {"bad_block",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "neg");
         b.SetDirBlock(d, -1000, 500);
         const auto h = b.AddDir(0, "huge");
         b.SetDirBlock(h, 0x7FFFFFF0, 0x7FFFFFFF);
     }},
};

bool WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::shared_ptr<const qm::RecordTransform> transforms[] = {
        std::make_shared<qm::BuiltinTransform>(), std::make_shared<qm::testing::IdentityTransform>()};
    const char* transformNames[] = {"builtin", "identity"};
    for (std::size_t t = 0; t < 2; ++t) {
        for (const auto& [name, shape] : kShapes) {
            ArchiveBuilder b(transforms[t]);
            shape(b);
            const auto path = folder / (std::string(name) + "_" + transformNames[t] + ".rez");
            if (!WriteBytes(path, b.BuildMain())) {
                std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
