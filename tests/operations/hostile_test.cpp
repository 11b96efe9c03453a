// Extraction and replacement against hostile destinations and odd files: links and FIFOs where outputs
// go, outputs that are the archive itself, inputs whose size lies, read-only archives, a second writer.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <thread>

#include "base/Texts.h"
#include "operations/Extract.h"
#include "operations/Replace.h"
#include "support/PlainUser.h"
#include "support/UnixLink.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// Root: A.DDS, D/{B.TXT, S/C.TXT}; the tree extraction of the root writes all three.
class HostileTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        elsewhere = root / "elsewhere";
        fs::create_directories(elsewhere);
        ArchiveBuilder b;
        b.AddFile(0, "A", "DDS", "alpha");
        auto d = b.AddDir(0, "D");
        b.AddFile(d, "B", "TXT", "bee");
        auto sub = b.AddDir(d, "S");
        b.AddFile(sub, "C", "TXT", "sea");
        Load(b);
    }
    bool ExtractRoot() {
        std::string folder = OutFolder();
        return ExtractDirectory(app, s, 0, folder);
    }
    fs::path elsewhere;
};

// A link, relative or absolute, at any depth where a folder goes: the item's directory fails, and nothing
// is written through it.
TEST_F(HostileTest, LinkedFoldersInTheDestinationAreNotFollowed) {
    const struct {
        const char* label;
        fs::path link;
        fs::path target;
    } cases[] = {
        {"Absolute", "D", elsewhere},
        {"Relative", "D", "../elsewhere"},
        {"Nested", "D/S", elsewhere},
        {"Dangling", "D", root / "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(out);
        fs::create_directories((out / c.link).parent_path());
        if (!TryMakeLink(c.target, out / c.link, true)) GTEST_SKIP() << "no symbolic links here";
        fake.log.clear();
        EXPECT_FALSE(ExtractRoot());
        EXPECT_TRUE(Tree(elsewhere).empty());
        EXPECT_FALSE(fs::exists(root / "missing"));
        const Lines details = fake.Lines("detail|");
        ASSERT_EQ(details.size(), 1u);
        EXPECT_EQ(details[0], "detail|A link or a file stands where the folder should be");
        EXPECT_TRUE(fs::is_symlink(out / c.link));
    }
}

// A Unix link where a folder goes, which Wine does not show as a reparse point: every folder opened below
// the chosen one is checked to be the entry it was opened as, so the directory fails with its cause.
TEST_F(HostileTest, FolderLinksThatDoNotShowAsLinksAreNotFollowed) {
    int round = 0;
    for (const fs::path& link : {fs::path("D"), fs::path("D") / "S"}) {
        SCOPED_TRACE(link.string());
        const fs::path dest = root / ("dest" + std::to_string(round++));
        fs::create_directories((dest / link).parent_path());
        if (!TryMakeUnixLink(elsewhere, dest / link)) GTEST_SKIP() << "no Unix links here";
        fake.log.clear();
        std::string folder = dest.string();
        EXPECT_FALSE(ExtractDirectory(app, s, 0, folder));
        EXPECT_TRUE(Tree(elsewhere).empty());
        const Lines details = fake.Lines("detail|");
        ASSERT_EQ(details.size(), 1u);
#if defined(_WIN32)
        EXPECT_EQ(details[0], "detail|The folder leads elsewhere than below its parent");
#else
        EXPECT_EQ(details[0], "detail|A link or a file stands where the folder should be");
#endif
    }
}

// What already stands at a file's output name is replaced as an entry: a hard link's other name, a link's
// target and a FIFO's reader see nothing of it, and nothing blocks.
TEST_F(HostileTest, PosixOutputsReplaceLinksAndFifosInsteadOfWritingThroughThem) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs, file modes and descriptors are POSIX only";
#else
    const fs::path outside = elsewhere / "precious";
    WriteText(outside, "keep me");
    fs::create_directories(out / "D" / "S");
    fs::create_hard_link(outside, out / "A.DDS");
    fs::create_symlink(outside, out / "D" / "B.TXT");
    ASSERT_EQ(::mkfifo((out / "D" / "S" / "C.TXT").c_str(), 0644), 0);

    EXPECT_TRUE(ExtractRoot());
    EXPECT_EQ(ReadText(outside), "keep me");
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_EQ(ReadText(out / "A.DDS"), "alpha");
    EXPECT_FALSE(fs::is_symlink(out / "D" / "B.TXT"));
    EXPECT_EQ(ReadText(out / "D" / "B.TXT"), "bee");
    EXPECT_TRUE(fs::is_regular_file(out / "D" / "S" / "C.TXT"));
    EXPECT_EQ(ReadText(out / "D" / "S" / "C.TXT"), "sea");
    // No temporary name is left behind.
    EXPECT_EQ(Tree(out), (Lines{"A.DDS", "D/", "D/B.TXT", "D/S/", "D/S/C.TXT"}));
#endif
}

