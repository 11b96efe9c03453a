// Seeds: archives from the builder, well-formed and broken on purpose, each encoded with the built-in
// and with the identity transform, framed for each target with hand-picked paths, names and commands.
#include "Seeds.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ArchiveBuilder.h"
#include "support/NullServices.h"

namespace {

using qm::testing::ArchiveBuilder;
using Shape = std::function<void(ArchiveBuilder&)>;

// The baseline archive: two root files, and a folder D with one typed and one untyped file. Volume
// numbers 1 and 2 on B and E spread the data beyond volume 0. The paths in ResolveSeeds and
// CliSeeds, such as "D/B.TXT", name these items, so a rename here must be repeated there.
void Basic(ArchiveBuilder& b) {
    b.AddFile(0, "A", "DDS", "hello");
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "B", "TXT", "bb", 1);
    b.AddFile(d, "C", "", "");
    b.AddFile(0, "E", "PNG", "e", 2);
}

// WalkSeeds writes one seed per row in this order, so inserting a row renumbers the seed files
// after it. The list must stay above kTargetShapes, whose initializer searches it through
// ShapeNamed while the program's globals are being set up.
const std::vector<std::pair<const char*, Shape>> kShapes = {
    {"empty", [](ArchiveBuilder&) {}},
    {"basic", Basic},
    {"nested",
     [](ArchiveBuilder& b) {
         auto d = b.AddDir(0, "one");
         // Each round puts a file of i bytes in the current folder and then descends, so f0 is
         // empty, f2 holds two bytes at one/d0/d1, and the last folder, d5, stays empty.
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
         // The odd entry comes after two good files in D, and E is added to the root afterwards,
         // so there are good entries both before it and outside its folder.
         b.AddBadKind(d, 2);
         b.AddFile(0, "E", "TXT", "e");
     }},
    {"self_cycle",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "D");
         b.AddFile(d, "B", "TXT", "b");
         // Handle 0 is the root, the folder D was added to, so following D leads back to the block
         // that lists D itself.
         b.PointDirAt(d, 0);
     }},
    {"ancestor_cycle",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "D");
         const auto e = b.AddDir(d, "E");
         b.AddFile(e, "F", "TXT", "f");
         // E is pointed at its parent D, one level below the root, so the path D/E/E/... repeats
         // without passing through the root.
         b.PointDirAt(e, d);
     }},
    {"shared_siblings",
     [](ArchiveBuilder& b) {
         const auto s = b.AddDir(0, "S");
         b.AddFile(s, "X", "TXT", "x");
         const auto t = b.AddDir(0, "T");
         // S and T lead to one block without forming a cycle: X can be reached twice, by two
         // finite paths.
         b.PointDirAt(t, s);
     }},
    {"deep_chain",
     [](ArchiveBuilder& b) {
         auto d = ArchiveBuilder::kRoot;
         // Each folder is added to the one before it, giving a single path 1100 levels deep, which
         // exercises code whose stack or path length grows with depth.
         for (int i = 0; i < 1100; ++i) d = b.AddDir(d, "d");
     }},
    {"zero_in_name", [](ArchiveBuilder& b) { b.AddFile(0, std::string("ab\0cd", 5), "TXT", "z"); }},
    {"name_past_eof",
     [](ArchiveBuilder& b) {
         const auto e = b.AddFile(0, "N", "TXT", "n");
         // The entry keeps its one-byte name but claims 1,073,741,824 bytes, far more than the
         // archive holds.
         b.At(e).nameLength = 1 << 30;
     }},
    {"negative_name_length",
     [](ArchiveBuilder& b) {
         const auto e = b.AddFile(0, "", "TXT", "n");
         // The stored name is empty, so only the length field is wrong; the entry added next shows
         // what becomes of data behind a negative length.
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
             // Every hundredth file opens a new folder, and every third of those returns to the
             // root: dir0 is in the root, dir100 in dir0, dir200 in dir100, dir300 in the root
             // again. That makes 25 folders of 100 files each. Since i = 0 opens one, no file
             // lands in the root.
             if (i % 100 == 0) d = b.AddDir(i % 300 == 0 ? ArchiveBuilder::kRoot : d, "dir" + std::to_string(i));
             b.AddFile(d, "file" + std::to_string(i), "BIN", "");
         }
     }},
    {"long_name",
     [](ArchiveBuilder& b) {
         b.AddFile(0, "short", "TXT", "s");
         // 70000 bytes exceed the 65536 of the buffer, so this name cannot fit whole even after a
         // refill. The file that follows depends on the position being right once the name has
         // been read.
         b.AddFile(0, std::string(70000, 'N'), "TXT", "n");
         b.AddFile(0, "after", "TXT", "a");
     }},
    {"bad_block",
     [](ArchiveBuilder& b) {
         const auto d = b.AddDir(0, "neg");
         b.SetDirBlock(d, -1000, 500);
         const auto h = b.AddDir(0, "huge");
         // The two values add up to 4294967279, which a signed 32-bit sum cannot hold, so an end
         // computed in that width would overflow; the folder above covers a negative value
         // instead.
         b.SetDirBlock(h, 0x7FFFFFF0, 0x7FFFFFFF);
     }},
};

