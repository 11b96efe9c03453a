// verify, compact and create run as the real tool: the round trips through extract, ls and cat, and
// verify's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "cli/CliFixture.h"
#include "support/ArchiveBuilder.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::Lines;
using qm::testing::ProcessResult;
using qm::testing::RunProcess;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

/// Every file and folder below `dir` as "path" or "path/" with its bytes, sorted.
std::vector<std::string> Snapshot(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "=" + ReadFile(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

class UpkeepCliTest : public qm::testing::CliFixture {
protected:
    UpkeepCliTest() : CliFixture("qm-upkeep-") {}

    /// Root: A.DDS (vol 0), D/{B.TXT (vol 1), C.WAV (vol 1)}, E (no type, vol 0), Empty/.
    std::string Standard() {
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", std::string(2000, 'a'));
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "B", "TXT", "bee", 1);
        b.AddFile(d, "C", "WAV", std::string(3000, 'c'), 1);
        b.AddFile(ArchiveBuilder::kRoot, "E", "", "eee");
        b.AddDir(ArchiveBuilder::kRoot, "Empty");
        const fs::path p = dir_ / "std.rez";
        EXPECT_TRUE(b.Write(p));
        return p.string();
    }

    /// `ls --json` without the positions, which compact changes.
    std::vector<nlohmann::json> Listing(const std::string& archive) {
        const ProcessResult r = Cli({"ls", "--json", archive});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> out;
        for (const std::string& line : Lines(r.out)) {
            nlohmann::json j = nlohmann::json::parse(line);
            for (const char* key : {"recordPos", "dataPos", "dirPos", "dirSize"}) j.erase(key);
            out.push_back(j);
        }
        return out;
    }
};

TEST_F(UpkeepCliTest, VerifyPrintsOneLinePerProblemThenTheCounts) {
    const std::string arc = Standard();
    ProcessResult r = Cli({"verify", arc});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6 items, 0 problems\n");
    r = Cli({"verify", "--full", "--json", arc});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"items\":6,\"problems\":0}\n");

    // A short volume names the item whose data passes its end; a missing one names every item in it.
    fs::resize_file(qm::VolumePathOf(arc, 1), 10);
    r = Cli({"verify", arc});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"D/C.WAV: data ends at 3003, past the end of volume 1 (10 bytes)",
                                                      "6 items, 1 problems"}));
    fs::remove(qm::VolumePathOf(arc, 1));
    r = Cli({"verify", "--json", arc});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t k = 0; k < 2; ++k) {
        const nlohmann::json j = nlohmann::json::parse(lines[k]);
        EXPECT_EQ(j["path"], k == 0 ? "D/B.TXT" : "D/C.WAV");
        EXPECT_EQ(j["index"], k == 0 ? 3 : 4);
        EXPECT_NE(j["problem"].get<std::string>().find("volume 1"), std::string::npos);
    }
    EXPECT_EQ(lines[2], "{\"items\":6,\"problems\":2}");

    // What is not an archive is one problem of the file itself.
    WriteFile(dir_ / "not.rez", std::string(200, 'x'));
    r = Cli({"verify", (dir_ / "not.rez").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{(dir_ / "not.rez").string() + ": Failed to open file: Not an archive header",
                                        "0 items, 1 problems"}));
}

