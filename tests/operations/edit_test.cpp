// Editing: staged changes committed as new blocks and one root write, checked by walking the archive again.
#include <gtest/gtest.h>

#include "operations/Edit.h"
#include "operations/ItemNames.h"
#include "operations/OpsFixture.h"
#include "operations/Replace.h"
#include "operations/Upkeep.h"

namespace qm::testing {
namespace {

class EditTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ArchiveBuilder b;
        const auto tex = b.AddDir(ArchiveBuilder::kRoot, "Textures");
        b.AddFile(tex, "grass", "DDS", "grass-data");
        b.AddFile(tex, "wall", "DDS", "wall-data");
        const auto snd = b.AddDir(ArchiveBuilder::kRoot, "Sounds");
        b.AddFile(snd, "door", "WAV", "door-data", 1);
        b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", "hello");
        Load(b);
        Walk();
    }
    /// Opens and walks the archive again, keeping what the walk reports, as the programs do.
    void Walk() {
        CloseArchive(app.table, app.reader, fake, fake);
        ASSERT_TRUE(app.reader.Open(mainPath.string()));
        app.walk = LoadDirectory(app.table, app.reader, WalkServicesOf(s));
    }
    /// Every item's path and, for a file, its data, as a fresh walk of the files finds them.
    std::vector<std::string> Listing() {
        OpenedArchive a(nullptr);
        std::string error;
        EXPECT_TRUE(OpenArchiveForUpkeep(mainPath.string(), a, error)) << error;
        EXPECT_TRUE(a.report.Clean());
        ItemNames names(a.table, NameEncoding());
        std::vector<std::string> lines;
        for (std::int32_t i = 1; i <= a.table.Count(); ++i) {
            std::string line = names.Path(i);
            if (a.table.At(i).IsFile()) {
                const FileRecord r = a.table.At(i).fileRecord();
                std::vector<std::uint8_t> data(static_cast<std::size_t>(r.dataSize));
                File f;
                EXPECT_TRUE(f.Open(a.reader.VolumePath(r.volume), File::Mode::Read));
                EXPECT_EQ(f.ReadAt(r.dataPos, data), r.dataSize);
                line += "=" + std::string(data.begin(), data.end());
            } else {
                line += "/";
            }
            lines.push_back(line);
        }
        EXPECT_TRUE(VerifyArchive(a, true).empty());
        return lines;
    }
};

TEST_F(EditTest, BatchCommitsAsOneNewTree) {
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.Refusal().Failed()) << edit.Refusal().Text();
    EXPECT_FALSE(edit.WriteData("Textures/sky.DDS", Bytes("sky-data")).Failed());
    EXPECT_FALSE(edit.MakeDirectory("Models/Trees").Failed());
    EXPECT_FALSE(edit.Remove("Textures/wall.DDS").Failed());
    EXPECT_FALSE(edit.Move("readme.TXT", "Sounds").Failed());
    EXPECT_FALSE(edit.Move("Sounds/door.WAV", "Sounds/gate.wav").Failed());
    const EditResult r = edit.Commit();
    ASSERT_TRUE(r.Ok()) << r.failure.Text();
    const std::vector<std::string> want = {"Textures/",         "Textures/grass.DDS=grass-data",
                                           "Textures/sky.DDS=sky-data", "Sounds/",
                                           "Sounds/gate.wav=door-data", "Sounds/readme.TXT=hello",
                                           "Models/",           "Models/Trees/"};
    EXPECT_EQ(Listing(), want);
    // The table held in memory is the one a new walk gives.
    ItemNames names(app.table, app.encoding);
    std::vector<std::string> held;
    for (std::int32_t i = 1; i <= app.table.Count(); ++i) held.push_back(names.Path(i));
    std::vector<std::string> walked;
    Walk();
    for (std::int32_t i = 1; i <= app.table.Count(); ++i) walked.push_back(names.Path(i));
    EXPECT_EQ(held, walked);
}

TEST_F(EditTest, SecondCommitAndReplacementFromTheSameTable) {
    {
        ArchiveEdit edit(app);
        ASSERT_FALSE(edit.WriteData("a.bin", Bytes("A")).Failed());
        ASSERT_TRUE(edit.Commit().Ok());
        ASSERT_FALSE(edit.WriteData("b.bin", Bytes("B")).Failed());
        ASSERT_TRUE(edit.Commit().Ok());
    }
    const fs::path file = root / "new.txt";
    WriteText(file, "replaced");
    std::string detail;
    ASSERT_TRUE(ReplaceItemData(app, *ItemNames(app.table, app.encoding).Resolve("a.bin"), file.string(), &detail))
        << detail;
    const std::vector<std::string> want = {"Textures/", "Textures/grass.DDS=grass-data", "Textures/wall.DDS=wall-data",
                                           "Sounds/",   "Sounds/door.WAV=door-data",     "readme.TXT=hello",
                                           "a.bin=replaced", "b.bin=B"};
    EXPECT_EQ(Listing(), want);
}

}  // namespace
}  // namespace qm::testing
