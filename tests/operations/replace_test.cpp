#include "operations/Replace.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <random>
#include <thread>

#include "base/Texts.h"
#include "operations/Extract.h"
#include "support/NullServices.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// Items: 1 A (volume 0), 2 D (a directory), 3 B (volume 1), 4 C (volume 1).
class ReplaceTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        Rebuild();
    }
    // Writes the archive anew and loads it, so a test that damages it can start over between
    // cases. Row 0 is A, row 1 is B and row 2 is C; none is selected yet.
    void Rebuild() {
        ArchiveBuilder b;
        auto a = b.AddFile(0, "A", "DDS", "old-a");
        // Values other than zero in two fields that a replacement has no reason to touch.
        b.At(a).aux4 = 7;
        b.At(a).aux6 = -3;
        auto d = b.AddDir(0, "D");
        b.AddFile(d, "B", "TXT", "old-b", 1);
        b.AddFile(d, "C", "TXT", "cc", 1);
        Load(b);
        SetRows({1, 3, 4});
    }
    // Each call writes the same chosen.bin, so an earlier returned path holds the latest content.
    fs::path Chosen(std::string_view content) {
        const fs::path p = root / "chosen.bin";
        WriteText(p, content);
        return p;
    }
    // Built from the main path and not from the app's reader, so it also serves while that reader
    // is closed.
    std::string Volume(std::int32_t v) const { return VolumePathOf(mainPath.string(), v); }
    std::int64_t VolumeSize(std::int32_t v) { return static_cast<std::int64_t>(fs::file_size(Volume(v))); }
    // Reads through a file handle of its own, so it sees what is on disk. A failure comes back as
    // a marker text that equals none of the test data and so fails the caller's comparison. The
    // record's size must not be negative, as it sets the length of the buffer.
    std::string DataAt(const FileRecord& r) {
        File f;
        if (!f.Open(Volume(r.volume), File::Mode::Read)) return "<no volume>";
        std::string bytes(static_cast<std::size_t>(r.dataSize), '\0');
        auto got = f.ReadAt(r.dataPos, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        return got == r.dataSize ? bytes : "<short>";
    }
    // The record of item i as a fresh walk of the archive on disk finds it.
    FileRecord OnDisk(std::int32_t i) {
        // A reader and table of its own, so a change that reached the app's table but not the disk
        // can't pass for a stored one.
        ArchiveReader reader;
        ItemTable table;
        FakeServices f;
        EXPECT_TRUE(reader.Open(mainPath.string()));
        EXPECT_TRUE(LoadDirectory(table, reader, WalkServicesOf(f.Bundle())).Clean());
        EXPECT_EQ(table.Count(), 4);
        // Items count from 1. A short walk has already been reported above, and an empty record is
        // returned instead of asking for an item that isn't there.
        return table.Count() >= i ? table.At(i).fileRecord() : FileRecord{};
    }
};

struct ReplaceCase {
    const char* label;
    // An index into the list's rows, not an item number: row 1 holds item 3.
    std::int32_t row;
    std::string data;
};

class ReplaceCases : public ReplaceTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplaceCases, AppendsAndPointsTheRecordAtIt) {
    const ReplaceCase& c = GetParam();
    const std::int32_t i = fake.rows[static_cast<std::size_t>(c.row)].data;
    const FileRecord before = app.table.At(i).fileRecord();
    // Taken before the command runs, because the old end of the volume is where the new data must
    // start.
    const std::int64_t volumeBefore = VolumeSize(before.volume);
    fake.rows[static_cast<std::size_t>(c.row)].selected = true;
    fake.fileAnswers.push_back(Chosen(c.data).string());

    ReplaceSelectedItem(app, s);
    EXPECT_EQ(fake.log, (Lines{"openfile|Open|All File (*.*)|*.*", "message|Message|64|Successfully"}));

    // Starting from the old record demands that everything but position and size is unchanged. An
    // empty file still moves the position to the volume's end, with size 0.
    FileRecord expected = before;
    expected.dataPos = static_cast<std::int32_t>(volumeBefore);
    expected.dataSize = static_cast<std::int32_t>(c.data.size());
    EXPECT_EQ(app.table.At(i).fileRecord(), expected);
    EXPECT_EQ(VolumeSize(before.volume), volumeBefore + static_cast<std::int64_t>(c.data.size()));
    EXPECT_EQ(DataAt(expected), c.data);
    EXPECT_EQ(OnDisk(i), expected);  // the next walk finds the new record