TEST_F(HostileTest, AFolderAtAFileNameFailsTheItemAndStays) {
    fs::create_directories(out / "A.DDS" / "inside");
    EXPECT_FALSE(ExtractRoot());
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to extract A item"}));
    EXPECT_EQ(fake.Lines("detail|"), (Lines{"detail|Is a directory"}));
    EXPECT_TRUE(fs::is_directory(out / "A.DDS" / "inside"));
}

// Extracting into the archive's own folder: an item named like the main file or a volume, or an output
// name that is a hard link to one of them, is a failed item, and the archive stays whole.
TEST_F(HostileTest, TheArchiveItselfIsNeverAnOutput) {
    ArchiveBuilder b;
    b.AddFile(0, "x", "rez", "overwrites the main file");
    b.AddFile(0, "x_1", "rez", "overwrites volume 1");
    b.AddFile(0, "alias", "BIN", "through a hard link", 1);
    Load(b);
    const std::string mainBefore = ReadText(mainPath);
    const fs::path volume = app.reader.VolumePath(1);
    const std::string volumeBefore = ReadText(volume);
    fs::create_hard_link(volume, arc / "alias.BIN");

    for (std::int32_t item : {1, 2, 3}) {
        SCOPED_TRACE(item);
        fake.log.clear();
        std::string folder = arc.string();
        Failure failure;
        EXPECT_FALSE(ExtractItem(app, s, item, folder, &failure));
        EXPECT_EQ(failure.Text(), "It is a file of the archive being read");
        EXPECT_EQ(ReadText(mainPath), mainBefore);
        EXPECT_EQ(ReadText(volume), volumeBefore);
    }
    Reload();
    EXPECT_EQ(app.table.Count(), 3);
}

