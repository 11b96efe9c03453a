// The command-line tool against odd files and a second writer, as separate processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "base/File.h"
#include "cli/CliFixture.h"
#include "support/ArchiveBuilder.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::ProcessResult;
using qm::testing::ReadText;
using qm::testing::RunProcess;
using qm::testing::WriteText;

namespace {

class HostileCliTest : public qm::testing::CliFixture {
protected:
    HostileCliTest() : CliFixture("qm-hostile-") {}
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        // Root: A.DDS and B.DDS on volume 0, V.BIN on volume 1.
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
        b.AddFile(ArchiveBuilder::kRoot, "B", "DDS", "beta");
        b.AddFile(ArchiveBuilder::kRoot, "V", "BIN", "on volume one", 1);
        archive_ = (dir_ / "pack.rez").string();
        ASSERT_TRUE(b.Write(archive_));
    }
    std::string Cat(const std::string& item) { return Cli({"cat", archive_, item}).out; }

    std::string archive_;
};

// FIFOs where the tool expects regular files: every command ends at once with a clear failure.
TEST_F(HostileCliTest, PosixFifosFailInsteadOfBlocking) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs are POSIX only";
#else
    const fs::path volume = dir_ / "pack_1.rez";
    fs::remove(volume);
    ASSERT_EQ(::mkfifo(volume.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir_ / "input").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir_ / "fifo.rez").c_str(), 0644), 0);
    const std::string volumeCause = "  " + volume.string() + ": Not a regular file\n";
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"cat", {"cat", archive_, "V.BIN"}, 1, "Failed to extract V item\n" + volumeCause},
        {"extract", {"extract", archive_, "-o", "out", "V.BIN"}, 1, "Failed to extract V item\n" + volumeCause},
        {"replace_volume",
         {"replace", archive_, "V.BIN", "pack.rez"},
         1,
         "Falied\n  Cannot open " + volume.string() + ": Not a regular file\n"},
        {"replace_input",
         {"replace", archive_, "A.DDS", "input"},
         1,
         "Falied\n  Cannot read input: Not a regular file\n"},
        {"main_file", {"ls", "fifo.rez"}, 1, "Failed to open file: fifo.rez\n  Not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    const ProcessResult info = Cli({"info", archive_});
    EXPECT_NE(info.out.find("Volume 1: " + volume.string() + " (unusable: Not a regular file; 1 file)"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(Cat("A.DDS"), "alpha");
#endif
}

// A replacement past the file-size limit: a reported failure, not the end of the process, and the volume
// written keeps its old size (nothing appended stays behind), the main file as well as another volume.
TEST_F(HostileCliTest, PosixReplacementPastTheFileSizeLimitFailsAndLeavesNothingBehind) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only";
#else
    const std::string volume = (dir_ / "pack_1.rez").string();
    const std::uint64_t limit = std::max(fs::file_size(archive_), fs::file_size(volume)) + 1000;
    WriteText(dir_ / "big", std::string(4000, 'x'));
    for (const auto& [item, written] : {std::pair{"A.DDS", archive_}, std::pair{"V.BIN", volume}}) {
        SCOPED_TRACE(item);
        const auto mainBefore = fs::file_size(archive_);
        const auto volumeBefore = fs::file_size(volume);
        qm::testing::ProcessOptions limited;
        limited.fileSizeLimit = limit;
        const ProcessResult r = Cli({"replace", archive_, item, "big"}, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Falied\n  Cannot write the new data to " + written + ": File too large\n");
        EXPECT_EQ(fs::file_size(archive_), mainBefore);
        EXPECT_EQ(fs::file_size(volume), volumeBefore);
    }
    EXPECT_EQ(Cat("A.DDS"), "alpha");
    EXPECT_EQ(Cat("V.BIN"), "on volume one");
#endif
}

// Another process holds the writer's lock: replace waits its bounded time (here QM_LOCK_WAIT_MS, not the
// default five seconds), fails saying why, and leaves the archive as it was.
TEST_F(HostileCliTest, ReplaceFailsWhileAnotherWriterHoldsTheLock) {
    WriteText(dir_ / "new", "new data");
    const std::string before = ReadText(archive_);
    qm::File holder;
    ASSERT_TRUE(holder.Open(archive_, qm::File::Mode::ReadWrite));
    ASSERT_TRUE(holder.LockExclusive(0));
    qm::testing::ProcessOptions shortWait;
    shortWait.environment = {{"QM_LOCK_WAIT_MS", "50"}};
    const ProcessResult r = Cli({"replace", archive_, "A.DDS", "new"}, shortWait);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Falied\n  Cannot lock " + archive_ + ": Another program is writing to it (waited 1 s)\n");
    EXPECT_EQ(ReadText(archive_), before);
    // Readers take no lock.
    EXPECT_EQ(Cat("A.DDS"), "alpha");
    holder.Close();
    EXPECT_EQ(Cli({"replace", archive_, "A.DDS", "new"}).status, 0);
    EXPECT_EQ(Cat("A.DDS"), "new data");
}

// Two replacements at once, of different items or of the same item: each reports success only when its data
// is what the archive then holds; the volume's end is never taken by both.
TEST_F(HostileCliTest, ConcurrentReplacementsKeepEachOthersData) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string a = "first writer " + std::to_string(round) + std::string(5000, 'a');
        const std::string b = "second writer " + std::to_string(round) + std::string(3000, 'b');
        WriteText(dir_ / "a", a);
        WriteText(dir_ / "b", b);
        const bool same = round % 2 == 1;
        const auto sizeBefore = fs::file_size(archive_);
        auto first = std::async(std::launch::async, [&] { return Cli({"replace", archive_, "A.DDS", "a"}); });
        auto second = std::async(std::launch::async, [&] {
            return Cli({"replace", archive_, same ? "A.DDS" : "B.DDS", "b"});
        });
        const ProcessResult r1 = first.get();
        const ProcessResult r2 = second.get();
        // Each one writes, or refuses because the other wrote after it read the table; never both refuse.
        const auto wrote = [](const ProcessResult& r) {
            if (r.status == 0) return true;
            EXPECT_NE(r.err.find("The archive was changed by another program; open it again"), std::string::npos)
                << r.err;
            return false;
        };
        const bool wroteA = wrote(r1);
        const bool wroteB = wrote(r2);
        ASSERT_TRUE(wroteA || wroteB);
        if (same) {
            const std::string now = Cat("A.DDS");
            EXPECT_TRUE((wroteA && now == a) || (wroteB && now == b)) << now.substr(0, 20);
        } else {
            if (wroteA) {
                EXPECT_EQ(Cat("A.DDS"), a);
            }
            if (wroteB) {
                EXPECT_EQ(Cat("B.DDS"), b);
            }
        }
        // The stretches appended lie one after the other: the main file grew by those written.
        EXPECT_EQ(fs::file_size(archive_), sizeBefore + (wroteA ? a.size() : 0) + (wroteB ? b.size() : 0));
    }
}

}  // namespace
