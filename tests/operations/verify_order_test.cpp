// verify --full on archives as they are found: data on several volumes interleaved in table order, out of
// position order, with dead bytes between files and bytes shared by files. Each volume must be read from
// its lowest position up, nearby files served by one read, and every problem tied to its own item.
#include <map>

#include "operations/OpsFixture.h"
#include "operations/Upkeep.h"

namespace qm::testing {
namespace {

constexpr std::int32_t kMiB = 1 << 20;

struct Placed {
    const char* name;
    std::int32_t volume;
    std::int32_t pos;
    std::int32_t size;
    bool inD = false;  // in directory D rather than the root
};

// Table order mixes the volumes. Volume 1 holds a cluster of small files at 4096 (dead bytes between
// them, one inside another) and far files above 2^22 out of order, far8 the lowest by its low 22 bits;
// "past" ends beyond volume 2.
constexpr Placed kFiles[] = {
    {"far8", 1, 8 * kMiB + 5, 7},
    {"b900k", 2, 900 * 1024, 1000},
    {"a2", 1, 4246, 30},
    {"far16", 1, 16 * kMiB - 1, 1},
    {"a4", 1, 4400, 2000, true},
    {"b10", 2, 10, 64, true},
    {"far5b", 1, 5 * kMiB + 123, 64, true},
    {"b500k", 2, 500 * 1024, 300 * 1024, true},
    {"a1", 1, 4096, 100},
    {"past", 2, kMiB - 10, 11},
    {"far5a", 1, 5 * kMiB + 100, 30},
    {"a3", 1, 4100, 10},
    {"far3", 1, 3 * kMiB, 100 * 1024},
    {"b10again", 2, 10, 64},
};
constexpr std::int64_t kVolumeSize[] = {0, 16 * kMiB, kMiB};

class VerifyOrderTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ArchiveBuilder b;
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        for (const Placed& f : kFiles) {
            const auto e = b.AddFile(f.inD ? d : ArchiveBuilder::kRoot, f.name, "", "", f.volume);
            b.At(e).dataPos = f.pos;
            b.At(e).dataSize = f.size;
        }
        b.AddFile(ArchiveBuilder::kRoot, "empty", "", "", 1);  // position and size 0: nothing to read
        mainPath = arc / "x.rez";
        ASSERT_TRUE(b.Write(mainPath));
        for (std::int32_t v : {1, 2}) fs::resize_file(VolumePathOf(mainPath.string(), v), kVolumeSize[v]);
        std::string error;
        ASSERT_TRUE(OpenArchiveForUpkeep(mainPath.string(), archive, error)) << error;
        for (std::int32_t i = 1; i <= archive.table.Count(); ++i) items[std::string(archive.table.NameAt(i))] = i;
    }
    void TearDown() override {
        // Closed before its folder is removed: on Windows an open file is only marked for deletion, and the
        // removal of the folder went on for ever under Wine.
        archive.reader.Close();
        OpsTest::TearDown();
    }

    /// The expected problems, (name, text) in table order.
    std::vector<Problem> Expected(const std::vector<std::pair<std::string, std::string>>& byName) {
        std::vector<Problem> problems;
        for (const auto& [name, text] : byName) problems.push_back({items.at(name), text});
        std::sort(problems.begin(), problems.end(), [](const Problem& a, const Problem& b) { return a.item < b.item; });
        return problems;
    }

    static void ExpectSame(const std::vector<Problem>& got, const std::vector<Problem>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].item, want[k].item) << k << ": " << got[k].text;
            EXPECT_EQ(got[k].text, want[k].text) << k;
        }
    }

    OpenedArchive archive{nullptr};
    std::map<std::string, std::int32_t> items;
};

TEST_F(VerifyOrderTest, ReadsEveryFileOnceWithProgressOnlyForward) {
    struct Recorded final : ProgressSink {
        std::int64_t last = -1, total = -1;
        bool backwards = false;
        void Progress(std::int64_t done, std::int64_t of) override {
            backwards |= done < last;
            last = done;
            total = of;
        }
    } progress;
    const std::vector<Problem> got = VerifyArchive(archive, true, &progress);
    ExpectSame(got, Expected({{"past", "data ends at 1048577, past the end of volume 2 (1048576 bytes)"}}));
    std::int64_t bytes = 0;
    for (const Placed& f : kFiles) bytes += f.size;
    EXPECT_EQ(progress.total, bytes);
    EXPECT_EQ(progress.last, bytes - 11);  // all but the file past its volume's end
    EXPECT_FALSE(progress.backwards);
}

TEST_F(VerifyOrderTest, AVolumeCutAfterItsFirstReadFailsExactlyTheFilesBeyondThatRead) {
    // The cut comes right after the first read, which must be volume 1's lowest data (volume 0 holds
    // none): the cluster at 4096 was served by that read, each far file then finds the volume ended at
    // its own position. Read in table order, the first read would be far8's, and the cluster would fail.
    struct CutAtFirstRead final : ProgressSink {
        fs::path volume;
        bool cut = false;
        void Progress(std::int64_t, std::int64_t) override {
            if (!cut) fs::resize_file(volume, 4097);
            cut = true;
        }
    } progress;
    progress.volume = Utf8Path(VolumePathOf(mainPath.string(), 1));
    const std::vector<Problem> got = VerifyArchive(archive, true, &progress);
    auto ended = [](std::int64_t at) { return "volume 1 ended at " + std::to_string(at) + " while reading"; };
    ExpectSame(got, Expected({
                        {"past", "data ends at 1048577, past the end of volume 2 (1048576 bytes)"},
                        {"far3", ended(3 * kMiB)},
                        {"far5a", ended(5 * kMiB + 100)},
                        {"far5b", ended(5 * kMiB + 123)},
                        {"far8", ended(8 * kMiB + 5)},
                        {"far16", ended(16 * kMiB - 1)},
                    }));
}

}  // namespace
}  // namespace qm::testing
