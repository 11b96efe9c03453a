// Makes the benchmark corpora, deterministic from a seed: a .rez archive with its volumes (directory
// through the project's archive builder, data streamed behind it), the same tree as a plain folder, and
// the peers' archives of that folder (uncompressed tar, stored zip, 7z -mx0). A corpus whose manifest
// matches the seed and the layout version is left as it is.
//
// NAME-found is corpus NAME laid out as archives are found after other writers and replacements: the
// same items and data (its tree is NAME's, not written again), each file's data on one of at least two
// volumes drawn at random, so that table order interleaves the volumes; dead bytes between files and
// between directory blocks; some files' data moved to the end of their volume, out of table order; the
// directory blocks in a shuffled order, some of them behind the data.
//
//   qm-make-corpus [--out DIR] [--seed N] [--no-peers | --peers] CORPUS...
//   CORPUS: C1 C2 C3 N1000 N10000 N100000 N1000000 T20000 T200000, each also as NAME-found, or "all"
//   (every NAME), "main" (C1-C3), "scaling" (N*), "found" (every NAME-found)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"
#include "archive/Transform.h"
#include "support/ArchiveBuilder.h"

namespace fs = std::filesystem;

namespace {

// The number goes into the manifest key, so raising it makes Make rebuild a corpus it would
// otherwise skip. Raise it whenever the draws, the names, the sizes or the placement change, or
// old corpora pass as new ones.
constexpr int kLayoutVersion = 1;
// Only the keys of found layouts carry this number, so a change to WriteFound alone can rebuild
// those and leave the base corpora and their trees as they are.
constexpr int kFoundLayoutVersion = 1;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

// GameLike is many files around 8 KiB and 24 big ones, aimed at 1 GiB in all; Tiny is 0 to 64
// bytes, empty files included; AboutKiB is 768 to 1280 bytes.
enum class Sizes { GameLike, Tiny, AboutKiB };

// The recipe of one corpus. Plan turns it into items, and WriteOwn or WriteFound places them,
// chosen by whether base is empty.
struct Shape {
    std::string name;
    std::int64_t files;
    std::int32_t dirs;  // besides the root
    std::int32_t maxDepth;
    Sizes sizes;
    std::int32_t volumes;
    bool peers;             // peers' archives by default
    std::string base = {};  // NAME-found: NAME, whose items, data and tree it has
};

// The order of the list is the order in which a group such as "all" is made. The shapes with a
// layout of their own come first, then one found twin for each of them.
std::vector<Shape> AllShapes() {
    std::vector<Shape> s{
        {"C1", 50000, 2000, 6, Sizes::GameLike, 3, true},
        {"C2", 1000000, 10000, 6, Sizes::Tiny, 1, true},
        {"C3", 200000, 0, 0, Sizes::AboutKiB, 1, true},
    };
    // Extraction from the desktop program beside the command-line tool: tiny files, one directory per hundred.
    for (std::int64_t n : {20000, 200000}) {
        std::string name(1, 'T');  // not "T" + ...: GCC 12 warns of a false overlap there (-Wrestrict)
        name += std::to_string(n);
        // Here n counts files alone: T20000 has 20000 files and 200 directories, so 20200 entries.
        s.push_back({name, n, static_cast<std::int32_t>(n / 100), 6, Sizes::Tiny, 1, false});
    }
    // Scaling: n entries in all, one directory per hundred.
    for (std::int64_t n : {1000, 10000, 100000, 1000000}) {
        std::string name(1, 'N');
        name += std::to_string(n);
        // The directories are taken out of n: N1000 is 990 files and 10 directories, 1000 entries
        // together.
        s.push_back({name, n - n / 100, static_cast<std::int32_t>(n / 100), 6, Sizes::Tiny, 1, false});
    }
    // The count is taken before the loop adds to the same vector; testing s.size() instead would
    // make twins of twins without end.
    const std::size_t own = s.size();
    for (std::size_t i = 0; i < own; ++i) {
        // This has to be a copy, as push_back may move the vector's elements and leave a reference
        // into it dangling.
        Shape f = s[i];
        f.base = f.name;
        f.name += "-found";
        // Interleaving needs a second volume: C1 keeps its 3, C2 goes from 1 to 2.
        f.volumes = std::max(2, f.volumes);
        f.peers = false;
        s.push_back(f);
    }
    return s;
}

// A small generator whose whole state is one number, so equal seeds give equal sequences on any
// standard library, which the distributions of <random> do not promise. The corpora depend on the
// order and the number of draws: one more draw anywhere shifts what follows it.
struct SplitMix {
    std::uint64_t s;
    std::uint64_t Next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result lies in 0..n-1. For n = 0 nothing is drawn, but for n = 1 a draw is used up
    // although the answer can only be 0; Plan relies on that for the volume numbers.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
    // The top 53 bits scaled by 2^-53, as many as a double holds exactly, so the result is at
    // least 0 and stays below 1.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    // The Box-Muller transform: two uniform draws become one normal value of mean 0 and deviation
    // 1. The second value the method could give is dropped, so each call uses exactly two draws.
    double Normal() {
        // Uniform can return 0, whose logarithm is minus infinity; the floor keeps the result
        // finite.
        const double u1 = std::max(Uniform(), 1e-300);
        const double u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

// Xor with the byte, then multiply, in the manner of FNV-1a. It turns a corpus name into a part of
// its seed, so that corpora made with one seed still differ; a change here changes the contents of
// all of them.
std::uint64_t HashText(std::string_view t) {
    std::uint64_t h = 1469598103934665603ull;
    // The cast keeps a char above 0x7F from being sign-extended into the high bits, which would
    // make the hash depend on whether char is signed.
    for (char c : t) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    return h;
}

struct Word {
    const char* file;
    const char* dir;
    const char* type;
};
// Plan picks rows by index, so adding, removing or reordering rows gives other names and types for
// the same seed and calls for a new layout version.
constexpr Word kWords[] = {
    {"Texture", "textures", "DTX"},    {"Sound", "sounds", "WAV"},    {"Model", "models", "LTB"},
    {"Level", "worlds", "DAT"},        {"Script", "scripts", "TXT"},  {"Sprite", "sprites", "SPR"},
    {"Music", "music", "WAV"},         {"Font", "fonts", "FNT"},      {"Shader", "shaders", "FX"},
    {"Anim", "anims", "ANM"},          {"Terrain", "terrain", "DTX"}, {"Weapon", "weapons", "LTB"},
    {"Player", "player", "ABC"},       {"Enemy", "enemies", "ABC"},   {"Effect", "effects", "FXD"},
    {"Interface", "interface", "PCX"},
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A directory as indexes into the Corpus vectors rather than pointers. A parent has a lower index
// than its subdirectories, and several loops below lean on that to meet parents first.
struct DirSpec {
    std::int32_t parent = -1;  // index into dirs, -1 for the root
    std::int32_t depth = 0;
    std::string name;
    std::vector<std::int32_t> subdirs;
    std::vector<std::int64_t> files;
    // Set and used by WriteOwn. The root keeps the 0 it starts with, and the other directories get
    // the id that AddDir returns.
    qm::testing::ArchiveBuilder::DirId builderId = 0;
    std::string path;  // relative to the tree folder, "" for the root
};

// Plan fills in the directory, word, volume and size; the data position is decided later by the
// layout's writer.
struct FileSpec {
    std::int32_t dir = 0;
    std::int32_t word = 0;
    std::int32_t volume = 0;
    std::int64_t size = 0;
    std::int64_t dataPos = 0;
    // The entry's index in the archive builder, through which WriteOwn sets position and size
    // afterwards; it stays -1 in a found layout, which uses no builder.
    int entry = -1;
    // The index is the file's place in Corpus::files, which makes names unique across the whole
    // corpus. The type is not part of the name: file 7 may be Texture_7, and the tree adds ".DTX".
    std::string Name(std::int64_t index) const { return std::string(kWords[word].file) + "_" + std::to_string(index); }
};

struct Corpus {
    std::vector<DirSpec> dirs;  // dirs[0] is the root
    std::vector<FileSpec> files;
    std::vector<std::int64_t> walkOrder;  // files in the order the walk meets them
    std::int64_t totalBytes = 0;
};

// The count must be above 24, as that many places are kept for the big files. With 50000 files the
// small ones average about 17 KB and take some 840 MB, which leaves roughly 230 MB, near 10 MB for
// each big file.
std::vector<std::int64_t> GameLikeSizes(SplitMix& rng, std::int64_t count) {
    const std::int64_t total = kGiB;
    const std::int64_t bigWanted = 24;
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(count));
    std::int64_t small = 0;
    const std::int64_t smallCount = count - bigWanted;
    for (std::int64_t i = 0; i < smallCount; ++i) {
        // A log-normal draw: the median is 8192 bytes, and one deviation up or down multiplies or
        // divides it by e^1.2, about 3.3.
        const double v = std::exp(std::log(8192.0) + 1.2 * rng.Normal());
        // The upper bound keeps small files below 1 MiB, the least size of a big one, so the two
        // groups do not overlap.
        const auto s = std::clamp<std::int64_t>(static_cast<std::int64_t>(v), 0, kMiB - 1);
        sizes[static_cast<std::size_t>(i)] = s;
        small += s;
    }
    // The few big files take what is left of the total, each 1 to 20 MiB.
    std::int64_t rest = total - small;
    // Weights between 1 and 20 split what the small files left, each big file getting its weight
    // over the sum.
    std::vector<double> w(static_cast<std::size_t>(bigWanted));
    double wsum = 0;
    for (double& x : w) wsum += (x = 1.0 + 19.0 * rng.Uniform());
    for (std::int64_t i = 0; i < bigWanted; ++i) {
        // The last one takes the remainder instead of its share, which absorbs the bytes lost to
        // rounding and to the clamps before it.
        const bool last = i == bigWanted - 1;
        std::int64_t s =
            last
                ? rest
                : static_cast<std::int64_t>(static_cast<double>(total - small) * w[static_cast<std::size_t>(i)] / wsum);
        // The clamp comes before the subtraction, so rest counts what was really given out. As the
        // last file is clamped too, the sum may miss 1 GiB; Plan therefore adds up the actual
        // sizes.
        s = std::clamp<std::int64_t>(s, kMiB, 20 * kMiB);
        sizes[static_cast<std::size_t>(smallCount + i)] = s;
        rest -= s;
    }
    // Mix the big files among the others.
    for (std::int64_t i = count - 1; i > 0; --i)
        std::swap(sizes[static_cast<std::size_t>(i)], sizes[rng.Below(static_cast<std::uint64_t>(i + 1))]);
    return sizes;
}

Corpus Plan(const Shape& shape, std::uint64_t seed) {
    // A found layout draws the same items as its base: only the volume numbers differ, from the same draws.
    SplitMix rng{seed ^ HashText(shape.base.empty() ? shape.name : shape.base)};
    Corpus c;
    // One more for the root at index 0. The vector reaches its full size here, so the references
    // into it taken below stay valid.
    c.dirs.resize(static_cast<std::size_t>(shape.dirs) + 1);
    std::vector<std::int32_t> open{0};  // directories that may still get subdirectories
    for (std::int32_t d = 1; d <= shape.dirs; ++d) {
        // The list holds only directories already made, so a parent's index is below d. The root
        // never leaves it, so there is always one to choose.
        const auto parent = open[rng.Below(open.size())];
        DirSpec& ds = c.dirs[static_cast<std::size_t>(d)];
        ds.parent = parent;
        ds.depth = c.dirs[static_cast<std::size_t>(parent)].depth + 1;
        // The number d makes the name unique, even when two siblings draw the same word.
        ds.name = std::string(kWords[rng.Below(kWordCount)].dir) + "_" + std::to_string(d);
        c.dirs[static_cast<std::size_t>(parent)].subdirs.push_back(d);
        // A directory at the greatest depth is not added, so with a limit of 6 nothing lies at
        // depth 7.
        if (ds.depth < shape.maxDepth) open.push_back(d);
    }
    std::vector<std::int64_t> sizes;
    // These draws come before the per-file ones, since the big files' sizes depend on the sum of
    // all the small ones.
    if (shape.sizes == Sizes::GameLike) sizes = GameLikeSizes(rng, shape.files);
    c.files.resize(static_cast<std::size_t>(shape.files));
    for (std::int64_t i = 0; i < shape.files; ++i) {
        FileSpec& f = c.files[static_cast<std::size_t>(i)];
        // Files in directories other than the root when there are any.
        f.dir = shape.dirs == 0 ? 0 : 1 + static_cast<std::int32_t>(rng.Below(static_cast<std::uint64_t>(shape.dirs)));
        f.word = static_cast<std::int32_t>(rng.Below(kWordCount));
        // Below draws once even for a single volume, so a base with 1 volume and its twin with 2
        // stay in step, and the sizes and words drawn afterwards are the same in both.
        f.volume = static_cast<std::int32_t>(rng.Below(static_cast<std::uint64_t>(shape.volumes)));
        switch (shape.sizes) {
            case Sizes::GameLike:
                f.size = sizes[static_cast<std::size_t>(i)];
                break;
            case Sizes::Tiny:
                // Below(65) gives 0 to 64, so about one file in 65 is empty.
                f.size = static_cast<std::int64_t>(rng.Below(65));
                break;
            case Sizes::AboutKiB:
                f.size = 768 + static_cast<std::int64_t>(rng.Below(513));
                break;
        }
        c.totalBytes += f.size;
        c.dirs[static_cast<std::size_t>(f.dir)].files.push_back(i);
    }
    // Going up by index finds the parent's path already complete. The root's path is empty and
    // adds no slash, so a path starts with a name: textures_1/sounds_5.
    for (std::size_t d = 1; d < c.dirs.size(); ++d) {
        DirSpec& ds = c.dirs[d];
        ds.path = c.dirs[static_cast<std::size_t>(ds.parent)].path;
        if (!ds.path.empty()) ds.path += '/';
        ds.path += ds.name;
    }
    // Depth first, each directory's subdirectories before its files: the walk's order.
    std::vector<std::pair<std::int32_t, std::size_t>> stack{{0, 0}};
    while (!stack.empty()) {
        // Both names refer into the top element of the stack. push_back may move it, so the
        // counter is advanced before the push and neither name is used after it.
        auto& [d, next] = stack.back();
        const DirSpec& ds = c.dirs[static_cast<std::size_t>(d)];
        if (next < ds.subdirs.size()) {
            const std::int32_t sub = ds.subdirs[next++];
            stack.push_back({sub, 0});
            continue;
        }
        // Reached once the last subdirectory is done. If the root holds file 1 and its
        // subdirectory holds file 0, the order is 0, 1.
        for (std::int64_t f : ds.files) c.walkOrder.push_back(f);
        stack.pop_back();
    }
    return c;
}

// The bytes depend on the seed, the file's index and the length alone, not on earlier calls. That
// is how a found layout gets the same data as the tree written for its base, though the two place
// it differently.
void FillData(std::uint64_t seed, std::int64_t fileIndex, std::vector<std::uint8_t>& buf) {
    SplitMix rng{seed * 0x2545F4914F6CDD1Dull + static_cast<std::uint64_t>(fileIndex)};
    std::size_t i = 0;
    for (; i + 8 <= buf.size(); i += 8) {
        const std::uint64_t v = rng.Next();
        std::memcpy(buf.data() + i, &v, 8);
    }
    // One more draw covers the last 0 to 7 bytes: for 13 bytes the loop writes 8 and this copies
    // 5, for 16 it copies none.
    const std::uint64_t v = rng.Next();
    std::memcpy(buf.data() + i, &v, buf.size() - i);
}

// Writes at the descriptor's own offset and goes on after a short write. With n = 0 it makes no
// call and succeeds, as empty files need.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Runs a program found through PATH in the folder cwd and waits for it. True means that it exited
// by itself with 0; a signal, another exit code or a failed fork gives false.
bool Run(const fs::path& cwd, const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& a : args) shown += (shown.empty() ? "" : " ") + a;
    std::fprintf(stderr, "  (in %s) %s\n", cwd.c_str(), shown.c_str());
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child leaves by _exit, which skips the exit handlers and does not flush the stdio
        // buffers copied from the parent; exit could print their text twice.
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int devnull = ::open("/dev/null", O_WRONLY);
        // Only standard output is silenced, so the archivers' error messages still reach the
        // terminal.
        if (devnull >= 0) ::dup2(devnull, 1);
        std::vector<char*> argv;
        // execvp wants pointers to non-const char but does not write through them, and args
        // outlives the call.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Make writes this text into the manifest and later searches the file for the very same text, so
// both have to come from here; even a changed space would force a rebuild.
std::string ManifestKey(std::uint64_t seed, bool found) {
    return "\"seed\": " + std::to_string(seed) + ", \"layout\": " + std::to_string(kLayoutVersion) +
           (found ? ", \"found_layout\": " + std::to_string(kFoundLayoutVersion) : std::string());
}

// Writes at a given position and leaves the descriptor's offset alone, so WriteFound can place its
// pieces in any order. After a short write the position moves on with the pointer.
bool WriteAt(int fd, const std::uint8_t* p, std::size_t n, std::int64_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

// Bytes that nothing references, as left by replaced data and rewritten blocks.
void FillDead(SplitMix& rng, std::vector<std::uint8_t>& buf) {
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng.Next());
}

// Our own layout: the directory through the builder (blocks in walk order after the header), the data
// behind it in walk order, each volume's in its own file; the tree beside it.
bool WriteOwn(const Shape& shape, Corpus& c, const fs::path& dir, std::uint64_t seed) {
    // The directory through the builder: entries without data, data positions set here.
    qm::testing::ArchiveBuilder b;
    // Going up by index, a directory's builder id has been set by its parent's turn before it is
    // used here.
    for (std::size_t d = 0; d < c.dirs.size(); ++d) {
        DirSpec& ds = c.dirs[d];
        // Subdirectories are added before files, in the order Plan used for the walk.
        for (std::int32_t sub : ds.subdirs) {
            DirSpec& ss = c.dirs[static_cast<std::size_t>(sub)];
            ss.builderId = b.AddDir(ds.builderId, ss.name);
        }
        for (std::int64_t f : ds.files) {
            FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
            fsp.entry = b.AddFile(ds.builderId, fsp.Name(f), kWords[fsp.word].type, std::string_view{}, fsp.volume);
        }
    }
    // The directory's size is worked out in advance, because the data's positions behind it go
    // into the entries before the builder encodes them. An entry takes 21 bytes for a directory or
    // 66 for a file, plus its name: textures_1 needs 31, Texture_7 needs 75.
    std::int64_t directoryEnd = static_cast<std::int64_t>(qm::kHeaderSize);
    for (const DirSpec& ds : c.dirs) {
        for (std::int32_t sub : ds.subdirs) directoryEnd += 21 + static_cast<std::int64_t>(c.dirs[sub].name.size());
        for (std::int64_t f : ds.files)
            directoryEnd += 66 + static_cast<std::int64_t>(c.files[static_cast<std::size_t>(f)].Name(f).size());
    }
    std::vector<std::int64_t> volumeEnd(static_cast<std::size_t>(shape.volumes), 0);
    // Volume 0 holds the header and the directory, so its data starts behind them; the other
    // volumes start at 0.
    volumeEnd[0] = directoryEnd;
    for (std::int64_t f : c.walkOrder) {
        FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
        std::int64_t& end = volumeEnd[static_cast<std::size_t>(fsp.volume)];
        fsp.dataPos = end;
        end += fsp.size;
        // The entries hold positions as signed 32-bit numbers, and the casts below would cut off
        // anything larger. An end of exactly 0x7FFFFFFF still passes.
        if (end > 0x7FFFFFFF) {
            std::fprintf(stderr, "%s: volume %d passes 2 GiB\n", shape.name.c_str(), fsp.volume);
            return false;
        }
        auto& e = b.At(fsp.entry);
        e.dataPos = static_cast<std::int32_t>(fsp.dataPos);
        e.dataSize = static_cast<std::int32_t>(fsp.size);
    }
    std::fprintf(stderr, "%s: writing the archive and the tree (%lld files, %zu directories, %lld bytes)\n",
                 shape.name.c_str(), static_cast<long long>(c.files.size()), c.dirs.size() - 1,
                 static_cast<long long>(c.totalBytes));
    const std::vector<std::uint8_t> mainBytes = b.BuildMain();
    // If the builder laid out even one byte more or less than computed, the positions of all data
    // on volume 0 would be off, so this stops before a file is opened.
    if (static_cast<std::int64_t>(mainBytes.size()) != directoryEnd) {
        std::fprintf(stderr, "%s: directory laid out in %zu bytes, expected %lld\n", shape.name.c_str(),
                     mainBytes.size(), static_cast<long long>(directoryEnd));
        return false;
    }
    const std::string mainPath = (dir / (shape.name + ".rez")).string();
    std::vector<int> volumeFd;
    for (std::int32_t v = 0; v < shape.volumes; ++v) {
        const std::string p = qm::VolumePathOf(mainPath, v);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(p.c_str());
            return false;
        }
        volumeFd.push_back(fd);
    }
    // This must be the first write to volume 0: it leaves the offset at directoryEnd, where the
    // first data position lies, and the appends below go on from there.
    if (!WriteAll(volumeFd[0], mainBytes.data(), mainBytes.size())) return false;

    const fs::path tree = dir / "tree";
    // Each mkdir makes one level only; the index order ensures that the parent folder is there.
    for (std::size_t d = 1; d < c.dirs.size(); ++d)
        if (::mkdir((tree / c.dirs[d].path).c_str(), 0755) != 0) {
            std::perror(c.dirs[d].path.c_str());
            return false;
        }
    std::vector<std::uint8_t> buf;
    std::string path;
    // The same order as in the loop that set the positions. The volumes are written by appending,
    // so another order would put the data where its entries do not point.
    for (std::int64_t f : c.walkOrder) {
        const FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
        buf.resize(static_cast<std::size_t>(fsp.size));
        FillData(seed, f, buf);
        if (!WriteAll(volumeFd[static_cast<std::size_t>(fsp.volume)], buf.data(), buf.size())) {
            std::perror("volume");
            return false;
        }
        path = tree.string();
        path += '/';
        const std::string& dp = c.dirs[static_cast<std::size_t>(fsp.dir)].path;
        if (!dp.empty()) path += dp + '/';
        path += fsp.Name(f);
        path += '.';
        path += kWords[fsp.word].type;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || !WriteAll(fd, buf.data(), buf.size())) {
            std::perror(path.c_str());
            return false;
        }
        ::close(fd);
    }
    for (int fd : volumeFd) ::close(fd);
    return true;
}

// A found layout: the blocks and the data placed here, each entry encoded where it lies.
bool WriteFound(const Shape& shape, Corpus& c, const fs::path& dir, std::uint64_t seed) {
    // A generator of its own for the placement, seeded from the twin's full name, while Plan used
    // the base's name; drawing more here cannot change the items.
    SplitMix rng{seed ^ HashText(shape.name) ^ 0xF00Dull};
    const std::size_t dirCount = c.dirs.size();
    // The sizes are needed before the blocks are placed, since a parent's entry records both
    // position and size of a subdirectory's block. The 21 and 66 must match the steps by which the
    // encoding loop advances.
    std::vector<std::int64_t> blockSize(dirCount, 0);
    for (std::size_t d = 0; d < dirCount; ++d) {
        const DirSpec& ds = c.dirs[d];
        for (std::int32_t sub : ds.subdirs)
            blockSize[d] += 21 + static_cast<std::int64_t>(c.dirs[static_cast<std::size_t>(sub)].name.size());
        for (std::int64_t f : ds.files)
            blockSize[d] += 66 + static_cast<std::int64_t>(c.files[static_cast<std::size_t>(f)].Name(f).size());
    }
    const auto volumes = static_cast<std::size_t>(shape.volumes);
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> dead(volumes);  // (position, size)
    // Notes the dead stretch for filling later and moves the volume's end past it, so that nothing
    // else is placed there.
    auto skip = [&](std::size_t volume, std::int64_t& end, std::int64_t size) {
        dead[volume].push_back({end, size});
        end += size;
    };

    // The blocks in a shuffled order, a dead stretch before about one in sixteen (an old block); about
    // one in eight goes behind the data, as an edit appends it.
    std::vector<std::int32_t> order(dirCount);
    for (std::size_t d = 0; d < dirCount; ++d) order[d] = static_cast<std::int32_t>(d);
    // A Fisher-Yates shuffle: each place, from the last down, swaps with one at or before it.
    for (std::size_t i = dirCount; i > 1; --i) std::swap(order[i - 1], order[rng.Below(i)]);
    std::vector<std::int64_t> blockPos(dirCount, 0);
    std::vector<std::int32_t> behind;
    std::vector<std::int64_t> end(volumes, 0);
    end[0] = static_cast<std::int64_t>(qm::kHeaderSize);
    for (std::int32_t d : order) {
        const auto k = static_cast<std::size_t>(d);
        // A lone root, as in C3-found, stays in front of the data, and because of the short
        // circuit no number is drawn for it.
        if (dirCount > 1 && rng.Below(8) == 0) {
            behind.push_back(d);
            continue;
        }
        // The stretch is 21 to 21 + 2 * size bytes long, so before a block of 750 bytes it is at
        // most 1521.
        if (rng.Below(16) == 0) skip(0, end[0], 21 + static_cast<std::int64_t>(rng.Below(2 * blockSize[k] + 1)));
        blockPos[k] = end[0];
        end[0] += blockSize[k];
    }
    // The data in walk order on each volume, a dead stretch before about one file in twenty; about one in
    // thirty was replaced: its old place is dead and its data lies at the end of its volume.
    const std::int64_t meanSize =
        std::max<std::int64_t>(1, c.totalBytes / std::max<std::int64_t>(1, std::ssize(c.files)));
    std::vector<std::int64_t> moved;
    for (std::int64_t f : c.walkOrder) {
        FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
        const auto v = static_cast<std::size_t>(fsp.volume);
        // From 1 byte up to twice the mean file size: with tiny files, whose mean is about 32,
        // that is 1 to 64 bytes.
        if (rng.Below(20) == 0) skip(v, end[v], 1 + static_cast<std::int64_t>(rng.Below(2 * meanSize)));
        if (rng.Below(30) == 0) {
            moved.push_back(f);
            // The old place is as long as the file. An empty file still leaves one dead byte, so
            // no stretch of length 0 is noted.
            skip(v, end[v], std::max<std::int64_t>(1, fsp.size));
            continue;
        }
        fsp.dataPos = end[v];
        end[v] += fsp.size;
    }
    // Without this shuffle the moved files would lie at the end in walk order again.
    for (std::size_t i = moved.size(); i > 1; --i) std::swap(moved[i - 1], moved[rng.Below(i)]);
    for (std::int64_t f : moved) {
        FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
        fsp.dataPos = end[static_cast<std::size_t>(fsp.volume)];
        end[static_cast<std::size_t>(fsp.volume)] += fsp.size;
    }
    // Placed last, so on volume 0 these blocks follow the moved files' data too. The root's block
    // may be among them.
    for (std::int32_t d : behind) {
        blockPos[static_cast<std::size_t>(d)] = end[0];
        end[0] += blockSize[static_cast<std::size_t>(d)];
    }
    // Checked once all is placed and before a file is opened; below this limit the casts to 32
    // bits lose nothing.
    for (std::size_t v = 0; v < volumes; ++v)
        if (end[v] > 0x7FFFFFFF) {
            std::fprintf(stderr, "%s: volume %zu passes 2 GiB\n", shape.name.c_str(), v);
            return false;
        }
    std::fprintf(stderr,
                 "%s: writing the archive (%lld files, %zu directories, %lld bytes; %zu blocks behind the data, %zu "
                 "files moved)\n",
                 shape.name.c_str(), static_cast<long long>(c.files.size()), dirCount - 1,
                 static_cast<long long>(c.totalBytes), behind.size(), moved.size());

    const std::string mainPath = (dir / (shape.name + ".rez")).string();
    std::vector<int> fds;
    auto closeAll = [&fds] {
        for (int fd : fds) ::close(fd);
    };
    for (std::size_t v = 0; v < volumes; ++v) {
        const std::string p = qm::VolumePathOf(mainPath, static_cast<std::int32_t>(v));
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(p.c_str());
            closeAll();
            return false;
        }
        fds.push_back(fd);
    }
    qm::ArchiveHeader h;
    h.byte0 = 13;
    h.byte63 = 10;
    h.byte126 = 26;
    h.version = 1;
    // No entry names the root's block, so the header alone tells where it is. Index 0 is the root
    // wherever the shuffle put its block.
    h.rootDirPos = static_cast<std::int32_t>(blockPos[0]);
    h.rootDirSize = static_cast<std::int32_t>(blockSize[0]);
    const auto hb = h.Serialize();
    // From here on, ok stops the later steps at the first failure, so errno still tells of that
    // failure when it is printed at the end.
    bool ok = WriteAt(fds[0], hb.data(), hb.size(), 0);
    const qm::BuiltinTransform transform;
    std::vector<std::uint8_t> buf;
    // The span only views the string, so the name must live until EncodeEntry returns; the file
    // loop keeps its name in a local for that.
    auto nameBytes = [](const std::string& n) {
        return std::span(reinterpret_cast<const std::uint8_t*>(n.data()), n.size());
    };
    for (std::size_t d = 0; d < dirCount && ok; ++d) {
        const DirSpec& ds = c.dirs[d];
        buf.assign(static_cast<std::size_t>(blockSize[d]), 0);
        const std::int64_t base = blockPos[d];
        // Counts positions in the volume, not in buf: it starts at the block's own position, and
        // EncodeEntry is given both. A block must therefore have its final place before it is
        // encoded.
        std::int64_t p = base;
        for (std::int32_t sub : ds.subdirs) {
            const auto s = static_cast<std::size_t>(sub);
            const std::string& n = c.dirs[s].name;
            const auto rec =
                qm::DirRecord{static_cast<std::int32_t>(blockPos[s]), static_cast<std::int32_t>(blockSize[s]), 0,
                              static_cast<std::int32_t>(n.size())}
                    .Serialize();
            qm::EncodeEntry(buf, base, p, 1, rec, nameBytes(n), transform);
            p += 21 + static_cast<std::int64_t>(n.size());
        }
        for (std::int64_t f : ds.files) {
            const FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
            const std::string n = fsp.Name(f);
            const auto rec = qm::FileRecord{static_cast<std::int32_t>(fsp.dataPos),
                                            static_cast<std::int32_t>(fsp.size),
                                            fsp.volume,
                                            0,
                                            qm::testing::TypeCodeOf(kWords[fsp.word].type),
                                            0,
                                            static_cast<std::int32_t>(n.size())}
                                 .Serialize();
            qm::EncodeEntry(buf, base, p, 0, rec, nameBytes(n), transform);
            p += 66 + static_cast<std::int64_t>(n.size());
        }
        ok = WriteAt(fds[0], buf.data(), buf.size(), base);
    }
    // The filler goes on with the placement's generator, so its bytes depend on the order of
    // volumes and stretches here.
    for (std::size_t v = 0; v < volumes && ok; ++v)
        for (const auto& [at, size] : dead[v]) {
            buf.resize(static_cast<std::size_t>(size));
            FillDead(rng, buf);
            if (!(ok = WriteAt(fds[v], buf.data(), buf.size(), at))) break;
        }
    for (std::int64_t f : c.walkOrder) {
        if (!ok) break;
        const FileSpec& fsp = c.files[static_cast<std::size_t>(f)];
        buf.resize(static_cast<std::size_t>(fsp.size));
        FillData(seed, f, buf);
        ok = WriteAt(fds[static_cast<std::size_t>(fsp.volume)], buf.data(), buf.size(), fsp.dataPos);
    }
    // Sets each volume's length to the end the plan arrived at.
    for (std::size_t v = 0; v < volumes && ok; ++v) ok = ::ftruncate(fds[v], end[v]) == 0;
    // Printed before the descriptors are closed, as a close could change errno.
    if (!ok) std::perror(mainPath.c_str());
    closeAll();
    return ok;
}