// Odd files where a volume is expected: the command fails at once instead of blocking or reading a folder.
TEST_F(HostileTest, AVolumeThatIsNotARegularFileFailsWithoutBlocking) {
    ArchiveBuilder b;
    b.AddFile(0, "V", "BIN", "on volume 2", 2);
    Load(b);
    const std::string volume = app.reader.VolumePath(2);
#if defined(_WIN32)
    for (const char* kind : {"folder"}) {
#else
    for (const char* kind : {"fifo", "folder"}) {
#endif
        SCOPED_TRACE(kind);
        fs::remove_all(volume);
#if !defined(_WIN32)
        if (std::string_view(kind) == "fifo")
            ASSERT_EQ(::mkfifo(volume.c_str(), 0644), 0);
        else
#endif
            fs::create_directory(volume);
        std::string folder = OutFolder();
        Failure failure;
        EXPECT_FALSE(ExtractItem(app, s, 1, folder, &failure));
        const std::string cause = failure.Text();
        EXPECT_NE(cause.find(volume), std::string::npos) << cause;
        EXPECT_TRUE(Tree(out).empty());
    }
}

TEST_F(HostileTest, ExtractionFailuresSayWhy) {
    ArchiveBuilder b;
    b.AddFile(0, std::string(300, 'n'), "TXT", "a name longer than a file name may be");
    b.AddFile(0, "io", "TXT", "the write fails");
    Load(b);
    SetRows({1, 2}, {0});
    fake.folderAnswers.push_back(OutFolder());
    ExtractSelectedItems(app, s);
#if defined(_WIN32)
    ASSERT_EQ(fake.Lines("detail|").size(), 1u);  // the system's own words for a name it will not take
#else
    EXPECT_EQ(fake.Lines("detail|"), (Lines{"detail|File name too long"}));
#endif

    File::SetFaultHook([](const char*) { return false; });
    std::string folder = OutFolder();
    Failure failure;
    EXPECT_FALSE(ExtractItem(app, s, 2, folder, &failure));
    File::SetFaultHook({});
    EXPECT_EQ(failure.Text(), "Input/output error");
    EXPECT_TRUE(Tree(out).empty());  // the partial file is removed
}

// Folders are made relative to their parent, so a tree deeper than any path the system takes whole
// (PATH_MAX) still lands complete.
TEST_F(HostileTest, PosixTreesDeeperThanTheLongestPathLand) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs, file modes and descriptors are POSIX only";
#else
    ArchiveBuilder b;
    ArchiveBuilder::DirId d = ArchiveBuilder::kRoot;
    const std::string name(100, 'd');
    for (int level = 0; level < 60; ++level) d = b.AddDir(d, name);
    b.AddFile(d, "deep", "TXT", "bottom");
    Load(b);
    EXPECT_TRUE(ExtractRoot());
    EXPECT_TRUE(fake.Messages().empty());
    int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 60 && fd >= 0; ++level) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int file = ::openat(fd, "deep.TXT", O_RDONLY);
    ::close(fd);
    ASSERT_GE(file, 0);
    char buffer[16] = {};
    EXPECT_EQ(::read(file, buffer, sizeof buffer), 6);
    ::close(file);
    EXPECT_STREQ(buffer, "bottom");
#endif
}

class HostileReplaceTest : public HostileTest {
protected:
    std::string OnDiskData(std::int32_t i) {
        AppState fresh;
        FakeServices f;
        EXPECT_TRUE(fresh.reader.Open(mainPath.string()));
        LoadDirectory(fresh.table, fresh.reader, WalkServicesOf(f.Bundle()));
        const FileRecord r = fresh.table.At(i).fileRecord();
        File v;
        if (!v.Open(fresh.reader.VolumePath(r.volume), File::Mode::Read)) return "<no volume>";
        std::string bytes(static_cast<std::size_t>(r.dataSize), '\0');
        v.ReadAt(r.dataPos, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        return bytes;
    }
};

// A file that reports size 0 but holds data is read to its end.
TEST_F(HostileReplaceTest, InputWhoseSizeLiesIsReadToItsEnd) {
    const std::string procFile = "/proc/version";
    if (!fs::exists(procFile) || fs::file_size(procFile) != 0) GTEST_SKIP() << "no size-0 proc file";
    const std::string expected = ReadText(procFile);
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(ReplaceItemData(app, 1, procFile).Text(), "");
    EXPECT_EQ(app.table.At(1).fileRecord().dataSize, static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(OnDiskData(1), expected);
}

// A FIFO, a folder or a device as the chosen file is refused before anything is written, without blocking.
TEST_F(HostileReplaceTest, PosixInputThatIsNotARegularFileIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs, file modes and descriptors are POSIX only";
#else
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const auto mainSize = fs::file_size(mainPath);
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {fifo.string(), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {root.string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReplaceItemData(app, 1, c.path).Text(), "Cannot read " + c.path + ": " + c.cause);
        EXPECT_EQ(fs::file_size(mainPath), mainSize);
        EXPECT_EQ(OnDiskData(1), "alpha");
    }
#endif
}

// A device or a folder as the chosen file is refused before anything is written, without blocking.
TEST_F(HostileReplaceTest, WindowsInputThatIsNotARegularFileIsRefused) {
    if (kFolderSeparator != '\\') GTEST_SKIP() << "Windows only";
    const auto mainSize = fs::file_size(mainPath);
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {"NUL", "Not a regular file"},
        {root.string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReplaceItemData(app, 1, c.path).Text(), "Cannot read " + c.path + ": " + c.cause);
        EXPECT_EQ(fs::file_size(mainPath), mainSize);
        EXPECT_EQ(OnDiskData(1), "alpha");
    }
}

// An archive the user may read but not write is listed and extracted; only replacement fails, saying so.
TEST_F(HostileReplaceTest, PosixReadOnlyArchiveOpensForReading) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs, file modes and descriptors are POSIX only";
#else
    app.reader.Close();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& p : {arc, out}) fs::permissions(p, fs::perms::all);
    for (const fs::path& p : {mainPath}) fs::permissions(p, fs::perms::owner_read | fs::perms::others_read);
    const std::string chosen = (out / "new.bin").string();
    WriteText(chosen, "new data");
    fs::permissions(chosen, fs::perms::all);
    const std::string mainBefore = ReadText(mainPath);

    const std::string failure = AsPlainUser([&]() -> std::string {
        AppState ro;
        FakeServices f;
        if (!ro.reader.Open(mainPath.string())) return "not opened: " + ro.reader.OpenError();
        if (ro.reader.Writable()) return "opened for writing";
        if (!LoadDirectory(ro.table, ro.reader, WalkServicesOf(f.Bundle())).Clean() || ro.table.Count() != 5)
            return "not walked";
        const std::string detail = ReplaceItemData(ro, 1, chosen).Text();
        if (detail.empty()) return "replaced";
        if (detail != "The archive " + mainPath.string() + " was opened for reading only") return detail;
        return {};
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ReadText(mainPath), mainBefore);
#endif
}

