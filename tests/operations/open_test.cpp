/*
 * Runs the open command against a fake platform and checks the fake's log and the files left in
 * the output folder. Each test queues a path for the fake to give as the temporary name, sets the
 * list's rows, calls OpenSelectedItem and compares. A good copy is expected at that path plus a
 * dot, the entry's name and its type, and the shell is asked for it last. The final test leaves
 * the fake aside and calls the platform's own function for temporary paths.
 */
#include "operations/OpenItem.h"
#include "platform/Platform.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

struct OpenCase {
    const char* label;
    std::string name;
    std::string type;
    std::string data;
    // Copied into the builder's entry as it is, like the size below, so a case can claim what its
    // bytes don't back: ShortVolume stores 3 bytes and claims 4.
    std::optional<std::int32_t> dataPos;
    std::optional<std::int32_t> dataSize;
    std::string suffix;  // the target's tail behind the temporary name; "" = nothing opened
    // False where the name or type holds a slash or backslash: the command must give up before it
    // asks for a temporary name.
    bool asksForName = true;
};

class OpenCases : public OpsTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenCases, CopiesThenOpens) {
    const OpenCase& c = GetParam();
    ArchiveBuilder b;
    auto e = b.AddFile(0, c.name, c.type, c.data, 1);
    b.At(e).dataPos = c.dataPos;
    b.At(e).dataSize = c.dataSize;
    Load(b);
    SetRows({1}, {0});
    const std::string temp = (out / "qmT").string();
    fake.tempPaths.push_back(temp);

    OpenSelectedItem(app, s);
    if (c.suffix.empty()) {
        EXPECT_EQ(fake.log, c.asksForName ? Lines{"tempname"} : Lines{});
        // ShortVolume, HugeSize and NegativePosition get as far as the temporary name, and even
        // then no partial copy may stay behind.
        EXPECT_TRUE(Tree(out).empty());
    } else {
        EXPECT_EQ(fake.log, (Lines{"tempname", "shell|" + temp + c.suffix}));
        EXPECT_EQ(ReadText(temp + c.suffix), c.data);
        EXPECT_EQ(Tree(out), Lines{"qmT" + c.suffix});
    }
}

INSTANTIATE_TEST_SUITE_P(Open, OpenCases,
                         ::testing::Values(OpenCase{"Plain", "Pack", "DDS", "pixels", {}, {}, ".Pack.DDS"},
                                           OpenCase{"EmptyTypeIsTheBareName", "Pack", "", "p", {}, {}, ".Pack"},
                                           OpenCase{"EmptyEntry", "Nil", "TXT", "", 0, 0, ".Nil.TXT"},
                                           OpenCase{
                                               "Windows1252Name", "\xC4pfel", "TXT", "a", {}, {}, ".\xC3\x84pfel.TXT"},
                                           OpenCase{"SlashInName", "../../x", "TXT", "x", {}, {}, "", false},
                                           OpenCase{"BackslashInType", "x", "A\\B", "x", {}, {}, "", false},
                                           OpenCase{"ShortVolume", "S", "BIN", "abc", {}, 4, ""},
                                           OpenCase{"HugeSize", "H", "BIN", "abc", {}, 2'000'000'000, ""},
                                           OpenCase{"NegativePosition", "N", "BIN", "abc", -4, 1, ""}),
                         [](const ::testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.label); });

class OpenTest : public OpsTest {
protected:
    // Items: 1 A, 2 D (a directory), 3 B.
    void SetUp() override {
        OpsTest::SetUp();
        ArchiveBuilder b;
        b.AddFile(0, "A", "TXT", "aaa");
        b.AddDir(0, "D");
        b.AddFile(0, "B", "TXT", "bbb", 1);
        Load(b);
        temp = (out / "qmT").string();
        fake.tempPaths.push_back(temp);
    }
    std::string temp;
};

TEST_F(OpenTest, OnlyTheFirstSelectedRow) {
    // The first list gives the rows' items, the second the indices of the selected rows, so A and
    // B are both selected here.
    SetRows({1, 3}, {0, 1});
    OpenSelectedItem(app, s);
    EXPECT_EQ(fake.log, (Lines{"tempname", "shell|" + temp + ".A.TXT"}));
}

TEST_F(OpenTest, NothingForDirectoriesOrAnEmptySelection) {
    SetRows({1});
    OpenSelectedItem(app, s);
    SetRows({2}, {0});
    OpenSelectedItem(app, s);
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(OpenTest, ExistingFileOrLinkAtTheTargetIsLeftAlone) {
    // The link leads out of the folder, so a copy written through it would show up as changed text
    // in this file.
    const fs::path outside = root / "outside.txt";
    WriteText(outside, "keep");
    if (!TryMakeLink(outside, temp + ".A.TXT")) GTEST_SKIP() << "no symbolic links here";
    SetRows({1}, {0});
    OpenSelectedItem(app, s);
    EXPECT_EQ(ReadText(outside), "keep");
    EXPECT_TRUE(fs::is_symlink(temp + ".A.TXT"));

    WriteText(temp + ".B.TXT", "mine");
    // The second call needs a queued name of its own; the same one again makes it aim at the file
    // just written.
    fake.tempPaths.push_back(temp);
    SetRows({3}, {0});
    OpenSelectedItem(app, s);
    EXPECT_EQ(ReadText(temp + ".B.TXT"), "mine");
    EXPECT_EQ(fake.log, (Lines{"tempname", "tempname"}));  // the shell is never asked
}

TEST_F(OpenTest, NoVolumeOrNoTemporaryName) {
    // B's data lies in volume 1 and A's does not, so the second call below can fail for want of a
    // name alone.
    fs::remove(app.reader.VolumePath(1));
    SetRows({3}, {0});
    OpenSelectedItem(app, s);
    fake.tempPaths.clear();
    SetRows({1}, {0});
    OpenSelectedItem(app, s);  // the service had no name
    EXPECT_EQ(fake.log, (Lines{"tempname", "tempname"}));
    EXPECT_TRUE(Tree(out).empty());
}

TEST(OpenItem, UniqueTempPathsAreNewFilesInTheTempFolder) {
    const std::string a = platform::MakeUniqueTempPath();
    const std::string b = platform::MakeUniqueTempPath();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // The empty component gives both sides a trailing separator, so a temporary folder reported
    // with or without one compares equal.
    EXPECT_EQ((Utf8Path(a).parent_path() / "").lexically_normal(), (fs::temp_directory_path() / "").lexically_normal());
    // The call has already created the file, which keeps the name taken; both files are therefore
    // removed below.
    EXPECT_TRUE(fs::is_regular_file(a));
    fs::remove(a);
    fs::remove(b);
}

}  // namespace
}  // namespace qm::testing