// Brings one corpus up to date. The manifest is written last and the old folder is removed first,
// so a run that stops halfway leaves no matching manifest and the next one starts over.
bool Make(const Shape& shape, const fs::path& outRoot, std::uint64_t seed, bool peers) {
    const fs::path dir = outRoot / shape.name;
    const fs::path manifest = dir / "manifest.json";
    const bool found = !shape.base.empty();
    const std::string key = ManifestKey(seed, found);
    {
        std::ifstream in(manifest);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string made = ss.str();
        // Made before with this seed and layout, and with the peers' archives when they are wanted.
        if (in && made.find(key) != std::string::npos && (!peers || made.find("\"tar\"") != std::string::npos)) {
            std::fprintf(stderr, "%s: up to date in %s\n", shape.name.c_str(), dir.c_str());
            return true;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::error_code ec;
    fs::remove_all(dir, ec);
    // A found layout gets no tree folder. Its manifest points to ../NAME/tree, which exists only
    // once NAME itself has been made in the same output folder.
    fs::create_directories(found ? dir : dir / "tree");
    std::fprintf(stderr, "%s: planning\n", shape.name.c_str());
    Corpus c = Plan(shape, seed);
    if (!(found ? WriteFound(shape, c, dir, seed) : WriteOwn(shape, c, dir, seed))) return false;
    std::vector<std::uint8_t> buf;

    // The replacement's new data: 1 MiB.
    buf.resize(static_cast<std::size_t>(kMiB));
    // No corpus file has the index -1, and the seed is altered as well, so the new data is drawn
    // apart from the files' contents.
    FillData(seed ^ 0x5A5A, -1, buf);
    {
        const int fd = ::open((dir / "replace-1MiB.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || !WriteAll(fd, buf.data(), buf.size())) return false;
        ::close(fd);
    }
    // The replaced item: the file nearest to 1 MiB; the search text: one file's name in lower case.
    std::int64_t target = 0;
    // The comparison is strict, so the lowest index wins a tie. In a corpus of tiny files this
    // comes down to the first of the largest ones.
    for (std::int64_t i = 1; i < static_cast<std::int64_t>(c.files.size()); ++i)
        if (std::llabs(c.files[static_cast<std::size_t>(i)].size - kMiB) <
            std::llabs(c.files[static_cast<std::size_t>(target)].size - kMiB))
            target = i;
    const FileSpec& tf = c.files[static_cast<std::size_t>(target)];
    std::string targetPath = c.dirs[static_cast<std::size_t>(tf.dir)].path;
    if (!targetPath.empty()) targetPath += '/';
    targetPath += tf.Name(target) + "." + kWords[tf.word].type;
    // Half the count picks a name that is not the start of a longer one: of 990 files it is 495,
    // and 4950 would be out of range, so the search text fits a single file.
    const std::int64_t probe = static_cast<std::int64_t>(c.files.size()) / 2;
    std::string findText = c.files[static_cast<std::size_t>(probe)].Name(probe);
    std::transform(findText.begin(), findText.end(), findText.begin(),
                   [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    // The biggest directory, for the list fill.
    std::size_t biggest = 0;
    // Counts the files directly in a directory, not those below it; the first of equals is kept.
    for (std::size_t d = 0; d < c.dirs.size(); ++d)
        if (c.dirs[d].files.size() > c.dirs[biggest].files.size()) biggest = d;

    if (peers) {
        std::fprintf(stderr, "%s: peers' archives\n", shape.name.c_str());
        const std::string n = shape.name;
        const fs::path tree = dir / "tree";
        // The archivers run inside the tree with "." as input, so their entries are relative to
        // it, and the archives land beside the tree rather than in it.
        if (!Run(tree, {"tar", "-cf", "../" + n + ".tar", "."}) ||
            !Run(tree, {"zip", "-0", "-r", "-q", "../" + n + ".zip", "."}) ||
            !Run(tree, {"7z", "a", "-mx0", "-bd", "../" + n + ".7z", "."})) {
            std::fprintf(stderr, "%s: a peer's archiver failed\n", shape.name.c_str());
            return false;
        }
    }

    std::ofstream out(manifest, std::ios::trunc);
    out << "{" << key << ",\n"
        << " \"name\": \"" << shape.name << "\",\n"
        << " \"archive\": \"" << shape.name << ".rez\",\n"
        << " \"volumes\": " << shape.volumes << ",\n"
        << " \"files\": " << c.files.size() << ",\n"
        << " \"dirs\": " << c.dirs.size() - 1 << ",\n"
        << " \"entries\": " << c.files.size() + c.dirs.size() - 1 << ",\n"
        << " \"bytes\": " << c.totalBytes << ",\n"
        << " \"find_text\": \"" << findText << "\",\n"
        << " \"replace_item\": \"" << targetPath << "\",\n"
        << " \"replace_data\": \"replace-1MiB.bin\",\n"
        << " \"biggest_dir\": \"" << c.dirs[biggest].path << "\",\n"
        << " \"biggest_dir_files\": " << c.dirs[biggest].files.size() << ",\n"
        << " \"tree\": \"" << (found ? "../" + shape.base + "/tree" : std::string("tree")) << "\"";
    if (found) out << ",\n \"layout_of\": \"" << shape.base << "\"";
    // The presence of "tar" is what the check at the top looks for. A corpus made without these
    // archives is thus rebuilt whole when they are asked for, while one that has them also serves
    // when they are not.
    if (peers)
        out << ",\n \"tar\": \"" << shape.name << ".tar\", \"zip\": \"" << shape.name << ".zip\", \"7z\": \""
            << shape.name << ".7z\"";
    out << "\n}\n";
    if (!out) return false;
    std::fprintf(stderr, "%s: done in %.1f s\n", shape.name.c_str(), Seconds(start));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out = std::getenv("QM_CORPUS_DIR") ? fs::path(std::getenv("QM_CORPUS_DIR")) : fs::path("build/corpora");
    std::uint64_t seed = 20240501;
    bool noPeers = false;
    bool forcePeers = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--no-peers") {
            noPeers = true;
        } else if (a == "--peers") {
            forcePeers = true;
        } else if (a == "-h" || a == "--help") {
            std::printf(
                "usage: qm-make-corpus [--out DIR] [--seed N] [--no-peers | --peers] CORPUS...\n"
                "CORPUS: C1 C2 C3 N1000 N10000 N100000 N1000000 T20000 T200000, each also as NAME-found\n"
                "(NAME's items as archives are found: several volumes interleaved, dead space, blocks out of\n"
                "walk order; NAME's tree), all (every NAME), main (C1-C3), scaling (N*), found (every NAME-found)\n"
                "DIR defaults to $QM_CORPUS_DIR, else build/corpora.\n");
            return 0;
        } else {
            // Anything not recognised is taken as a corpus name, also an option without its value:
            // a trailing --out ends as "unknown corpus: --out".
            names.push_back(a);
        }
    }
    // The chosen list points into this vector, so it must neither change nor go away before the
    // last Make.
    const auto shapes = AllShapes();
    std::vector<const Shape*> chosen;
    for (const auto& n : names) {
        bool found = false;
        for (const auto& s : shapes)
            if (n == s.name || (n == "found" && !s.base.empty()) ||
                (s.base.empty() &&
                 (n == "all" || (n == "main" && s.name[0] == 'C') || (n == "scaling" && s.name[0] == 'N')))) {
                // A corpus named twice is made once, at its first mention: "main C1" makes C1, C2,
                // C3.
                if (std::find(chosen.begin(), chosen.end(), &s) == chosen.end()) chosen.push_back(&s);
                found = true;
            }
        // The names are all checked before anything is made, so a misspelt one costs no
        // half-finished run.
        if (!found) {
            std::fprintf(stderr, "unknown corpus: %s\n", n.c_str());
            return 2;
        }
    }
    if (chosen.empty()) {
        std::fprintf(stderr, "usage: qm-make-corpus [--out DIR] [--seed N] [--no-peers | --peers] CORPUS...\n");
        return 2;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    // --no-peers wins when both options are given. The first corpus that fails ends the run, and
    // those finished before it keep their manifests.
    for (const Shape* s : chosen)
        if (!Make(*s, out, seed, (s->peers || forcePeers) && !noPeers)) {
            std::fprintf(stderr, "%s: failed\n", s->name.c_str());
            return 1;
        }
    return 0;
}
