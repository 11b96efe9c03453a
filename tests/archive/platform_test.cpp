// The file layer's platform rules: Windows paths and sharing, and the writer's lock on every platform.
#include <gtest/gtest.h>

#include <fstream>

#include "ArchiveTestUtil.h"
#include "archive/ArchiveReader.h"
#include "archive/File.h"

namespace qm {
namespace {

using testing::ArchiveBuilder;
using testing::GenericUtf8;
using testing::TempDir;

constexpr bool kWindows = kPlatformSeparator == '\\';

ArchiveBuilder TwoVolumes() {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "TXT", "on the main file");
    b.AddFile(ArchiveBuilder::kRoot, "B", "TXT", "on volume one", 1);
    return b;
}

// "C:/data/x.rez" opens, and the stored path and its volumes use "\".
TEST(WindowsPaths, ForwardSlashesOpenAndVolumesUseBackslashes) {
    if (!kWindows) GTEST_SKIP() << "Windows only";
    TempDir dir;
    ASSERT_TRUE(TwoVolumes().Write(dir / "x.rez"));
    const std::string given = GenericUtf8(dir / "x.rez");
    ASSERT_EQ(given.find('\\'), std::string::npos);
    ASSERT_EQ(given.substr(1, 2), ":/");
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(given)) << reader.OpenError();
    std::string expected = given;
    for (char& c : expected)
        if (c == '/') c = '\\';
    EXPECT_EQ(reader.VolumePath(0), expected);
    EXPECT_EQ(reader.VolumePath(1), expected.substr(0, expected.size() - 4) + "_1.rez");
    File volume;
    EXPECT_TRUE(volume.Open(reader.VolumePath(1), File::Mode::Read)) << volume.LastError();
}

// An open archive keeps no other program from reading, writing, renaming or deleting it.
TEST(WindowsFiles, AnOpenArchiveIsSharedForEverything) {
    if (!kWindows) GTEST_SKIP() << "Windows only";
    TempDir dir;
    const auto path = dir / "x.rez";
    ASSERT_TRUE(TwoVolumes().Write(path));
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path.string())) << reader.OpenError();
    ASSERT_TRUE(reader.Writable());
    File other;
    ASSERT_TRUE(other.Open(path, File::Mode::ReadWrite)) << other.LastError();
    other.Close();
    {
        std::ofstream append(path, std::ios::binary | std::ios::app);
        append << "tail";
        EXPECT_TRUE(append.good());
    }
    std::error_code ec;
    std::filesystem::rename(path, dir / "moved.rez", ec);
    EXPECT_FALSE(ec) << ec.message();
    std::filesystem::remove(dir / "moved.rez", ec);
    EXPECT_FALSE(ec) << ec.message();
    reader.Close();
}

// The writer's lock keeps out only other writers' locks: reads and writes through other handles go on.
TEST(FileLock, KeepsOutOtherLockersOnlyAndIsLetGo) {
    TempDir dir;
    const auto path = dir / "x.rez";
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    File writer;
    ASSERT_TRUE(writer.Open(path, File::Mode::ReadWrite));
    ASSERT_TRUE(writer.LockExclusive(0)) << writer.LastError();

    File other;
    ASSERT_TRUE(other.Open(path, File::Mode::ReadWrite));
    std::uint8_t buffer[10] = {};
    EXPECT_EQ(other.ReadAt(0, buffer), 10);
    const std::uint8_t patch[] = {'x', 'y'};
    EXPECT_TRUE(other.WriteAt(8, patch)) << other.LastError();
    EXPECT_EQ(writer.ReadAt(0, buffer), 10);
    EXPECT_EQ(std::string(buffer, buffer + 10), "01234567xy");

    EXPECT_FALSE(other.LockExclusive(50));
    EXPECT_EQ(other.LastError(), "Another program is writing to it (waited 1 s)");
    writer.Unlock();
    EXPECT_TRUE(other.LockExclusive(0)) << other.LastError();
    EXPECT_FALSE(writer.LockExclusive(0));
    other.Close();  // closing lets go as well
    EXPECT_TRUE(writer.LockExclusive(0)) << writer.LastError();
}

}  // namespace
}  // namespace qm
