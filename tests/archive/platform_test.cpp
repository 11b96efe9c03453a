// The file layer's platform rules: Windows paths and sharing, and the writer's lock on every platform.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ArchiveTestUtil.h"
#include "archive/ArchiveReader.h"
#include "base/Failure.h"
#include "base/File.h"

#if defined(_WIN32)
#include <windows.h>
#undef CreateFile  // Directory::CreateFile

#include "platform/windows/WindowsText.h"
#endif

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

#if defined(_WIN32)
struct SystemPathCase {
    const char* name;
    std::wstring given;
    std::wstring expected;  // empty: the path as given
    friend void PrintTo(const SystemPathCase& c, std::ostream* os) { *os << c.name; }
};

// 60 characters: four of them make any path too long for the classic limits.
const std::wstring kLong = L"folder-with-a-name-long-enough-to-pass-the-limit-in-few-step";

class SystemPaths : public ::testing::TestWithParam<SystemPathCase> {};

TEST_P(SystemPaths, LongOnesTakeTheVerbatimForm) {
    const SystemPathCase& c = GetParam();
    EXPECT_EQ(win::SystemPath(std::filesystem::path(c.given)), c.expected.empty() ? c.given : c.expected);
}

const std::wstring kFour = kLong + L"\\" + kLong + L"\\" + kLong + L"\\" + kLong;

INSTANTIATE_TEST_SUITE_P(
    Windows, SystemPaths,
    ::testing::Values(
        SystemPathCase{"ShortStaysAsGiven", L"C:\\data/x.rez", L""},
        SystemPathCase{"LongDrive", L"C:\\" + kFour + L"\\x.rez", L"\\\\?\\C:\\" + kFour + L"\\x.rez"},
        // The verbatim form takes no "/", "." or "..": they are resolved first.
        SystemPathCase{"LongWithSlashesAndDots",
                       L"C:/" + kLong + L"/./skipped/../" + kLong + L"/" + kLong + L"/" + kLong + L"/x.rez",
                       L"\\\\?\\C:\\" + kFour + L"\\x.rez"},
        SystemPathCase{"LongShare", L"\\\\server\\share\\" + kFour, L"\\\\?\\UNC\\server\\share\\" + kFour},
        SystemPathCase{"AlreadyVerbatim", L"\\\\?\\C:\\" + kFour, L""}, SystemPathCase{"ShortRelative", L"x.rez", L""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Another program holding a file without sharing it is its own cause, not "Permission denied"; one that
// lets others read only still lets an archive open for reading.
TEST(WindowsFiles, AFileHeldWithoutSharingIsInUseByAnotherProgram) {
    TempDir dir;
    const auto path = dir / "x.rez";
    ASSERT_TRUE(TwoVolumes().Write(path));
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}}) {
        SCOPED_TRACE(share);
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        File file;
        EXPECT_FALSE(file.Open(path, File::Mode::ReadWrite));
        EXPECT_EQ(file.LastError(), FixedText(Cause::InUse));
        const bool readable = file.OpenWritableOrReadOnly(path);
        EXPECT_EQ(readable, share == FILE_SHARE_READ);
        if (!readable) {
            EXPECT_EQ(file.LastError(), FixedText(Cause::InUse));
        }
        EXPECT_FALSE(file.Writable());
        file.Close();
        CloseHandle(held);
    }
}

// An output file that another program holds is "in use" when the writers put a new one in its place (a
// rename over it), as when they open it; a free one is replaced.
TEST(WindowsFiles, AHeldFileReplacedByRenameIsInUseByAnotherProgram) {
    TempDir dir;
    const auto path = dir / "out.bin";
    std::ofstream(path, std::ios::binary) << "old";
    Directory folder;
    ASSERT_TRUE(folder.OpenChosen(dir.path(), false)) << folder.LastError();
    const auto replace = [&] {
        Directory::NewFile out;
        if (!folder.CreateFile("out.bin", out)) return folder.LastError();
        if (!out.Data().WriteAt(0, std::vector<std::uint8_t>{'n', 'e', 'w'})) return out.Data().LastError();
        return out.Commit() ? std::string() : out.LastError();
    };
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(share);
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(replace(), FixedText(Cause::InUse));
        CloseHandle(held);
    }
    EXPECT_EQ(replace(), "");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}
#endif

// A name past 255 characters, or a path past all the system takes (32,767 characters on Windows, PATH_MAX
// elsewhere), fails with "File name too long" from each call that takes one, on every platform: not "No
// such file or directory" (Wine) or "Invalid argument" (Windows).
TEST(FileNames, TooLongOnesSaySo) {
    TempDir dir;
    const std::string name(300, 'n');
    std::filesystem::path deep = dir.path();
    for (int i = 0; i < 170; ++i) deep /= std::string(200, 'd');
    Directory here;
    ASSERT_TRUE(here.OpenChosen(dir.path(), false)) << here.LastError();
    const auto open = [](const std::filesystem::path& path) {
        File f;
        EXPECT_FALSE(f.Open(path, File::Mode::Read));
        return f.LastError();
    };
    const auto create = [](const std::filesystem::path& path, bool (File::*how)(const std::filesystem::path&)) {
        File f;
        EXPECT_FALSE((f.*how)(path));
        return f.LastError();
    };
    const struct {
        const char* label;
        std::function<std::string()> run;
    } cases[] = {
        {"open a file", [&] { return open(dir.path() / (name + ".rez")); }},
        {"open a file past the path's limit", [&] { return open(deep / "x.rez"); }},
        {"create a new file", [&] { return create(dir.path() / name, &File::CreateExclusive); }},
        {"create or truncate", [&] { return create(dir.path() / name, &File::CreateOrTruncate); }},
        {"create past the path's limit", [&] { return create(deep / "x.rez", &File::CreateOrTruncate); }},
        {"create replacing", [&] { return create(dir.path() / name, &File::CreateReplacing); }},
        {"make the chosen folder",
         [&] {
             Directory d;
             EXPECT_FALSE(d.OpenChosen(dir.path() / name, true));
             return d.LastError();
         }},
        {"make a subfolder",
         [&] {
             Directory d;
             EXPECT_FALSE(d.OpenChild(here, name));
             return d.LastError();
         }},
        {"open a subfolder",
         [&] {
             Directory d;
             EXPECT_FALSE(d.OpenExistingChild(here, name));
             return d.LastError();
         }},
        {"open a file in a folder",
         [&] {
             File f;
             EXPECT_FALSE(here.OpenFile(name, f));
             return here.LastError();
         }},
        {"write a file in a folder",
         [&] {
             Directory::NewFile f;
             if (!here.CreateFile(name, f)) return here.LastError();
             EXPECT_FALSE(f.Commit());
             return f.LastError();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.run(), ErrorText(ENAMETOOLONG));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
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