    // Extracting right away writes the new data.
    std::string folder = OutFolder();
    ASSERT_TRUE(ExtractItem(app, s, i, folder));
    EXPECT_EQ(ReadText(out / OutputFileName(app.encoding, app.table.At(i).name, app.table.At(i).typeText)), c.data);
}

INSTANTIATE_TEST_SUITE_P(Replace, ReplaceCases,
                         ::testing::Values(ReplaceCase{"MainFile", 0, "new data of A"},
                                           ReplaceCase{"Volume1", 1, "new data of B"}, ReplaceCase{"EmptyFile", 1, ""},
                                           ReplaceCase{"EmptyFileMainFile", 0, ""},
                                           ReplaceCase{"Large", 2, std::string(300'000, 'L')}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& p) { return std::string(p.param.label); });

TEST_F(ReplaceTest, TwoReplacementsLeaveTwoCopies) {
    const std::int64_t start = VolumeSize(1);
    ASSERT_EQ(ReplaceItemData(app, 3, Chosen("first").string()).Text(), "");
    ASSERT_EQ(ReplaceItemData(app, 3, Chosen("second!").string()).Text(), "");
    EXPECT_EQ(VolumeSize(1), start + 5 + 7);
    const FileRecord r = app.table.At(3).fileRecord();
    EXPECT_EQ(r.dataPos, start + 5);
    EXPECT_EQ(DataAt(r), "second!");
    EXPECT_EQ(DataAt({static_cast<std::int32_t>(start), 5, 1}), "first");
    EXPECT_EQ(OnDisk(3), r);
    EXPECT_EQ(OnDisk(4), app.table.At(4).fileRecord());
}

TEST_F(ReplaceTest, OnlyTheFirstSelectedRow) {
    fake.rows[1].selected = fake.rows[2].selected = true;
    // C is selected too, so its record shows whether the command went on past the first selected
    // row.
    const FileRecord c = app.table.At(4).fileRecord();
    fake.fileAnswers.push_back(Chosen("new").string());
    ReplaceSelectedItem(app, s);
    EXPECT_EQ(DataAt(app.table.At(3).fileRecord()), "new");
    EXPECT_EQ(app.table.At(4).fileRecord(), c);
    EXPECT_EQ(OnDisk(4), c);
}

TEST_F(ReplaceTest, SilentWhenNothingToReplace) {
    ReplaceSelectedItem(app, s);  // no selection
    SetRows({2}, {0});            // a directory
    ReplaceSelectedItem(app, s);
    EXPECT_TRUE(fake.log.empty());
    SetRows({1}, {0});
    // With no file answer queued, the fake acts as a dialog that was cancelled.
    ReplaceSelectedItem(app, s);  // dialog cancelled
    EXPECT_EQ(fake.log, (Lines{"openfile|Open|All File (*.*)|*.*"}));
    EXPECT_EQ(OnDisk(1), app.table.At(1).fileRecord());
}

TEST_F(ReplaceTest, FailuresChangeNothing) {
    struct Case {
        const char* label;
        std::function<std::string()> prepare;  // returns the chosen path
    } cases[] = {
        {"MissingFile", [&] { return (root / "nope").string(); }},
        {"Folder", [&] { return root.string(); }},
        {"MissingVolume",
         [&] {
             fs::remove(app.reader.VolumePath(1));
             return Chosen("x").string();
         }},
        {"VolumeIsAFolder",
         [&] {
             fs::remove(app.reader.VolumePath(1));
             fs::create_directory(app.reader.VolumePath(1));
             return Chosen("x").string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case before may have left a folder at this path; remove_all takes away a file or a
        // folder, so Rebuild can write the volume again.
        fs::remove_all(app.reader.VolumePath(1));
        Rebuild();
        fake.rows[1].selected = true;
        const FileRecord before = app.table.At(3).fileRecord();
        // B's data belongs in volume 1 and its record in the main file, so growth here would mean
        // bytes appended to the wrong file.
        const auto mainSize = fs::file_size(mainPath);
        // The damage has to follow Rebuild, which would otherwise put the volume back.
        fake.fileAnswers.push_back(c.prepare());
        ReplaceSelectedItem(app, s);
        // The exact text, and the cause as the box's detail.
        EXPECT_EQ(fake.Messages(), Lines{"message|Error|16|Falied"});
        ASSERT_EQ(fake.Lines("detail|").size(), 1u);
        EXPECT_EQ(app.table.At(3).fileRecord(), before);
        EXPECT_EQ(OnDisk(3), before);
        EXPECT_EQ(fs::file_size(mainPath), mainSize);
    }
}

TEST_F(ReplaceTest, NewEndMustFitThirtyTwoBits) {
    constexpr std::int64_t kMax = 2'147'483'647;
    fs::resize_file(app.reader.VolumePath(1), kMax - 7);  // sparse
    EXPECT_TRUE(ReplaceItemData(app, 3, Chosen("12345678").string()).Failed());
    EXPECT_EQ(VolumeSize(1), kMax - 7);
    EXPECT_EQ(OnDisk(3), app.table.At(3).fileRecord());

    ASSERT_EQ(ReplaceItemData(app, 3, Chosen("1234567").string()).Text(), "");  // ends exactly at the limit
    EXPECT_EQ(app.table.At(3).fileRecord().dataPos, kMax - 7);
    EXPECT_EQ(DataAt(app.table.At(3).fileRecord()), "1234567");

    // A chosen file that no record could hold is refused before it is read.
    const fs::path huge = root / "huge.bin";
    WriteText(huge, "");
    fs::resize_file(huge, kMax + 1);
    EXPECT_TRUE(ReplaceItemData(app, 4, huge.string()).Failed());
    EXPECT_EQ(OnDisk(4), app.table.At(4).fileRecord());
}

TEST_F(ReplaceTest, RecordLyingOverAnotherEntryIsRefused) {
    // D's block starts inside F's record, so the entry found there is read from F's own bytes: its
    // dataPos and dataSize are F's aux4 and type code, and rewriting them would rename F.
    auto identity = std::make_shared<IdentityTransform>();
    ArchiveBuilder b(identity);
    const auto f = b.AddFile(0, "F", "TXT", "f");
    const auto d = b.AddDir(0, "D");
    b.BuildMain();
    b.SetDirBlock(d, static_cast<std::int32_t>(b.RecordPos(f) + 8), 66);
    app.reader.SetTransform(identity);
    Load(b);
    // A walk stops at a block overlapping the one walked before; a walk of D's block alone reads it.
    ASSERT_EQ(app.table.Count(), 2);
    WalkReport report;
    WalkDirectory(2, 1, app.table.At(2).dirRecord(), app.table, app.reader, WalkServicesOf(s), report);
    ASSERT_EQ(app.table.Count(), 3);
    ASSERT_TRUE(app.table.At(3).IsFile());

    EXPECT_TRUE(ReplaceItemData(app, 3, Chosen("new").string()).Failed());
    Reload();
    ASSERT_EQ(app.table.Count(), 2);
    EXPECT_EQ(app.table.At(1).name, "F");
    EXPECT_EQ(app.table.At(1).typeText, "TXT");
}

TEST_F(ReplaceTest, NotAFileItem) {
    for (std::int32_t i : {0, 2, 5}) EXPECT_TRUE(ReplaceItemData(app, i, Chosen("x").string()).Failed()) << i;
}

// Every write and flush of a replacement fails in turn (once, or from then on): the command reports the
// failure, the table keeps the old record, and the archive on disk refers to complete old or new data.
TEST_F(ReplaceTest, FaultAtEveryWriteAndFlush) {
    const std::string fresh(5000, 'N');
    // Item 1 has its data and its record in the same file, item 3 has them in two, so both
    // arrangements meet every fault.
    for (std::int32_t item : {1, 3}) {
        for (bool persistent : {false, true}) {
            SCOPED_TRACE(std::to_string(item) + (persistent ? " persistent" : " once"));
            int faults = 0;
            // n is the number of the write or flush that fails. It rises until a run finishes in
            // fewer than n of them, which means that each one has had its turn.
            for (int n = 1;; ++n) {
                ASSERT_LT(n, 50);
                // The run before may have left appended bytes or a changed record, so each n
                // starts from a new archive.
                fs::remove_all(app.reader.VolumePath(1));
                Rebuild();
                const FileRecord before = app.table.At(item).fileRecord();
                const std::string oldData = DataAt(before);
                const std::int64_t volumeBefore = VolumeSize(before.volume);
                int count = 0;
                // Returning false makes the operation fail. With n = 3, the single fault hits the
                // third operation and lets the undo after it succeed; the persistent one fails the
                // third and all later ones, the undo included. The hook is set after Rebuild so
                // that building the archive isn't counted.
                File::SetFaultHook([&](const char*) {
                    ++count;
                    return persistent ? count < n : count != n;
                });
                fake.rows[item == 1 ? 0 : 1].selected = true;
                fake.fileAnswers.push_back(Chosen(fresh).string());
                ReplaceSelectedItem(app, s);
                // Cleared before the checks and the next Rebuild, which must not meet the fault.
                File::SetFaultHook({});
                const Lines m = fake.Messages();
                ASSERT_EQ(m.size(), 1u);
                if (count < n) {  // ran through without meeting the fault
                    EXPECT_EQ(m[0], "message|Message|64|Successfully");
                    EXPECT_EQ(DataAt(OnDisk(item)), fresh);
                    break;
                }
                ++faults;
                SCOPED_TRACE(n);
                EXPECT_EQ(m[0], "message|Error|16|Falied");
                ASSERT_EQ(fake.Lines("detail|").size(), 1u);
                // The cause is the failed operation's own, not whatever errno held.
                EXPECT_NE(fake.Lines("detail|")[0].find("Input/output error"), std::string::npos)
                    << fake.Lines("detail|")[0];
                EXPECT_EQ(app.table.At(item).fileRecord(), before);
                const FileRecord disk = OnDisk(item);
                const std::string data = DataAt(disk);
                // Under a persistent fault the undo can fail too, so either record may be on disk;
                // a record that refers to partly written data is what this rules out.
                EXPECT_TRUE(data == oldData || data == fresh) << data.substr(0, 20);
                if (!persistent) {
                    EXPECT_EQ(disk, before);                             // the old record was put back
                    EXPECT_EQ(VolumeSize(before.volume), volumeBefore);  // and the appended bytes cut off
                }
            }
            EXPECT_GE(faults, 4);  // data write, data flush, record write, record flush
        }
    }
}

// Kills a process that replaces items over and over at random moments; every time, the archive walks and
// each item refers to one of the data it was given, complete. QM_CRASH_KILLS sets the count.
TEST_F(ReplaceTest, PosixKilledAtRandomMoments) {
#if defined(_WIN32)
    GTEST_SKIP() << "fork and SIGKILL are POSIX only; the CLI crash test covers the kill";
#else
    // Text that isn't a number reads as 0 and is raised to 1, so at least one round runs.
    int kills = 200;
    if (const char* env = std::getenv("QM_CRASH_KILLS")) kills = std::max(1, std::atoi(env));
    const std::vector<std::string> datas = {std::string(4096, 'x'), std::string(6000, 'y'), "z"};
    // Written once before the first fork, and the children just read them, so no kill can cut one
    // short.
    for (std::size_t k = 0; k < datas.size(); ++k) WriteText(root / ("d" + std::to_string(k)), datas[k]);
    // Indexed by item number minus one; the empty text fills the place of item 2, the directory.
    const std::vector<std::string> olds = {"old-a", "", "old-b", "cc"};
    std::mt19937 rng(12345);
    // Each child opens the archive for itself, and the parent looks at it through OnDisk, so the
    // app's reader stays closed until the rounds are over.
    app.reader.Close();

    for (int round = 0; round < kills; ++round) {
        // The child sends one byte through this pipe once its archive is loaded, so the kill lands
        // among the replacements and not in the start-up.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this block: it exits at once on an error or loops until killed,
        // so it can't run on into the parent's checks.
        if (pid == 0) {
            ::close(ready[0]);
            AppState child;
            FakeServices f;
            if (!child.reader.Open(mainPath.string())) ::_exit(3);
            LoadDirectory(child.table, child.reader, WalkServicesOf(f.Bundle()));
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
            // Starting at the round number varies the item that is hit first: round 4 has
            // remainder 1 and begins with item 3.
            for (unsigned n = static_cast<unsigned>(round);; ++n) {
                const std::int32_t item = n % 3 == 0 ? 1 : (n % 3 == 1 ? 3 : 4);
                (void)ReplaceItemData(child, item, (root / ("d" + std::to_string(n % datas.size()))).string());
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end, so if the child dies early the read returns 0
        // at end of file and the test fails instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Waits 0 to 2999 microseconds. The seed is fixed, so the delays repeat from run to run,
        // but the point the child has reached does not.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that gave up with exit code 3 or 4 was not ended by the signal, and its round
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early: " << status;

        // The archive is not rebuilt between rounds, so an item may hold data from an earlier
        // round, or its first text if no replacement has reached it.
        for (std::int32_t item : {1, 3, 4}) {
            const std::string data = DataAt(OnDisk(item));
            const bool known = data == olds[static_cast<std::size_t>(item - 1)] ||
                               std::find(datas.begin(), datas.end(), data) != datas.end();
            ASSERT_TRUE(known) << "round " << round << " item " << item << ": " << data.substr(0, 16);
        }
    }
    ASSERT_TRUE(app.reader.Open(mainPath.string()));
#endif
}

}  // namespace
}  // namespace qm::testing