// Names that the component rule must refuse or that conversions treat specially.
void Hostile(ArchiveBuilder& b) {
    b.AddFile(0, "..", "TXT", "dots");
    b.AddFile(0, "a/b", "TXT", "slash");
    b.AddFile(0, "a\\b", "TXT", "backslash");
    b.AddFile(0, "CON", "", "device");
    // The colon sits in the type, not the name, so it shows up only where the type is looked at or
    // joined to the name.
    b.AddFile(0, "c", ":", "stream");
    // Here the folder carries the parent-directory name, so the harmless-looking file inside it
    // would land outside the target if the folder name were used as it stands.
    const auto d = b.AddDir(0, "..");
    b.AddFile(d, "escaped", "TXT", "x");
    // 0xE9 is an accented e in Latin-1 but is not valid UTF-8 on its own.
    b.AddFile(0, "caf\xE9", "TXT", "latin");
    // In CP932 these two bytes are one character whose second byte equals the ASCII backslash, so
    // a separator test on raw bytes and one on converted text disagree.
    b.AddFile(0, "\x95\x5C", "TXT", "cp932");
    b.AddFile(0, "ok", "TXT", "fine");
}

// Names met twice, an empty name, a file and a folder of one name, data in volumes 1 and 2.
void Clashes(ArchiveBuilder& b) {
    b.AddFile(0, "same", "TXT", "first");
    b.AddFile(0, "same", "TXT", "second");
    // Two separate folders named D each hold in.BIN with different data and volumes, so the path
    // D/in.BIN fits two items.
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "in", "BIN", "one", 1);
    const auto d2 = b.AddDir(0, "D");
    b.AddFile(d2, "in", "BIN", "two", 2);
    const auto e = b.AddDir(0, "");
    b.AddFile(e, "under_empty", "TXT", "u");
    // With no type the file's full name is just X, the same as the folder added next.
    b.AddFile(0, "X", "", "file");
    b.AddDir(0, "X");
    b.AddFile(0, "empty", "TXT", "");
}

// Returns a copy of the shape. An unknown name gives an empty function, which throws
// std::bad_function_call once Built calls it, so a misspelt name in kTargetShapes surfaces only
// when seeds are made.
Shape ShapeNamed(std::string_view name) {
    for (const auto& [n, shape] : kShapes)
        if (n == name) return shape;
    return {};
}

// Positions matter: ResolveSeeds takes the first three rows, and CliSeeds picks rows 0 and 2 by
// number. Add new rows at the end.
const std::vector<std::pair<const char*, Shape>> kTargetShapes = {
    {"basic", Basic},
    {"hostile", Hostile},
    {"clashes", Clashes},
    {"nested", ShapeNamed("nested")},
    {"shared_siblings", ShapeNamed("shared_siblings")},
    {"bad_kind", ShapeNamed("bad_kind")},
    {"truncated", ShapeNamed("truncated")},
};

