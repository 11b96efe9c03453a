// Extraction with several writers against the same extraction with one: the same files, the same bytes
// and the same messages on random and broken archives; a file-system failure while the files are written.
#include <map>
#include <random>

#include "operations/Extract.h"
#include "operations/WriterPool.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// What an extraction left: every path below the folder with its bytes ("/" for a folder).
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const fs::path& dir) {
    Snapshot snap;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        snap[rel] = e.is_directory() && !e.is_symlink() ? "/" : ReadText(e.path());
    }
    return snap;
}

// "" when equal, else where the two first differ (whole listings of bytes would drown the report).
std::string FirstDifference(const Snapshot& got, const Snapshot& want) {
    for (auto g = got.begin(), w = want.begin(); g != got.end() || w != want.end(); ++g, ++w) {
        if (g == got.end()) return "missing " + w->first;
        if (w == want.end()) return "extra " + g->first;
        if (g->first != w->first) return "differs at " + std::min(g->first, w->first);
        if (g->second != w->second) return "other bytes in " + g->first;
    }
    return "";
}

std::string FirstDifference(const Lines& got, const Lines& want) {
    for (std::size_t k = 0; k < std::max(got.size(), want.size()); ++k) {
        const std::string g = k < got.size() ? got[k] : "<end>";
        const std::string w = k < want.size() ? want[k] : "<end>";
        if (g != w) return "line " + std::to_string(k) + ": " + g + " instead of " + w;
    }
    return "";
}

// Damage planted in a random tree.
enum class Fault { None, ShortData, BadFileName, BadFolderName, MissingVolume };

struct RandomCase {
    const char* label;
    unsigned seed;
    Fault fault;
};

// A seeded tree: folders to depth 4, files of 0 to 96 KiB (some beyond what one read-ahead serves),
// empty entries, data on three volumes, and names from a small pool, so that a folder holds a name twice,
// a file and a folder of one name, and two folders of one name.
void BuildRandom(ArchiveBuilder& b, std::mt19937& rng, Fault fault) {
    std::vector<std::pair<ArchiveBuilder::DirId, int>> dirs{{ArchiveBuilder::kRoot, 0}};
    std::vector<ArchiveBuilder::EntryId> files;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int k = 0; k < 400; ++k) {
        const auto [parent, depth] = dirs[static_cast<std::size_t>(pick(static_cast<int>(dirs.size())))];
        const std::string name = "n" + std::to_string(pick(24));
        if (pick(8) == 0 && depth < 4) {
            dirs.emplace_back(b.AddDir(parent, name), depth + 1);
            continue;
        }
        const int sizeClass = pick(10);
        const std::size_t size = sizeClass == 0  ? 0
                                 : sizeClass < 8 ? static_cast<std::size_t>(pick(200))
                                                 : static_cast<std::size_t>(pick(96 * 1024));
        std::vector<std::uint8_t> data(size);
        for (auto& byte : data) byte = static_cast<std::uint8_t>(rng());
        static constexpr const char* kTypes[] = {"", "TXT", "DDS"};
        files.push_back(b.AddFile(parent, name, kTypes[pick(3)], std::move(data), pick(3)));
    }
    const ArchiveBuilder::EntryId victim = files[files.size() / 2 + static_cast<std::size_t>(pick(40))];
    switch (fault) {
        case Fault::None:
            break;
        case Fault::ShortData:
            b.At(victim).dataSize = 1 << 30;
            break;
        case Fault::BadFileName:
            b.At(victim).name = "..";
            b.At(victim).typeCode = 0;
            break;
        case Fault::BadFolderName:
            b.At(b.EntryOfDir(dirs[dirs.size() / 2].first)).name = "a/b";
            break;
        case Fault::MissingVolume:
            b.At(victim).volume = 7;
            break;
    }
}

class ParallelTest : public OpsTest, public ::testing::WithParamInterface<RandomCase> {
protected:
    // Runs `command` with the given writers into a fresh output folder; what landed and the log.
    std::pair<Snapshot, Lines> Run(int workers, const std::function<void()>& command) {
        fs::remove_all(out);
        fs::create_directories(out);
        fake.log.clear();
        app.extractWorkers = workers;
        command();
        return {Take(out), fake.log};
    }
    void ExpectSameAsOneWriter(const char* what, const std::function<void()>& command) {
        SCOPED_TRACE(what);
        const auto [one, oneLog] = Run(1, command);
        EXPECT_FALSE(one.empty());
        for (int workers : {2, 8}) {
            SCOPED_TRACE(workers);
            const auto [many, manyLog] = Run(workers, command);
            EXPECT_EQ(FirstDifference(many, one), "");
            EXPECT_EQ(FirstDifference(manyLog, oneLog), "");
        }
    }
};