TEST_F(UpkeepCliTest, CompactAfterReplacementsKeepsListingAndDataInLessSpace) {
    const std::string arc = Standard();
    WriteFile(dir_ / "new", std::string(2500, 'n'));
    for (int round = 0; round < 3; ++round)
        for (const char* item : {"A.DDS", "D/C.WAV"}) ASSERT_EQ(Cli({"replace", arc, item, "new"}).status, 0);
    const std::string out = (dir_ / "small.rez").string();
    ProcessResult r = Cli({"compact", arc, out});
    ASSERT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(Listing(out), Listing(arc));
    for (const char* item : {"A.DDS", "D/B.TXT", "D/C.WAV", "E"}) {
        const ProcessResult a = Cli({"cat", arc, item});
        const ProcessResult b = Cli({"cat", out, item});
        EXPECT_EQ(b.status, 0) << item;
        EXPECT_EQ(b.out, a.out) << item;
    }
    EXPECT_EQ(Cli({"verify", "--full", arc}).status, 0);
    EXPECT_EQ(Cli({"verify", "--full", out}).status, 0);
    // Directory (header + blocks) plus the data still referenced, nothing more.
    const std::int64_t directory = 168 + (4 + 16 + 1) * 2 + (4 + 28 + 34) * 4 + 1 + 1 + 1 + 1 + 1 + 5;
    EXPECT_EQ(fs::file_size(out), static_cast<std::uintmax_t>(directory + 2500 + 3));
    EXPECT_EQ(fs::file_size(qm::VolumePathOf(out, 1)), 3u + 2500u);
    EXPECT_EQ(Lines(r.out).size(), 1u);
    EXPECT_NE(r.out.find(" bytes reclaimed"), std::string::npos);

    // Never over the archive or one of its volumes; an existing OUT only with --force.
    for (const std::string& target : {arc, qm::VolumePathOf(arc, 1)}) {
        const std::string before = ReadFile(target);
        r = Cli({"compact", "--force", arc, target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(ReadFile(target), before);
    }
    r = Cli({"compact", arc, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("It exists already"), std::string::npos) << r.err;
    EXPECT_EQ(Cli({"compact", "--force", arc, out}).status, 0);
    EXPECT_EQ(Cli({"compact", arc}).status, 2);
}

TEST_F(UpkeepCliTest, CreateThenExtractGivesTheFolderBack) {
    const fs::path src = dir_ / "src";
    fs::create_directories(src / "textures" / "deep" / "deeper");
    fs::create_directories(src / "empty");
    WriteFile(src / "readme.txt", "read me\n");
    WriteFile(src / "version", "1.0");
    WriteFile(src / "archive.tar.gz", std::string(70000, 'z'));
    WriteFile(src / "textures" / "grass.dds", std::string(40000, 'g'));
    WriteFile(src / "textures" / "deep" / "deeper" / "nothing.bin", "");
    WriteFile(src / "textures" / "deep" / "x.longer", "longer");
    WriteFile(src / "textures" / "ünï.cöd", "utf-8 names");
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--volume-size", "80000"}}) {
        const std::string name = extra.empty() ? "packed.rez" : "split.rez";
        std::vector<std::string> args{"create", src.string(), name};
        args.insert(args.end(), extra.begin(), extra.end());
        ProcessResult r = Cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "11 items, 7 files, 110028 bytes of data packed\n");
        EXPECT_EQ(Cli({"verify", "--full", name}).status, 0) << name;
        const fs::path back = dir_ / ("back-" + name);
        r = Cli({"extract", name, "-o", back.string(), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Snapshot(back), Snapshot(src)) << name;
    }
    // archive.tar.gz, readme.txt and x.longer fill volume 1; grass.dds no longer fits, so it begins volume 2.
    EXPECT_EQ(fs::file_size(dir_ / "split_1.rez"), 70000u + 8 + 6);
    EXPECT_EQ(fs::file_size(dir_ / "split_2.rez"), 40000u + 11 + 3);
    EXPECT_EQ(Cli({"create", src.string(), "packed.rez"}).status, 1);
    EXPECT_EQ(Cli({"create", "--volume-size", "0", src.string(), "x.rez"}).status, 2);
}

// Below a folder whose absolute path passes Windows' classic 260 characters, as given on the command line.
TEST_F(UpkeepCliTest, CreateAndExtractBelowAFolderLongerThanTheClassicLimit) {
    // The test's own files through the verbatim form, which needs no long-path support of the system (one
    // folder at a time: std::filesystem cannot take that form apart).
    const auto verbatim = [](const fs::path& p) {
#if defined(_WIN32)
        return fs::path(L"\\\\?\\" + fs::path(p).make_preferred().wstring());
#else
        return p;
#endif
    };
    fs::path deep = fs::absolute(dir_);
    while (deep.native().size() < 300) fs::create_directory(verbatim(deep /= std::string(50, 'd')));
    const fs::path src = deep / "src";
    fs::create_directory(verbatim(src));
    fs::create_directory(verbatim(src / "sub"));
    WriteFile(verbatim(src / "readme.txt"), "read me\n");
    WriteFile(verbatim(src / "sub" / "data.bin"), std::string(5000, 'x'));
    const std::string archive = (deep / "long.rez").string();
    ProcessResult r = Cli({"create", src.string(), archive});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path out = deep / "out" / std::string(50, 'o');
    r = Cli({"extract", archive, "-o", out.string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // std::filesystem neither lists nor takes apart the verbatim form: the files by name.
    EXPECT_EQ(ReadFile(verbatim(out / "readme.txt")), "read me\n");
    EXPECT_EQ(ReadFile(verbatim(out / "sub" / "data.bin")), std::string(5000, 'x'));
    EXPECT_EQ(Cli({"ls", archive}).out, "readme.txt\nsub\nsub/data.bin\n");
    EXPECT_EQ(Cli({"cat", archive, "sub/data.bin"}).out, std::string(5000, 'x'));
}

}  // namespace