using Bytes = std::vector<std::uint8_t>;

// Adds the bare characters, with neither a length nor a closing zero; callers write whichever
// their frame needs.
void Append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// `transform` indexes the array below, 0 for the built-in and 1 for the identity transform, with
// no range check. Seed makers that put the transform in their frame use the same number, so the
// order of the array is part of the seed format.
Bytes Built(const Shape& shape, std::size_t transform) {
    const std::shared_ptr<const qm::RecordTransform> transforms[] = {
        std::make_shared<qm::BuiltinTransform>(), std::make_shared<qm::testing::IdentityTransform>()};
    ArchiveBuilder b(transforms[transform]);
    shape(b);
    return b.BuildMain();
}

// Replaces an existing file. A failed open leaves the stream in a failed state, so the check after
// the write reports that case too.
bool WriteBytes(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::fprintf(stderr, "make_seeds: cannot write %s\n", p.c_str());
    return static_cast<bool>(out);
}

// One target's seed folder. Files are numbered in the order they are added, so a rerun overwrites
// the same names, while higher-numbered files from an earlier, longer run stay behind.
class Corpus {
public:
    Corpus(const std::filesystem::path& folder, const char* target) : folder_(folder / target) {
        std::error_code ec;
        // The error code is dropped on purpose of the flow here: if the folder is missing, the
        // first Add fails and reports the path.
        std::filesystem::create_directories(folder_, ec);
    }
    bool Add(const Bytes& bytes) { return WriteBytes(folder_ / ("seed" + std::to_string(n_++)), bytes); }

private:
    std::filesystem::path folder_;
    int n_ = 0;
};

// These seeds are bare archives with no frame. The 16 shapes come first with the built-in
// transform as seed0 to seed15, then with the identity transform as seed16 to seed31.
bool WalkSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "walk");
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& [name, shape] : kShapes)
            if (!corpus.Add(Built(shape, t))) return false;
    return true;
}

// Frame: an encoding number, the type "TXT" with a closing zero, then the name up to the end of
// the input. Eight encodings (0, 3, ... 21) times 20 names make 160 seeds.
bool ComponentSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "component");
    // Besides Windows device names and separators, "+AC8-" is a slash in UTF-7, and "\x1b[2J" is
    // the terminal sequence that clears the screen.
    const char* names[] = {"CON",   "nul.txt", "COM1", "LPT9 .x",  "conin$",  "..",        ".",
                           " . ",   "a:b",     "C:",   "a\\b",     "a/b",     "caf\xE9",   "\x95\x5C",
                           "+AC8-", "ok",      "",     "\x81\x40", "\x1b[2J", "AUX.tar.gz"};
    for (std::uint8_t encoding = 0; encoding < 24; encoding += 3)
        for (const char* name : names) {
            Bytes b{encoding, 'T', 'X', 'T', 0};
            Append(b, name);
            if (!corpus.Add(b)) return false;
        }
    return true;
}

// Frame: the transform number, the path with a closing zero, then the archive. The path list
// serves all three shapes, so a path that hits in one is a miss in another: "same.TXT" exists in
// clashes but not in basic.
bool ResolveSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "resolve");
    const char* paths[] = {"A.DDS",
                           "D/B.TXT",
                           "/D/C",
                           "D",
                           "",
                           "/",
                           "#3",
                           "#0",
                           "D\\B.TXT",
                           "nope",
                           "same.TXT",
                           "D/in.BIN",
                           "/under_empty.TXT",
                           "caf\xE9.TXT",
                           "caf\xC3\xA9.TXT"};
    for (std::size_t t = 0; t < 2; ++t)
        for (std::size_t s = 0; s < 3; ++s)
            for (const char* path : paths) {
                Bytes b{static_cast<std::uint8_t>(t)};
                Append(b, path);
                b.push_back(0);
                const Bytes archive = Built(kTargetShapes[s].second, t);
                b.insert(b.end(), archive.begin(), archive.end());
                if (!corpus.Add(b)) return false;
            }
    return true;
}

