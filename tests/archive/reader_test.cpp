/*
 * Exercises the archive reader against real files that each test builds in its own temporary
 * folder: how paths are stored, which files are refused, and how fields, names and records are
 * read and written at a position. The reader keeps one current position, so nearly every check
 * seeks, reads or writes, then asks Tell() how far it moved. Expected offsets and sizes mostly
 * come from the builder that wrote the archive. Where stored bytes matter, they are compared with
 * plain ones by applying the built-in transform with the file position as its key. Table-driven
 * cases cover paths and failed opens, and a fixture supplies an already open archive for the rest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>

#include "ArchiveTestUtil.h"
#include "archive/ArchiveReader.h"
#include "base/File.h"

namespace qm {
namespace {

using testing::ArchiveBuilder;
using testing::TempDir;

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
    std::vector<std::uint8_t> out;
    // EXPECT is used because ASSERT returns from the function without a value and so compiles only
    // in void functions. On failure the caller still goes on, with whatever was read.
    EXPECT_TRUE(ReadWholeFile(p, out)) << p;
    return out;
}

void WriteAll(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
    // The stream closes when the function returns, so all bytes are on their way to the system
    // before the caller opens the file. An empty vector leaves a file of zero bytes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

/// A small valid archive: file "A" (type TXT, 5 data bytes), directory "D" holding file "B".
ArchiveBuilder SmallArchive() {
    ArchiveBuilder b;
    b.AddFile(0, "A", "TXT", "hello");
    // The returned number names the directory's block: 0 is the root and this one is block 1.
    // Entries are counted separately in the order added, so "A" is entry 0 and "D" is entry 1,
    // which the tests below rely on.
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "Bname", "PNG", "b");
    return b;
}

// ---- paths ----

struct PathCase {
    const char* name;
    // Passed in explicitly, so the rules for both separators are tested whatever platform runs the
    // test.
    char separator;
    const char* given;
    const char* stored;
    std::int32_t volume;
    const char* volumePath;
    // On a failure the test framework prints this name in place of the raw bytes of the struct.
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class Paths : public ::testing::TestWithParam<PathCase> {};

TEST_P(Paths, StoredPathAndVolume) {
    const PathCase& c = GetParam();
    const std::string stored = StoredArchivePath(c.given, c.separator);
    EXPECT_EQ(stored, c.stored);
    // The volume path is derived from the stored form, not from the given one, so separators have
    // already been turned by then.
    EXPECT_EQ(VolumePathOf(stored, c.volume), c.volumePath);
}

// Volume 0 is the stored path itself; any other number goes in as "_N" before the last dot, sign
// included. With '\\', "C:/data\\y/x.rez" and volume 2 first become "C:\\data\\y\\x.rez" and then
// "C:\\data\\y\\x_2.rez". Dots in folder names or earlier in the file name don't count:
// "./x.y.z.rez" gives "./x.y.z_5.rez". With '/' a backslash is an ordinary character and stays.
INSTANTIATE_TEST_SUITE_P(
    Reader, Paths,
    ::testing::Values(
        PathCase{"WinVolume0", '\\', "D:\\A\\Pack.REZ", "D:\\A\\Pack.REZ", 0, "D:\\A\\Pack.REZ"},
        PathCase{"WinVolume3", '\\', "D:\\A\\Pack.REZ", "D:\\A\\Pack.REZ", 3, "D:\\A\\Pack_3.REZ"},
        PathCase{"WinSlashesTurned", '\\', "C:/data/x.rez", "C:\\data\\x.rez", 0, "C:\\data\\x.rez"},
        PathCase{"WinMixed", '\\', "C:/data\\y/x.rez", "C:\\data\\y\\x.rez", 2, "C:\\data\\y\\x_2.rez"},
        PathCase{"WinDottedFolder", '\\', "E:\\a.b\\X.REZ", "E:\\a.b\\X.REZ", 12, "E:\\a.b\\X_12.REZ"},
        PathCase{"WinNegative", '\\', "D:\\Games\\Pack.rez", "D:\\Games\\Pack.rez", -1, "D:\\Games\\Pack_-1.rez"},
        PathCase{"PosixKept", '/', "C:/data/x.rez", "C:/data/x.rez", 0, "C:/data/x.rez"},
        PathCase{"PosixBackslashKept", '/', "a\\b.rez", "a\\b.rez", 1, "a\\b_1.rez"},
        PathCase{"PosixDottedFolder", '/', "/home/u/a.b/X.REZ", "/home/u/a.b/X.REZ", 12, "/home/u/a.b/X_12.REZ"},
        PathCase{"PosixMax", '/', "/p/q.rez", "/p/q.rez", INT32_MAX, "/p/q_2147483647.rez"},
        PathCase{"PosixMin", '/', "/p/q.rez", "/p/q.rez", INT32_MIN, "/p/q_-2147483648.rez"},
        PathCase{"ManyDots", '/', "./x.y.z.rez", "./x.y.z.rez", 5, "./x.y.z_5.rez"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Reader, OpensAPosixPathAsGivenAndStoresItWithTheChosenSeparator) {
    TempDir dir;
    auto b = SmallArchive();
    const auto path = dir / "Pack.REZ";
    ASSERT_TRUE(b.Write(path));
    ArchiveReader win(nullptr, '\\');
    // The file must be opened by the path as given: with '/' turned into '\\', a POSIX system
    // would look for a different name. The converted form shows up in Path() alone.
    ASSERT_TRUE(win.Open(path.string()));
    EXPECT_EQ(win.Path(), StoredArchivePath(path.string(), '\\'));
    EXPECT_EQ(win.Path().find('/'), std::string::npos);
    ArchiveReader posix(nullptr, '/');
    ASSERT_TRUE(posix.Open(path.string()));
    EXPECT_EQ(posix.VolumePath(0), path.string());
    EXPECT_EQ(posix.VolumePath(3), (dir / "Pack_3.REZ").string());
}

// ---- Open ----

struct OpenFailure {
    const char* name;
    // Prepares the folder and returns the path to open.
    std::function<std::string(const TempDir&)> prepare;
    // OpenErrorCode() afterwards: 0 when the file opened but is no archive, kAnyCode for any system code.
    int code = 0;
    friend void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }
};

class OpenFails : public ::testing::TestWithParam<OpenFailure> {};

// The system's code for opening a folder as a file differs between platforms, so that case asks
// just for a nonzero one. No expected code in the table is negative, so -1 can't be mistaken for
// one.
constexpr int kAnyCode = -1;

TEST_P(OpenFails, ReturnsFalseTouchesNothingAndStaysClosed) {
    TempDir dir;
    const std::string path = GetParam().prepare(dir);
    // Taken after prepare has run, so the snapshot holds the files the case itself made and any
    // later difference comes from Open.
    std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> before;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.is_regular_file()) before.push_back({e.path(), ReadAll(e.path())});

    ArchiveReader r;
    EXPECT_FALSE(r.Open(path));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.Path(), "");
    if (GetParam().code == kAnyCode)
        EXPECT_NE(r.OpenErrorCode(), 0);
    else
        EXPECT_EQ(r.OpenErrorCode(), GetParam().code);

    // The byte comparison below visits just the files known before, so a newly created one would
    // show up in this count alone.
    std::size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) count += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(count, before.size()) << "a file was created";
    for (const auto& [p, bytes] : before) EXPECT_EQ(ReadAll(p), bytes) << p;

    // The failed open left the reader closed: a valid archive opens without a Close in between.
    auto b = SmallArchive();
    // Written after the folder has been compared, because it would otherwise count as a file
    // created by the failed open.
    ASSERT_TRUE(b.Write(dir / "good.rez"));
    EXPECT_TRUE(r.Open((dir / "good.rez").string()));
    // A successful open leaves the position right behind the 168-byte header.
    EXPECT_EQ(r.Tell(), 168);
    // The code of the earlier failure must not linger after a successful open.
    EXPECT_EQ(r.OpenErrorCode(), 0);
}

std::string WriteValid(const TempDir& dir, const std::string& name) {
    auto b = SmallArchive();
    EXPECT_TRUE(b.Write(dir / name));
    return (dir / name).string();
}

// The change is applied to the builder before it writes, so the archive differs from a valid one
// in that single respect and the refusal can be put down to it.
std::string WriteHeaderVariant(const TempDir& dir, const std::function<void(ArchiveBuilder&)>& change) {
    auto b = SmallArchive();
    change(b);
    EXPECT_TRUE(b.Write(dir / "bad.rez"));
    return (dir / "bad.rez").string();
}

// Cases without a code expect 0, and that includes paths refused for their extension or length:
// "rez" names no existing file, yet must not report ENOENT. The extension needs its dot, so
// "packrez" is refused although its content is a valid archive.
INSTANTIATE_TEST_SUITE_P(
    Reader, OpenFails,
    ::testing::Values(
        OpenFailure{"ExtensionRez2", [](const TempDir& d) { return WriteValid(d, "pack.rez2"); }},
        OpenFailure{"ExtensionMissing", [](const TempDir& d) { return WriteValid(d, "packrez"); }},
        OpenFailure{"ShortPath", [](const TempDir&) { return std::string("rez"); }},
        OpenFailure{"EmptyPath", [](const TempDir&) { return std::string(); }},
        OpenFailure{"MissingFile", [](const TempDir& d) { return (d / "missing.rez").string(); }, ENOENT},
        OpenFailure{"Folder",
                    [](const TempDir& d) {
                        std::filesystem::create_directory(d / "folder.rez");
                        return (d / "folder.rez").string();
                    },
                    kAnyCode},
        OpenFailure{"Version2",
                    [](const TempDir& d) { return WriteHeaderVariant(d, [](auto& b) { b.SetVersion(2); }); }},
        OpenFailure{"Byte0",
                    [](const TempDir& d) { return WriteHeaderVariant(d, [](auto& b) { b.PatchHeaderByte(0, 0); }); }},
        OpenFailure{"Byte63",
                    [](const TempDir& d) { return WriteHeaderVariant(d, [](auto& b) { b.PatchHeaderByte(63, 0); }); }},
        OpenFailure{"Byte126",
                    [](const TempDir& d) { return WriteHeaderVariant(d, [](auto& b) { b.PatchHeaderByte(126, 0); }); }},
        OpenFailure{"HundredBytes",
                    [](const TempDir& d) {
                        auto b = SmallArchive();
                        auto bytes = b.BuildMain();
                        bytes.resize(100);
                        WriteAll(d / "short.rez", bytes);
                        return (d / "short.rez").string();
                    }},
        OpenFailure{"HeaderLessOneByte",
                    [](const TempDir& d) {
                        ArchiveBuilder b;
                        auto bytes = b.BuildMain();
                        // An archive with an empty root still has a full header of 168 bytes, so
                        // 167 is the longest file that must fail for being too short.
                        bytes.resize(167);
                        WriteAll(d / "short.rez", bytes);
                        return (d / "short.rez").string();
                    }},
        OpenFailure{"EmptyFile",
                    [](const TempDir& d) {
                        WriteAll(d / "empty.rez", {});
                        return (d / "empty.rez").string();
                    }},
        OpenFailure{"ZeroByteInPath",
                    [](const TempDir& d) {
                        // A valid archive is placed at the part of the path before the zero byte.
                        // If the path were cut there, as C strings are, this file would open and
                        // the test would notice.
                        WriteValid(d, "x");
                        // The length 5 is needed: built from the literal alone, the string would
                        // end at its leading zero byte and be empty. With it the path ends in
                        // ".rez" and passes the extension rule, leaving EINVAL as the reason for
                        // the failure.
                        return (d / "x").string() + std::string("\0.rez", 5);
                    },
                    EINVAL}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Reader, OpensAnyLetterCaseOfTheExtensionAndTheSmallestArchive) {
    TempDir dir;
    for (const char* name : {"a.rez", "b.REZ", "c.Rez", "d.rEZ"}) {
        ArchiveBuilder b;  // just a header and an empty root
        ASSERT_TRUE(b.Write(dir / name));
        ArchiveReader r;
        EXPECT_TRUE(r.Open((dir / name).string())) << name;
        EXPECT_EQ(r.Tell(), 168);
    }
}

TEST(Reader, OpenWhileOpenFailsAndKeepsTheOpenArchive) {
    TempDir dir;
    const auto first = WriteValid(dir, "first.rez");
    const auto second = WriteValid(dir, "second.rez");
    ArchiveReader r;
    ASSERT_TRUE(r.Open(first));
    // Moves away from 168, where an open leaves the position, so that the check for 200 below
    // proves the refused open didn't reset it.
    r.Seek(SeekOrigin::Begin, 200);
    EXPECT_FALSE(r.Open(second));
    EXPECT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Path(), first);
    EXPECT_EQ(r.Tell(), 200);
    r.Close();
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.Path(), "");
    r.Close();  // the second Close does nothing
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.Open(second));
}

TEST(Reader, HeaderAndRootDirectory) {
    TempDir dir;
    auto b = SmallArchive();
    const auto path = dir / "x.rez";
    ASSERT_TRUE(b.Write(path));
    ArchiveReader r;
    ASSERT_TRUE(r.Open(path.string()));
    // The preset values can't come from the archive, so each field shows whether GetRootDir wrote
    // it: the first three must change and 77 must survive.
    DirRecord d{-1, -1, -1, 77};
    r.GetRootDir(d);
    EXPECT_EQ(d.dirPos, b.BlockPos(0));
    EXPECT_EQ(d.dirSize, b.BlockSize(0));
    EXPECT_EQ(d.aux3, 0);
    EXPECT_EQ(d.nameLength, 77) << "nameLength is left as it was";
    r.Close();
    EXPECT_EQ(r.Header().rootDirPos, b.BlockPos(0)) << "the header is kept after Close";
}

// ---- field reads and writes ----

class OpenArchive : public ::testing::Test {
protected:
    void SetUp() override {
        builder = SmallArchive();
        path = dir / "x.rez";
        ASSERT_TRUE(builder.Write(path));
        ASSERT_TRUE(reader.Open(path.string()));
    }
    // Declared before the reader and therefore destroyed after it, so the reader lets go of its
    // file before the folder object goes away.
    TempDir dir;
    ArchiveBuilder builder;
    std::filesystem::path path;
    ArchiveReader reader;
};

TEST_F(OpenArchive, ReadsAnEntryFieldByFieldAndEndsBehindIt) {
    const auto e = 0;  // file A
    reader.Seek(SeekOrigin::Begin, builder.EntryOffset(e));
    const auto start = reader.Tell();
    EXPECT_EQ(reader.ReadItemType(), 0);
    EXPECT_EQ(reader.Tell(), start + 4);
    FileRecord f;
    reader.ReadFileRecord(f);
    // The 4-byte item type and the 28-byte file record come to 32 bytes, and the name follows
    // directly.
    EXPECT_EQ(reader.Tell(), start + 32);
    EXPECT_EQ(f.dataPos, builder.DataPos(e));
    EXPECT_EQ(f.dataSize, 5);
    EXPECT_EQ(f.volume, 0);
    EXPECT_EQ(f.typeCode, testing::TypeCodeOf("TXT"));
    EXPECT_EQ(f.nameLength, 1);
    EXPECT_EQ(reader.ReadName(f.nameLength), "A");
    EXPECT_EQ(reader.Tell(), start + 32 + 1);
    EXPECT_FALSE(reader.LastReadShort());

    // In these archives 34 bytes lie between a file's name and the next entry. For "A" the whole
    // entry takes 4 + 28 + 1 + 34 = 67 bytes; any other step would land inside a record and decode
    // with the wrong key.
    reader.Seek(SeekOrigin::Current, 34);
    EXPECT_EQ(reader.ReadItemType(), 1);
    DirRecord d;
    reader.ReadDirRecord(d);
    EXPECT_EQ(d.dirPos, builder.BlockPos(1));
    EXPECT_EQ(d.dirSize, builder.BlockSize(1));
    EXPECT_EQ(reader.ReadName(d.nameLength), "D");
    // A directory record holds no entries, just the position of its block. The block starts
    // straight with the item type of its first entry.
    reader.Seek(SeekOrigin::Begin, d.dirPos);
    EXPECT_EQ(reader.ReadItemType(), 0);
    reader.ReadFileRecord(f);
    const auto before = reader.Tell();
    EXPECT_EQ(reader.ReadName(f.nameLength), "Bname");
    EXPECT_EQ(reader.Tell(), before + 5);
}

TEST_F(OpenArchive, ReadNameOfZeroOrNegativeLengthReadsNothing) {
    for (std::int32_t n : {0, -1, -5, INT32_MIN}) {
        reader.Seek(SeekOrigin::Begin, 180);
        EXPECT_EQ(reader.ReadName(n), "") << n;
        EXPECT_EQ(reader.Tell(), 180) << n;
        // Nothing was asked for, so nothing is missing: a length of zero or less doesn't count as
        // a short read.
        EXPECT_FALSE(reader.LastReadShort());
    }
}

TEST_F(OpenArchive, WrittenFileRecordReadsBackAndIsStoredTransformed) {
    const std::int64_t at = builder.RecordPos(0);
    // Negative and extreme values show that all 32 bits and the sign of a field survive the round
    // trip. Seven fields of 4 bytes make the 28 by which the position moves.
    const FileRecord w{123456, 789, -3, 0x7FFFFFFF, testing::TypeCodeOf("ABCD"), INT32_MIN, 1};
    reader.Seek(SeekOrigin::Begin, at);
    ASSERT_TRUE(reader.WriteFileRecord(w));
    EXPECT_EQ(reader.Tell(), at + 28);
    reader.Seek(SeekOrigin::Begin, at);
    FileRecord r;
    reader.ReadFileRecord(r);
    EXPECT_EQ(r, w);

    // The bytes on disk are the record encoded with the key of its position, and a second reader sees them.
    auto disk = ReadAll(path);
    std::vector<std::uint8_t> field(disk.begin() + at, disk.begin() + at + 28);
    // The same call decodes here and encodes in the DiscardBuffer test, since the transform undoes
    // itself when applied again with the same position.
    BuiltinTransformApply(field, static_cast<std::int32_t>(at));
    auto plain = w.Serialize();
    EXPECT_TRUE(std::equal(field.begin(), field.end(), plain.begin()));
    ArchiveReader other;
    ASSERT_TRUE(other.Open(path.string())) << "the main file is shared with other openers";
    other.Seek(SeekOrigin::Begin, at);
    FileRecord o;
    other.ReadFileRecord(o);
    EXPECT_EQ(o, w);
}

TEST_F(OpenArchive, WrittenDirRecordReadsBack) {
    const std::int64_t at = builder.RecordPos(1);
    const DirRecord w{1000, 2000, 3, 1};
    reader.Seek(SeekOrigin::Begin, at);
    ASSERT_TRUE(reader.WriteDirRecord(w));
    reader.Seek(SeekOrigin::Begin, at);
    DirRecord r;
    reader.ReadDirRecord(r);
    EXPECT_EQ(r, w);
}

TEST_F(OpenArchive, ShortReadNearTheEndDecodesOnlyTheBytesObtained) {
    const auto disk = ReadAll(path);
    const auto size = static_cast<std::int64_t>(disk.size());
    for (std::int64_t missing : {1, 2, 3, 4}) {
        // With missing = 1 the read starts 3 bytes before the end and gets 3 of its 4 bytes; with
        // missing = 4 it starts at the end and gets none.
        const std::int64_t at = size - 4 + missing;
        reader.Seek(SeekOrigin::Begin, at);
        const std::int32_t kind = reader.ReadItemType();
        EXPECT_TRUE(reader.LastReadShort());
        EXPECT_EQ(reader.Tell(), size) << "the position moves by the bytes obtained";
        std::vector<std::uint8_t> got(disk.begin() + at, disk.end());
        BuiltinTransformApply(got, static_cast<std::int32_t>(at));
        // The zeros are added after decoding. Padding first would run the transform over them too
        // and give a different number from the one the reader must return.
        got.resize(4, 0);
        EXPECT_EQ(kind, LoadLE32(got.data())) << missing;
    }
    // Filled with nines so that the zeros expected below must have been written by the read, not
    // left over.
    FileRecord f{9, 9, 9, 9, 9, 9, 9};
    reader.Seek(SeekOrigin::Begin, size + 100);
    reader.ReadFileRecord(f);
    EXPECT_TRUE(reader.LastReadShort());
    EXPECT_EQ(f, FileRecord{}) << "nothing obtained reads as zeros";
    EXPECT_EQ(reader.Tell(), size + 100);
}

TEST_F(OpenArchive, NameLongerThanTheRestOfTheFileIsBounded) {
    const auto size = static_cast<std::int64_t>(ReadAll(path).size());
    // The lengths reach up to INT32_MAX while 10 bytes remain, so a damaged length field must
    // neither return more than the file holds nor move the position past its end.
    for (std::int32_t n : {100, 1 << 20, INT32_MAX}) {
        reader.Seek(SeekOrigin::Begin, size - 10);
        const std::string name = reader.ReadName(n);
        EXPECT_LE(name.size(), 10u);
        EXPECT_TRUE(reader.LastReadShort());
        EXPECT_EQ(reader.Tell(), size);
    }
    // Starting behind the end makes the remaining length negative, which must count as nothing
    // left rather than as a huge size.
    reader.Seek(SeekOrigin::Begin, size + 5);
    EXPECT_EQ(reader.ReadName(INT32_MAX), "");
    EXPECT_TRUE(reader.LastReadShort());
}

TEST_F(OpenArchive, ReadsAtANegativePositionObtainNothing) {
    reader.Seek(SeekOrigin::Begin, -8);
    EXPECT_EQ(reader.ReadItemType(), 0);
    EXPECT_TRUE(reader.LastReadShort());
    EXPECT_EQ(reader.ReadName(4), "");
    EXPECT_TRUE(reader.LastReadShort());
    // Seeking to a negative position is accepted and the failed reads don't move it: -8 + 10 gives
    // 2.
    reader.Seek(SeekOrigin::Current, 10);
    EXPECT_EQ(reader.Tell(), 2);
}

TEST_F(OpenArchive, DiscardBufferSeesWritesOfOtherHandles) {
    const std::int64_t at = builder.EntryOffset(0);
    reader.Seek(SeekOrigin::Begin, at);
    // This read brings the bytes at this position into the reader's buffer, so the change made
    // below through another handle may be hidden from it.
    EXPECT_EQ(reader.ReadItemType(), 0);
    File other;
    ASSERT_TRUE(other.Open(path, File::Mode::ReadWrite));
    std::array<std::uint8_t, 4> kind{};
    StoreLE32(kind.data(), 7);
    BuiltinTransformApply(kind, static_cast<std::int32_t>(at));
    ASSERT_TRUE(other.WriteAt(at, kind));
    // Without this the next read could be served from the buffer and still give 0 instead of 7.
    reader.DiscardBuffer();
    reader.Seek(SeekOrigin::Begin, at);
    EXPECT_EQ(reader.ReadItemType(), 7);
}

TEST(Reader, NamesAcrossTheBufferAndLargerThanItReadWhole) {
    TempDir dir;
    ArchiveBuilder b;
    std::vector<std::string> names;
    // Enough entries to pass several buffer fills; one name far larger than the buffer.
    for (int i = 0; i < 3000; ++i)
        names.push_back("entry_" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x'));
    // The "end" behind the 200,000 equal letters shows that the tail of the name arrived, and the
    // short name added next shows that the position behind it is right.
    names.push_back(std::string(200000, 'L') + "end");
    names.push_back("after");
    for (const auto& n : names) b.AddFile(0, n, "BIN", "");
    ASSERT_TRUE(b.Write(dir / "big.rez"));
    ArchiveReader r;
    ASSERT_TRUE(r.Open((dir / "big.rez").string()));
    r.Seek(SeekOrigin::Begin, b.BlockPos(0));
    // Reads in the order written and never seeks to an absolute position, so a single byte lost or
    // repeated at a buffer boundary would spoil all later entries. The name lengths vary, so the
    // boundaries fall in different parts of an entry.
    for (const auto& n : names) {
        ASSERT_EQ(r.ReadItemType(), 0);
        FileRecord f;
        r.ReadFileRecord(f);
        ASSERT_EQ(r.ReadName(f.nameLength), n);
        r.Seek(SeekOrigin::Current, 34);
    }
}

}  // namespace
}  // namespace qm