TEST_P(ParallelTest, SameFilesBytesAndMessagesAsOneWriter) {
    const RandomCase& c = GetParam();
    std::mt19937 rng(c.seed);
    ArchiveBuilder b;
    BuildRandom(b, rng, c.fault);
    Load(b);
    if (c.fault == Fault::MissingVolume) fs::remove(app.reader.VolumePath(7));

    ExpectSameAsOneWriter("the root, from the tree", [&] {
        fake.selected = 0;
        fake.folderAnswers.push_back(OutFolder());
        ExtractSelectedDirectory(app, s);
    });
    std::vector<std::int32_t> rootItems;
    for (std::int32_t i = app.table.FirstChild(0); i != 0; i = app.table.NextSibling(i))
        if (app.table.At(i).IsFile()) rootItems.push_back(i);
    SetRows(rootItems);
    ExpectSameAsOneWriter("every row of the root's list", [&] {
        fake.folderAnswers.push_back(OutFolder());
        ExtractAllItems(app, s);
    });
    const std::int32_t firstDir = [&] {
        for (std::int32_t i = app.table.FirstChild(0); i != 0; i = app.table.NextSibling(i))
            if (app.table.At(i).IsDirectory()) return i;
        return 0;
    }();
    ExpectSameAsOneWriter("a directory, as the command line extracts it", [&] {
        std::string folder = OutFolder();
        Failure failure;
        const bool ok = ExtractDirectory(app, s, firstDir, folder, &failure);
        fake.log.push_back(std::string(ok ? "ok|" : "failed|") + failure.Text());
    });
}

INSTANTIATE_TEST_SUITE_P(Parallel, ParallelTest,
                         ::testing::Values(RandomCase{"Whole1", 1, Fault::None}, RandomCase{"Whole2", 2, Fault::None},
                                           RandomCase{"Whole3", 3, Fault::None},
                                           RandomCase{"ShortData", 4, Fault::ShortData},
                                           RandomCase{"BadFileName", 5, Fault::BadFileName},
                                           RandomCase{"BadFolderName", 6, Fault::BadFolderName},
                                           RandomCase{"MissingVolume", 7, Fault::MissingVolume}),
                         [](const auto& c) { return std::string(c.param.label); });

// Folders standing at two file names of D: the failure reported is the first in table order, whatever
// the writers' timing; everything before it lands whole, and what lands after it is complete.
TEST_F(OpsTest, ParallelFileSystemFailureNamesTheFirstFailingFile) {
    ArchiveBuilder b;
    auto d = b.AddDir(0, "D");
    constexpr int kFiles = 1200;
    for (int k = 0; k < kFiles; ++k) b.AddFile(d, "F" + std::to_string(k), "TXT", "data of " + std::to_string(k));
    Load(b);
    fs::create_directories(out / "D" / "F700.TXT");
    fs::create_directories(out / "D" / "F300.TXT");

    std::string folder = OutFolder();
    Failure failure;
    EXPECT_FALSE(ExtractDirectory(app, s, 0, folder, &failure));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to extract F300 item",
                                      "message|Error|16|Failed to extract D directory"}));
    EXPECT_EQ(fake.Lines("detail|"), (Lines{"detail|Is a directory"}));
    // Behind the box the status names the failing file, not one planned after it.
    std::string statusAtBox;
    for (const std::string& line : fake.log) {
        if (line.starts_with("message|")) break;
        if (line.starts_with("status|") && line != "status|") statusAtBox = line;
    }
    EXPECT_EQ(statusAtBox, "status|Extracting \"F300.TXT\" ...");
    for (int k = 0; k < kFiles; ++k) {
        const fs::path file = out / "D" / ("F" + std::to_string(k) + ".TXT");
        if (k == 300 || k == 700) continue;
        if (k < 300 || fs::exists(file)) {
            EXPECT_EQ(ReadText(file), "data of " + std::to_string(k)) << k;
        }
        if (k > 300 && app.extractWorkers == 1) {
            EXPECT_FALSE(fs::exists(file)) << k;
        }
    }
    for (const auto& e : fs::directory_iterator(out / "D"))
        EXPECT_EQ(e.path().filename().string().find(".quillmarsh-"), std::string::npos) << e.path();
}

// An archive of many sibling folders, as the plan meets them one after another below one parent (and a
// nested pair): each is its own folder for the writers' cap, so eight writers may work in eight of them,
// while one folder's runs never have more than three.
TEST_F(OpsTest, SiblingFoldersEachHaveTheirOwnWriters) {
    ArchiveBuilder b;
    constexpr int kFolders = 40;
    auto top = b.AddDir(0, "top");
    for (int k = 0; k < kFolders; ++k) {
        auto d = b.AddDir(k % 2 ? top : ArchiveBuilder::kRoot, "d" + std::to_string(k));
        for (int f = 0; f < 5; ++f) b.AddFile(d, "f" + std::to_string(f), "TXT", std::to_string(k * 10 + f));
    }
    auto big = b.AddDir(0, "big");
    for (int f = 0; f < 2000; ++f) b.AddFile(big, "g" + std::to_string(f), "", "x");  // runs of 256
    Load(b);
    app.extractWorkers = 8;
    WriterPool::Counts().Reset();
    std::string folder = OutFolder();
    ASSERT_TRUE(ExtractDirectory(app, s, 0, folder));
    const WriterPool::Tally& tally = WriterPool::Counts();
    EXPECT_EQ(tally.folders, static_cast<std::uint64_t>(kFolders + 1)) << "sibling folders share a writer cap";
    EXPECT_EQ(tally.runs, static_cast<std::uint64_t>(kFolders + 8));
    EXPECT_LE(tally.mostInFolder, 3u);
    for (int k = 0; k < kFolders; ++k) {
        const fs::path d = k % 2 ? out / "top" / ("d" + std::to_string(k)) : out / ("d" + std::to_string(k));
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(ReadText(d / ("f" + std::to_string(f) + ".TXT")), std::to_string(k * 10 + f));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out / "big"), fs::directory_iterator()), 2000);
}

}  // namespace
}  // namespace qm::testing