bool ExtractSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "extract");
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& [name, shape] : kTargetShapes)
            for (const std::uint8_t selector : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}}) {
                // Bit 0 is the transform the archive is built with and must match it; bit 1 is set
                // in every seed here, so the first byte is 2 or 3.
                Bytes b{static_cast<std::uint8_t>(t | 2), selector};
                const Bytes archive = Built(shape, t);
                b.insert(b.end(), archive.begin(), archive.end());
                if (!corpus.Add(b)) return false;
            }
    return true;
}

bool ReplaceSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "replace");
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& [name, shape] : kTargetShapes)
            for (const std::uint8_t selector : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{5}}) {
                // The last 5 is the length of "fresh", which separates the new data from the
                // archive behind it; change the two together.
                Bytes b{static_cast<std::uint8_t>(t | 2), selector, 5};
                Append(b, "fresh");
                const Bytes archive = Built(shape, t);
                b.insert(b.end(), archive.begin(), archive.end());
                if (!corpus.Add(b)) return false;
            }
    return true;
}

// An edit script's steps as edit_fuzz reads them.
class EditScript {
public:
    // The values are written into the seeds as bytes, 0 for kWrite to 7 for kDiscard, so
    // reordering them changes the meaning of existing seeds.
    enum Op : std::uint8_t { kWrite, kMkdir, kRemove, kMove, kReplace, kAdd, kCommit, kDiscard };
    // Writes only the operation; its operands must be chained after it in order, such as a path
    // then data for kWrite, or two paths for kMove. Nothing here checks that they are complete.
    EditScript& Step(Op op) {
        bytes_.push_back(op);
        return *this;
    }
    /// Item `index` of the table by its path (or as "#N"), with "/" and `below` after it when given.
    EditScript& Item(std::uint8_t index, bool asIndex = false, const char* below = nullptr) {
        // The index has the low five bits, so it must stay below 32 or it would run into the
        // flags. Item(2, true) gives 0x22; Item(2, false, "in") gives 0x42 followed by "in" and a
        // zero.
        bytes_.push_back(static_cast<std::uint8_t>(index | (asIndex ? 0x20 : 0) | (below ? 0x40 : 0)));
        if (below) Text(below);
        return *this;
    }
    EditScript& Path(std::string_view path) {
        // The top bit marks a literal path; Item's bytes stay below 0x80, so one byte tells the
        // two forms apart.
        bytes_.push_back(0x80);
        return Text(path);
    }
    EditScript& Text(std::string_view text) {
        Append(bytes_, text);
        bytes_.push_back(0);
        return *this;
    }
    EditScript& Data(std::string_view data) {
        // The length is a single byte, so data is limited to 255 bytes; 256 would be written as 0.
        bytes_.push_back(static_cast<std::uint8_t>(data.size()));
        Append(bytes_, data);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

bool EditSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "edit");
    using S = EditScript;
    // The chained calls return a reference to a temporary, and the list copies each script before
    // that temporary ends. The fourth script collects awkward requests, among them an empty path
    // to remove and a move of item 2 to a path below itself.
    const std::vector<EditScript> scripts = {
        S().Step(S::kWrite).Path("new.txt").Data("hello"),
        S().Step(S::kMkdir)
            .Path("A/B/C")
            .Step(S::kMove)
            .Item(1)
            .Path("A/B")
            .Step(S::kRemove)
            .Item(2, true)
            .Step(S::kCommit)
            .Step(S::kWrite)
            .Path("A/x.bin")
            .Data("x")
            .Step(S::kMove)
            .Path("A")
            .Item(0),
        S().Step(S::kReplace)
            .Item(1)
            .Data("fresh")
            .Step(S::kMove)
            .Item(1)
            .Path("renamed.DDS")
            .Step(S::kCommit)
            .Step(S::kReplace)
            .Item(1)
            .Data("again"),
        S().Step(S::kRemove)
            .Path("")
            .Step(S::kWrite)
            .Path("a\\b")
            .Data("x")
            .Step(S::kMove)
            .Item(2)
            .Item(2, false, "in")
            .Step(S::kMkdir)
            .Item(1, false, "below a file")
            .Step(S::kWrite)
            .Item(1)
            .Data("taken"),
        S().Step(S::kAdd)
            .Item(2)
            .Data("added")
            .Text("added.bin")
            .Step(S::kAdd)
            .Path("new/dir")
            .Data("")
            .Text("")
            .Step(S::kDiscard)
            .Step(S::kWrite)
            .Path("caf\xC3\xA9.txt")
            .Data("utf-8"),
    };
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& [name, shape] : kTargetShapes)
            for (std::size_t k = 0; k < scripts.size(); ++k) {
                // Each script with another volume, encoding and type choice.
                const auto choice =
                    static_cast<std::uint8_t>(t | 2 | (k % 4) << 2 | (k % 4) << 4 | (k == 2 ? 0x40 : 0));
                const Bytes& script = scripts[k].bytes();
                // The script's length, low byte first, tells where the archive begins. The first
                // script takes 1 byte for the step, 9 for the path and 6 for the data, so it is
                // written as 16, 0. Two bytes allow at most 65535.
                Bytes b{choice, static_cast<std::uint8_t>(script.size()),
                        static_cast<std::uint8_t>(script.size() >> 8)};
                b.insert(b.end(), script.begin(), script.end());
                const Bytes archive = Built(shape, t);
                b.insert(b.end(), archive.begin(), archive.end());
                if (!corpus.Add(b)) return false;
            }
    return true;
}