// Another writer holds the archive's lock: the replacement waits, then fails without touching the archive;
// once the lock is let go within the wait, it goes through.
TEST_F(HostileReplaceTest, ASecondWriterWaitsForTheLock) {
    const std::string chosen = (root / "new.bin").string();
    WriteText(chosen, "new data");
    const auto mainSize = fs::file_size(mainPath);
    File other;
    ASSERT_TRUE(other.Open(mainPath, File::Mode::ReadWrite));
    ASSERT_TRUE(other.LockExclusive(0));

    app.lockWaitMs = 300;
    EXPECT_EQ(ReplaceItemData(app, 1, chosen).Text(),
              "Cannot lock " + mainPath.string() + ": Another program is writing to it (waited 1 s)");
    EXPECT_EQ(fs::file_size(mainPath), mainSize);
    EXPECT_EQ(OnDiskData(1), "alpha");

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other.Unlock();
    });
    app.lockWaitMs = 5000;
    EXPECT_EQ(ReplaceItemData(app, 1, chosen).Text(), "");
    release.join();
    EXPECT_EQ(OnDiskData(1), "new data");
    EXPECT_TRUE(other.LockExclusive(0)) << "the lock was let go at the end";
}

// The volume written, when it is not the main file, is locked as well.
TEST_F(HostileReplaceTest, TheVolumeWrittenIsLockedToo) {
    ArchiveBuilder b;
    b.AddFile(0, "V", "BIN", "on volume 1", 1);
    Load(b);
    const std::string chosen = (root / "new.bin").string();
    WriteText(chosen, "new data");
    const std::string volumePath = app.reader.VolumePath(1);
    File other;
    ASSERT_TRUE(other.Open(volumePath, File::Mode::Read));  // a lock needs no write access
    ASSERT_TRUE(other.LockExclusive(0));
    app.lockWaitMs = 100;
    EXPECT_EQ(ReplaceItemData(app, 1, chosen).Text(),
              "Cannot lock " + volumePath + ": Another program is writing to it (waited 1 s)");
    EXPECT_EQ(OnDiskData(1), "on volume 1");
    other.Unlock();
    EXPECT_EQ(ReplaceItemData(app, 1, chosen).Text(), "");
}

}  // namespace
}  // namespace qm::testing