bool CliSeeds(const std::filesystem::path& folder) {
    Corpus corpus(folder, "cli");
    const std::vector<std::vector<std::string>> lines = {
        {"info", "a.rez"},
        {"ls", "a.rez"},
        {"ls", "-l", "a.rez", "D"},
        {"ls", "--json", "a.rez"},
        {"--encoding", "CP932", "ls", "a.rez"},
        {"--encoding", "NO-SUCH", "info", "a.rez"},
        {"--transform", "./none.so", "info", "a.rez"},
        {"extract", "a.rez", "-o", "out"},
        {"extract", "a.rez", "-q", "-o", "out", "D", "A.DDS", "#2"},
        {"extract", "a.rez", "-o", ""},
        {"cat", "a.rez", "A.DDS"},
        {"cat", "a.rez", "D"},
        {"replace", "a.rez", "A.DDS", "new.bin"},
        {"replace", "a.rez", "D/B.TXT", "missing.bin"},
        {"find", "a.rez", "b"},
        {"find", "a.rez", " "},
        {"--help"},
        {"ls"},
        {"bogus", "a.rez"},
    };
    // Unlike in the other makers, t selects the shape here, basic for 0 and clashes for 1; the
    // transform stays 0 for both.
    for (std::size_t t = 0; t < 2; ++t)
        for (const auto& line : lines) {
            Bytes b;
            for (const std::string& arg : line) {
                Append(b, arg);
                b.push_back(0);
            }
            // Closes the argument list, so that {"ls"} becomes "ls", zero, zero, and the archive
            // follows.
            b.push_back(0);
            // The tool reads archives through the built-in transform (no library beside it).
            const Bytes archive = Built(kTargetShapes[t == 0 ? 0 : 2].second, 0);
            b.insert(b.end(), archive.begin(), archive.end());
            if (!corpus.Add(b)) return false;
        }
    return true;
}

}  // namespace

namespace qm::fuzz {

// Each maker fills its own subfolder, named after its target. The first failure ends the chain and
// gives false; seeds already written stay on disk.
bool WriteSeeds(const std::filesystem::path& folder) {
    return WalkSeeds(folder) && ComponentSeeds(folder) && ResolveSeeds(folder) && ExtractSeeds(folder) &&
           ReplaceSeeds(folder) && EditSeeds(folder) && CliSeeds(folder);
}

}  // namespace qm::fuzz
