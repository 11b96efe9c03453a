// Runs the built quillmarsh-cli against builder-made archives and checks standard output, standard error
// and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/NameEncoding.h"
#include "archive/Transform.h"
#include "cli/CliFixture.h"
#include "support/ArchiveBuilder.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"
#include "support/WalkTroubles.h"

// The address-space limits below cannot hold AddressSanitizer's shadow memory.
#if defined(__SANITIZE_ADDRESS__)
#define QM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature call sits in an #if of its own, because a preprocessor that lacks it could not
// parse the call even behind a defined() check on the same line.
#define QM_UNDER_ASAN 1
#endif
#endif
#if defined(QM_UNDER_ASAN)
// A constant rather than an #if around the tests: their bodies compile in both builds, and the
// ones with a memory limit skip themselves at run time.
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::Lines;
using qm::testing::ProcessOptions;
using qm::testing::ProcessResult;
using qm::testing::ReadText;
using qm::testing::RunProcess;
using qm::testing::Utf8Path;
using qm::testing::WriteText;

namespace {

/// Grows the file to `size` bytes without writing them; false (and the file cut back) when the file
/// system cannot leave them as a hole.
bool MakeSparse(const fs::path& p, std::uintmax_t size) {
    // The file must exist already, since its present size is read first and is what a failed
    // attempt cuts it back to.
    const std::uintmax_t before = fs::file_size(p);
    std::error_code ec;
    fs::resize_file(p, size, ec);
    const std::int64_t held = ec ? -1 : qm::testing::AllocatedBytes(qm::testing::GenericUtf8(p));
    // "Sparse" means that less than a quarter of the size is held on disk: for 4 GiB, under 1 GiB.
    // An error gives -1 and counts as not sparse.
    if (held >= 0 && static_cast<std::uintmax_t>(held) < size / 4) return true;
    fs::resize_file(p, before, ec);
    return false;
}

constexpr std::uint64_t kMiB = 1024 * 1024;
// The braces make the 4 a 64-bit value before the shift; as a plain int, 4 << 30 would overflow.
constexpr std::uintmax_t kFourGiB = std::uintmax_t{4} << 30;

// Tests build their archives into the fixture's folder, run the tool there and compare its output
// with exact text. The builder behind Standard() is a member, so a test can still ask it
// afterwards where an item's record and data were placed.
class CliTest : public qm::testing::CliFixture {
protected:
    CliTest() : CliFixture("qm-cli-") {}

    /// Root: A.DDS (vol 0), D/{B.TXT (vol 0), C.WAV (vol 1)}, E (no type), Empty/.
    std::string Standard() {
        // Items are numbered from 1 in listing order, and tests use these numbers as "#n": A.DDS
        // 1, D 2, D/B.TXT 3, D/C.WAV 4, E 5, Empty 6. "#0" is the root. The data of C.WAV lands in
        // a second file, std_1.rez.
        ArchiveBuilder& b = builder_;
        a_ = b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha data");
        d_ = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d_, "B", "TXT", "bee");
        c_ = b.AddFile(d_, "C", "WAV", "sea sound", 1);
        b.AddFile(ArchiveBuilder::kRoot, "E", "", "eee");
        b.AddDir(ArchiveBuilder::kRoot, "Empty");
        return Write(b, "std.rez");
    }
    // Uses EXPECT, not ASSERT, because a function that returns a value cannot hold an ASSERT. A
    // failed write is recorded and the test goes on with the path.
    std::string Write(ArchiveBuilder& b, const std::string& name) {
        const fs::path p = dir_ / name;
        EXPECT_TRUE(b.Write(p));
        return p.string();
    }

    // These hold the layout of the archive from Standard(); the ids mean nothing until it has been
    // called.
    ArchiveBuilder builder_;
    ArchiveBuilder::EntryId a_ = 0, c_ = 0;
    ArchiveBuilder::DirId d_ = 0;
};

// One row of the command table. An "@" in `err` stands for the archive too, but as the messages
// show its path, which need not be the text that was passed in.
struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the archive
    std::string out;
    std::string err;
    int status;
};

// All rows share one archive, and the edits among them are refused, so each must leave it as it
// was. For example, rm_missing names A.DDS beside an item that does not exist, and
// mkdir_below_file later still finds A.DDS. The find rows show that the search looks at an item's
// own name and type, not its path: "d" finds D but not D/B.TXT.
TEST_F(CliTest, CommandsGiveTheirOutputMessagesAndStatus) {
    const std::string ar = Standard();
    // A byte-for-byte copy of a good archive, so the only reason to refuse it is the ending of its
    // name.
    fs::copy_file(ar, dir_ / "std.zip");
    const std::vector<Case> cases = {
        {"ls_root", {"ls", "@"}, "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n", "", 0},
        {"ls_dir", {"ls", "@", "D"}, "D/B.TXT\nD/C.WAV\n", "", 0},
        {"ls_dir_slashes", {"ls", "@", "/D/"}, "D/B.TXT\nD/C.WAV\n", "", 0},
        {"ls_index", {"ls", "@", "#2"}, "D/B.TXT\nD/C.WAV\n", "", 0},
        {"ls_root_slash", {"ls", "@", "/"}, "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n", "", 0},
        {"ls_root_index", {"ls", "@", "#0"}, "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n", "", 0},
        {"ls_empty_dir", {"ls", "@", "Empty"}, "", "", 0},
        {"ls_file", {"ls", "@", "D/B.TXT"}, "D/B.TXT\n", "", 0},
        {"ls_missing", {"ls", "@", "D/X"}, "", "No such item: D/X\n", 1},
        {"ls_caption_needs_type", {"ls", "@", "A"}, "", "No such item: A\n", 1},
        {"ls_file_is_no_folder", {"ls", "@", "A.DDS/x"}, "", "No such item: A.DDS/x\n", 1},
        {"ls_index_past_end", {"ls", "@", "#7"}, "", "No such item: #7\n", 1},
        {"cat_path", {"cat", "@", "A.DDS"}, "alpha data", "", 0},
        {"cat_nested", {"cat", "@", "D/B.TXT"}, "bee", "", 0},
        {"cat_other_volume", {"cat", "@", "#4"}, "sea sound", "", 0},
        {"cat_no_type", {"cat", "@", "E"}, "eee", "", 0},
        {"cat_directory", {"cat", "@", "D"}, "", "Not a file: D\n", 1},
        {"cat_missing", {"cat", "@", "nope"}, "", "No such item: nope\n", 1},
        {"find_ignores_case", {"find", "@", "e"}, "E\nEmpty\n", "", 0},
        {"find_directories_too", {"find", "@", "d"}, "A.DDS\nD\n", "", 0},
        {"find_the_type_too", {"find", "@", "A.D"}, "A.DDS\n", "", 0},
        {"find_nothing", {"find", "@", "zzz"}, "", "", 1},
        {"rm_missing", {"rm", "@", "A.DDS", "nope"}, "", "No such item: nope\n", 1},
        {"rm_no_match", {"rm", "@", "D/*.DDS"}, "", "Nothing matches: D/*.DDS\n", 1},
        {"rm_root", {"rm", "@", "/"}, "", "Failed to edit @\n  The root cannot be removed\n", 1},
        {"mv_missing", {"mv", "@", "nope", "D"}, "", "No such item: nope\n", 1},
        {"mv_into_itself",
         {"mv", "@", "D", "D/X"},
         "",
         "Failed to edit @\n  D/X: A directory cannot be moved into itself\n",
         1},
        {"mkdir_below_file",
         {"mkdir", "@", "A.DDS/x"},
         "",
         "Failed to edit @\n  A.DDS/x: A file stands where a directory is named\n",
         1},
        {"open_missing",
         {"ls", "missing.rez"},
         "",
         "Failed to open file: missing.rez\n  No such file or directory\n",
         1},
        {"open_wrong_extension",
         {"info", "std.zip"},
         "",
         "Failed to open file: std.zip\n  The name does not end in .rez\n",
         1},
    };
    // A message names the archive as the reader stores its path.
    const std::string shown = qm::StoredArchivePath(ar, qm::kPlatformSeparator);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // Only an argument that is exactly "@" is replaced, so an "@" inside a longer argument
        // would reach the tool as it is.
        for (const auto& a : c.args) args.push_back(a == "@" ? ar : a);
        std::string err = c.err;
        // Replaces the first "@" only; a row whose message names the archive twice would need a
        // loop here.
        if (const std::size_t at = err.find('@'); at != std::string::npos) err.replace(at, 1, shown);
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Status 2 is kept for command lines that cannot be understood, 1 for commands that ran and
// failed. The archive is a good one, so what is refused is the command line: a missing operand,
// one too many, a blank search text, a negative volume, an unknown encoding.
TEST_F(CliTest, UsageErrorsExitTwoWithoutOutput) {
    const std::string ar = Standard();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", ar},
        {"ls"},
        {"ls", "--bogus", ar},
        {"cat", ar},
        {"cat", ar, "A.DDS", "D/B.TXT"},
        {"replace", ar, "A.DDS"},
        {"find", ar},
        {"find", ar, " \t "},
        {"--encoding", "NO-SUCH-ENCODING", "ls", ar},
        {"extract", ar, "-o"},
        {"add", ar},
        {"add", "--volume", "-1", ar, "x"},
        {"rm", ar},
        {"mv", ar, "A.DDS"},
        {"mkdir", ar},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // The rows have no labels, so the joined command line tells a failing one apart.
        SCOPED_TRACE(joined);
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The wording is left open here; only the presence of a message, the empty output and the
        // status are fixed.
        EXPECT_NE(r.err, "");
    }
}

TEST_F(CliTest, BadTransformLibraryIsAnErrorAndNothingIsOpened) {
    const std::string ar = Standard();
    // Two ways to fail: a file that exists but cannot be loaded as a library, and a path where
    // there is none.
    WriteText(dir_ / "libbroken.so", "not a shared library");
    for (const std::string& lib :
         std::vector<std::string>{(dir_ / "libbroken.so").string(), (dir_ / "absent.so").string()}) {
        SCOPED_TRACE(lib);
        const ProcessResult r = Cli({"--transform", lib, "ls", ar});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Only the library's file name is looked for, since the rest of the message comes from the
        // system's loader and differs between platforms.
        EXPECT_NE(r.err.find(fs::path(lib).filename().string()), std::string::npos) << r.err;
        // The archive is a good one, but a message about opening it would show that the tool went
        // on after the library had failed.
        EXPECT_EQ(r.err.find("Failed to open file"), std::string::npos);
    }
}

TEST_F(CliTest, TransformLibraryReadsWhatWasWrittenWithIt) {
#if !defined(QM_OTHER_TRANSFORM) || !defined(QM_NO_ENCODE_TRANSFORM)
    // Both library paths come in as macros from the build. Without either of them the body below
    // is not compiled at all.
    GTEST_SKIP() << "the test transform libraries are not part of this build";
#else
    const std::string lib = QM_OTHER_TRANSFORM;
    // The same library is loaded into the test process, so that the builder writes the archive
    // with the transform that the tool is then told to read it with.
    qm::TransformChoice choice = qm::LoadTransformLibrary(lib);
    ASSERT_TRUE(choice.transform) << choice.error;
    ArchiveBuilder b(choice.transform);
    b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
    // B lies in volume 1, so both the main file and a further volume hold data written with the
    // library.
    b.AddFile(d, "B", "TXT", "bee", 1);
    const std::string ar = Write(b, "other.rez");

    ProcessResult r = Cli({"--transform", lib, "ls", ar});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A.DDS\nD\nD/B.TXT\n");
    r = Cli({"--transform", lib, "info", ar});
    // The expected text is asked of the loaded transform instead of being spelled out, so the
    // library can change its description without breaking the test.
    EXPECT_NE(r.out.find("Transform: " + choice.transform->Describe() + "\n"), std::string::npos) << r.out;
    // The record that replace writes goes through the library's EncodeData.
    WriteText(dir_ / "new.txt", "new bee");
    r = Cli({"--transform", lib, "replace", ar, "D/B.TXT", (dir_ / "new.txt").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // A.DDS is read as well, to show that replacing one item left the other readable under the
    // same transform.
    EXPECT_EQ(Cli({"--transform", lib, "cat", ar, "D/B.TXT"}).out, "new bee");
    EXPECT_EQ(Cli({"--transform", lib, "cat", ar, "A.DDS"}).out, "alpha");

    // The built-in transform cannot read it.
    r = Cli({"ls", ar});
    // Only the status and the absence of the real name are checked. What the wrong transform makes
    // of the bytes is not fixed, so neither is the message.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("A.DDS"), std::string::npos) << r.out;

    // A library without EncodeData is refused at loading, even for ls, which writes nothing. The
    // message has to name the function that is missing.
    r = Cli({"--transform", QM_NO_ENCODE_TRANSFORM, "ls", ar});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("EncodeData"), std::string::npos) << r.err;
#endif
}

TEST_F(CliTest, LongListingShowsKindPositionSizeVolume) {
    const std::string ar = Standard();
    // The expected positions are taken from the builder's layout rather than written as numbers,
    // so a change in how it lays out blocks does not break the test.
    builder_.BuildMain();
    const ProcessResult r = Cli({"ls", "-l", ar});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    char expect[128];
    // The fixed part is 35 characters wide: 4 for the kind, a blank, 11 for the position, a blank,
    // 11 for the size, a blank, 4 for the volume and 2 blanks. Other tests cut the path out with
    // substr(35).
    std::snprintf(expect, sizeof expect, "file %11lld %11d %4d  D/C.WAV", static_cast<long long>(builder_.DataPos(c_)),
                  9, 1);
    EXPECT_EQ(lines[3], expect);
    // A directory shows the position and size of its block of records and has "-" for a volume.
    // The second blank after "dir" keeps its columns under those of "file".
    std::snprintf(expect, sizeof expect, "dir  %11lld %11lld %4s  D", static_cast<long long>(builder_.BlockPos(d_)),
                  static_cast<long long>(builder_.BlockSize(d_)), "-");
    EXPECT_EQ(lines[1], expect);
}

// Fields beyond their width and negative ones, as printf's "%11d %11d %4d" writes them.
TEST_F(CliTest, LongListingFieldsWiderThanTheirColumns) {
    ArchiveBuilder& b = builder_;
    const struct {
        // The smallest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit
        // an int. With its sign it fills the 11 columns exactly, 9999 fills the 4 of the volume,
        // and 123456 overflows them and must push the path right, not be cut.
        std::int32_t pos, size, volume;
    } cases[] = {{-1, -2147483647 - 1, -7}, {2147483647, 0, 123456}, {0, 5, 9999}};
    for (const auto& c : cases) {
        const auto e = b.AddFile(ArchiveBuilder::kRoot, "F", "BIN", "");
        // The record's fields are overwritten before the archive is written, so they state
        // positions and sizes that no real data backs. A listing has to print them as they stand.
        b.At(e).dataPos = c.pos;
        b.At(e).dataSize = c.size;
        b.At(e).volume = c.volume;
    }
    const std::string ar = Write(b, "wide.rez");
    const ProcessResult r = Cli({"ls", "-l", ar});
    const auto lines = Lines(r.out);
    // The items share one name, so lines are matched to cases by order alone; the count is
    // asserted first because the loop indexes `cases` with it.
    ASSERT_EQ(lines.size(), std::size(cases)) << r.err;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        char expect[128];
        std::snprintf(expect, sizeof expect, "file %11d %11d %4d  F.BIN", cases[k].pos, cases[k].size, cases[k].volume);
        EXPECT_EQ(lines[k], expect);
    }
}

TEST_F(CliTest, JsonLinesHaveTheirKeysInFixedOrder) {
    const std::string ar = Standard();
    builder_.BuildMain();
    const ProcessResult r = Cli({"ls", "--json", ar});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    // Files and directories share the first keys and then differ: a file has a type, a data
    // position, a data size and a volume, a directory the position and size of its block.
    const std::vector<std::string> fileKeys = {"index", "parent",    "kind",    "name",     "type",
                                               "path",  "recordPos", "dataPos", "dataSize", "volume"};
    const std::vector<std::string> dirKeys = {"index", "parent",    "kind",   "name",
                                              "path",  "recordPos", "dirPos", "dirSize"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json would sort
        // them, and the order could not be checked.
        const auto j = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> keys;
        for (const auto& [k, v] : j.items()) keys.push_back(k);
        EXPECT_EQ(keys, j["kind"] == "file" ? fileKeys : dirKeys);
        // Numbering starts at 1, because 0 stands for the root, which is not listed itself.
        EXPECT_EQ(j["index"], static_cast<int>(i + 1));
    }
    // The line is compared as text, so blanks and number formats are fixed as well. C is item 4 in
    // directory 2, and its 9 bytes are "sea sound".
    EXPECT_EQ(lines[3],
              "{\"index\":4,\"parent\":2,\"kind\":\"file\",\"name\":\"C\",\"type\":\"WAV\",\"path\":\"D/C.WAV\","
              "\"recordPos\":" +
                  std::to_string(builder_.RecordPos(c_)) + ",\"dataPos\":" + std::to_string(builder_.DataPos(c_)) +
                  ",\"dataSize\":9,\"volume\":1}");
    // Parent 0 is the root. A directory has two positions: that of its own record, found through
    // EntryOfDir, and that of the block with its children's records.
    EXPECT_EQ(lines[1],
              "{\"index\":2,\"parent\":0,\"kind\":\"directory\",\"name\":\"D\",\"path\":\"D\",\"recordPos\":" +
                  std::to_string(builder_.RecordPos(builder_.EntryOfDir(d_))) +
                  ",\"dirPos\":" + std::to_string(builder_.BlockPos(d_)) +
                  ",\"dirSize\":" + std::to_string(builder_.BlockSize(d_)) + "}");
}

// Each line as nlohmann::json writes the same object: the escapes of quotes, backslashes and every control
// byte, and multi-byte UTF-8 and DEL kept as they are.
TEST_F(CliTest, JsonLinesAreEscapedAsTheJsonLibraryWritesThem) {
    std::string controls;
    // Bytes 1 to 31. Zero is left out, so the names hold no NUL.
    for (char c = 1; c < 0x20; ++c) controls += c;
    ArchiveBuilder b;
    const auto dir = b.AddDir(ArchiveBuilder::kRoot, "q\"uo\\te" + controls);
    b.AddFile(dir, "del\x7F and \xF0\x9F\x98\x80", "T\tX", "one");
    b.AddFile(dir, controls, "", "two");
    // The type is a single backslash and the name has bytes that are not UTF-8, so conversion and
    // escaping are both at work on one line.
    b.AddFile(ArchiveBuilder::kRoot, "Caf\xE9 \x81", "\\", "three");  // not UTF-8: Windows-1252 read
    const std::string ar = Write(b, "escapes.rez");
    const ProcessResult r = Cli({"ls", "--json", ar});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        const auto j = nlohmann::ordered_json::parse(line);
        // Parsing and writing again must give the same line. Indent -1 means no added white space,
        // `false` keeps characters beyond ASCII unescaped, and `strict` throws on invalid UTF-8
        // instead of patching it.
        EXPECT_EQ(line, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
    }
    EXPECT_NE(lines[0].find("q\\\"uo\\\\te\\u0001\\u0002"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\\b\\t\\n\\u000b\\f\\r\\u000e"), std::string::npos) << lines[0];
}

TEST_F(CliTest, EightBitNamesBecomeValidUtf8AndResolve) {
    const std::string kCp932 = "\x83\x65\x83\x58\x83\x67";  // テスト in CP932
    // Byte 0x83 is U+0192 in Windows-1252, C6 92 in UTF-8, while 65, 58 and 67 are the letters e,
    // X and g. The literal is split because "\x92e" would be read as one longer hex escape.
    const std::string kAs1252 =
        "\xC6\x92"
        "e"
        "\xC6\x92"
        "X"
        "\xC6\x92"
        "g";  // the same bytes read as Windows-1252
    const std::string kKatakana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
    ArchiveBuilder b;
    // The archive mixes bytes from several encodings, so whichever one is chosen, some name cannot
    // be read in it. The items are numbered 1 to 5 in the order they are listed: the directory,
    // its file, then the three others.
    const auto dir = b.AddDir(ArchiveBuilder::kRoot, "Caf\xE9");  // Windows-1252 é
    b.AddFile(dir, kCp932, "TXT", "katakana");
    // Each of the two bytes becomes a replacement character of its own, EF BF BD in UTF-8, as the
    // default listing below shows.
    b.AddFile(ArchiveBuilder::kRoot, "odd\x81\x8D", "BIN", "unassigned");  // no Windows-1252 meaning
    b.AddFile(ArchiveBuilder::kRoot, "\xE2\x82\xAC", "TXT", "utf8 euro");  // valid UTF-8 is kept
    b.AddFile(ArchiveBuilder::kRoot, kCp932, "DAT", "root katakana");
    const std::string ar = Write(b, "names.rez");

    struct NameCase {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    // A path may be given as the listing shows it or, where the command line can carry them, as
    // the stored bytes. Under CP932 the 0xE9 that ends the directory's name is a first byte with
    // no second, so find_cp932 shows it as a replacement character.
    const std::vector<NameCase> cases = {
        {"default",
         {"ls", ar},
         "Caf\xC3\xA9\nCaf\xC3\xA9/" + kAs1252 + ".TXT\nodd\xEF\xBF\xBD\xEF\xBF\xBD.BIN\n\xE2\x82\xAC.TXT\n" + kAs1252 +
             ".DAT\n"},
        {"cp932", {"--encoding", "CP932", "ls", ar, "#5"}, kKatakana + ".DAT\n"},
        {"utf8_path", {"cat", ar, "Caf\xC3\xA9/" + kAs1252 + ".TXT"}, "katakana"},
#if !defined(_WIN32)  // a Windows command line is Unicode: it cannot carry the stored bytes as they are
        {"raw_path", {"cat", ar, "Caf\xE9/" + kCp932 + ".TXT"}, "katakana"},
#endif
        {"cp932_path", {"--encoding", "CP932", "cat", ar, kKatakana + ".DAT"}, "root katakana"},
        {"find_utf8", {"find", ar, "\xC3\xA9"}, "Caf\xC3\xA9\n"},
        {"find_euro", {"find", ar, "\xE2\x82\xAC"}, "\xE2\x82\xAC.TXT\n"},
        {"find_cp932",
         {"--encoding", "CP932", "find", ar, kKatakana},
         "Caf\xEF\xBF\xBD/" + kKatakana + ".TXT\n" + kKatakana + ".DAT\n"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The empty entry stands for no --encoding option at all. Whatever is chosen, the output must
    // be valid UTF-8 and no item may drop out.
    for (const std::string& enc : std::vector<std::string>{"", "CP932", "WINDOWS-1252", "UTF-8"}) {
        SCOPED_TRACE(enc);
        std::vector<std::string> args;
        if (!enc.empty()) args = {"--encoding", enc};
        for (const std::string& mode : std::vector<std::string>{"-l", "--json"}) {
            std::vector<std::string> all = args;
            all.insert(all.end(), {"ls", mode, ar});
            const ProcessResult r = Cli(all);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(qm::IsValidUtf8(r.out)) << r.out;
            EXPECT_EQ(Lines(r.out).size(), 5u);
            if (mode == "--json") {
                // accept only tells whether the line parses and does not throw, so a bad line is
                // reported with its text and the loop goes on.
                for (const auto& line : Lines(r.out)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
            }
        }
    }
}

TEST_F(CliTest, MessagesShowEightBitNamesAsUtf8) {
    ArchiveBuilder b;
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "\x83\x65");  // CP932 テ
    b.AddFile(d, "\x83\x58\x83\x67", "BIN", "data", 9);          // CP932 スト, on a missing volume
    const std::string ar = Write(b, "msg.rez");
    // The builder made this file for volume 9. Removing it leaves a good file table whose one file
    // has no data to read.
    fs::remove(dir_ / "msg_9.rez");
    const std::string gone = "  " + (dir_ / "msg_9.rez").string() + ": No such file or directory\n";
    struct MessageCase {
        std::vector<std::string> args;
        std::string err;
    };
    // A whole extraction reports the file, then the directory around it, then the extraction.
    // Naming the file by "#2" leaves just its own message. Without --encoding the name shows as
    // its bytes read in Windows-1252, as the second row expects.
    const std::vector<MessageCase> cases = {
        {{"--encoding", "CP932", "extract", ar, "-o", "out"},
         "Failed to extract \xE3\x82\xB9\xE3\x83\x88 item\n" + gone +
             "Failed to extract \xE3\x83\x86 directory\nFailed to extract\n"},
        {{"extract", ar, "-o", "out", "#2"}, "Failed to extract \xC6\x92X\xC6\x92g item\n" + gone},
        {{"--encoding", "CP932", "cat", ar, "#2"}, "Failed to extract \xE3\x82\xB9\xE3\x83\x88 item\n" + gone},
    };
    for (const MessageCase& c : cases) {
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CliTest, DamagedArchiveStillListsWhatWasReadAndExitsOne) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "first", "TXT", "1");
    const auto sub = b.AddDir(ArchiveBuilder::kRoot, "sub");
    b.AddFile(sub, "kept", "TXT", "2");
    // Kind 7 is neither file nor directory. It ends the reading of its own block only: "lost"
    // behind it is not seen, while the root goes on to "after".
    b.AddBadKind(sub, 7);
    b.AddFile(sub, "lost", "TXT", "3");
    b.AddFile(ArchiveBuilder::kRoot, "after", "TXT", "4");
    const std::string ar = Write(b, "bad.rez");
    const ProcessResult r = Cli({"ls", ar});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "first.TXT\nsub\nsub/kept.TXT\nafter.TXT\n");
    EXPECT_EQ(r.err, "Bad item type\n");

    const ProcessResult info = Cli({"info", ar});
    EXPECT_EQ(info.status, 1);
    // The count covers what was read: first, sub, kept and after.
    EXPECT_NE(info.out.find("Items: 4\n"), std::string::npos) << info.out;

    ArchiveBuilder cyc;
    const auto loop = cyc.AddDir(ArchiveBuilder::kRoot, "loop");
    cyc.AddFile(loop, "x", "TXT", "x");
    // The directory's record now points back at the root's block, so following it would never end.
    // The walk must list "loop" once, report the damage and stop there.
    cyc.PointDirAt(loop, ArchiveBuilder::kRoot);
    const ProcessResult rc = Cli({"ls", Write(cyc, "cycle.rez")});
    EXPECT_EQ(rc.status, 1);
    EXPECT_EQ(rc.out, "loop\n");
    EXPECT_EQ(rc.err, "Damaged file table\n");
}

// An extraction from a damaged table writes what was read and ends saying so, never "Successfully".
TEST_F(CliTest, ExtractFromADamagedTableSaysSoAndWhatWasWritten) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "TXT", "a");
    const auto loop = b.AddDir(ArchiveBuilder::kRoot, "loop");
    b.AddFile(loop, "never", "TXT", "x");
    // As "loop" points back at the root, the walk ends on it. "A" was read before, "unreached"
    // stands behind it and must not be counted as written.
    b.PointDirAt(loop, ArchiveBuilder::kRoot);
    b.AddFile(ArchiveBuilder::kRoot, "unreached", "TXT", "u");
    const std::string ar = Write(b, "damaged.rez");
    // The rows also cover the number in the last line: "1 file" but "0 files".
    const struct {
        const char* label;
        std::vector<std::string> items;
        std::string last;
    } cases[] = {
        {"whole", {}, "Damaged file table: 1 file written, from the items read before the damage\n"},
        {"file", {"A.TXT"}, "Damaged file table: 1 file written, from the items read before the damage\n"},
        {"directory", {"loop"}, "Damaged file table: 0 files written, from the items read before the damage\n"},
    };
    // Each row gets an output folder of its own, so files from one extraction cannot make another
    // look right.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path out = dir_ / (std::string("out_") + c.label);
        std::vector<std::string> args = {"extract", ar, "-o", out.string()};
        args.insert(args.end(), c.items.begin(), c.items.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 1);
        // The walk's own message comes once and first; the closing line follows even when the item
        // that was asked for came out whole, as in the "file" row.
        EXPECT_EQ(r.err, "Damaged file table\n" + c.last);
    }
    EXPECT_EQ(ReadText(dir_ / "out_whole" / "A.TXT"), "a");
    // The directory is made although none of its items could be read.
    EXPECT_TRUE(fs::is_directory(dir_ / "out_directory" / "loop"));
}

// How an extraction ends by what the walk met: a bad item type is no damage, so the extraction says
// "Successfully" behind the walk's message; the status is 1 whenever the walk showed a message.
TEST_F(CliTest, ExtractionEndsByWhatTheWalkMet) {
    // A message that names a 64 KiB name is shown cut.
    auto Clipped = [](const std::string& s) { return s.size() > 300 ? s.substr(0, 300) + "..." : s; };
    // The kinds of trouble come from a shared table that gives each one's expected messages and
    // whether it counts as damage. Its label also names the archive and the output folder.
    for (const qm::testing::WalkTrouble& t : qm::testing::WalkTroubles()) {
        SCOPED_TRACE(t.label);
        ArchiveBuilder b = qm::testing::TroubledArchive(t);
        const std::string ar = Write(b, std::string(t.label) + ".rez");
        std::string walk;
        for (const std::string& m : t.walkMessages) walk += m + "\n";
        // Any message from the walk makes the status 1, even where the run then ends with
        // "Successfully".
        const int status = t.walkMessages.empty() ? 0 : 1;
        // Each archive is extracted once whole and once by its directory "sub", which holds one of
        // the two files that are written.
        const struct {
            std::vector<std::string> items;
            std::string damagedEnd;
        } extractions[] = {
            {{}, "Damaged file table: 2 files written, from the items read before the damage\n"},
            {{"sub"}, "Damaged file table: 1 file written, from the items read before the damage\n"},
        };
        for (const auto& e : extractions) {
            const fs::path out = dir_ / t.label / (e.items.empty() ? "whole" : "sub");
            std::vector<std::string> args = {"extract", ar, "-o", out.string()};
            args.insert(args.end(), e.items.begin(), e.items.end());
            const ProcessResult r = Cli(args);
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(Clipped(r.err), walk + (t.damaged ? e.damagedEnd : "Successfully\n"));
            EXPECT_EQ(ReadText(out / "sub" / "kept.TXT"), "2");
            // -q: nothing more on success.
            args.push_back("-q");
            // The second run goes into the same folder, where the files already stand from the
            // first, so it has to be allowed to overwrite them.
            args.push_back("--overwrite");
            const ProcessResult quiet = Cli(args);
            EXPECT_EQ(quiet.status, status);
            // With -q the success line goes away, but the walk's messages and the line about
            // damage stay.
            EXPECT_EQ(Clipped(quiet.err), walk + (t.damaged ? e.damagedEnd : ""));
        }
    }
}

TEST_F(CliTest, InfoCountsItemsAndVolumes) {
    const std::string ar = Standard();
    ProcessResult r = Cli({"info", ar});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected text for volume 0 stops at "(present", which leaves the size of the main file
    // open. Volume 1 holds just "sea sound", so its 9 bytes are spelled out.
    for (const std::string& want : std::vector<std::string>{
             "Items: 6\n", "Directories: 2\n", "Files: 4\n", "Transform: built-in\n", "Volume 0: " + ar + " (present",
             "Volume 1: " + (dir_ / "std_1.rez").string() + " (present, 9 bytes; 1 file)"}) {
        EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
    }
    // A missing volume is something that info reports, not a failure of info: the status stays 0
    // and the number of files that need the volume is still given.
    fs::remove(dir_ / "std_1.rez");
    r = Cli({"info", ar});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("std_1.rez (missing; 1 file)"), std::string::npos) << r.out;
}

TEST_F(CliTest, SameCaptionTwiceNamesTheFirst) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "twin", "TXT", "first");
    b.AddFile(ArchiveBuilder::kRoot, "twin", "TXT", "second");
    // The whole name is "twin.TXT" without a type, so it reads the same as the two files' names
    // joined with their type.
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "twin.TXT");  // same caption, a directory
    b.AddFile(d, "inner", "TXT", "inner");
    const std::string ar = Write(b, "twins.rez");
    // A path that several items share goes to the first of them; the second file can still be
    // reached by its number.
    EXPECT_EQ(Cli({"cat", ar, "twin.TXT"}).out, "first");
    EXPECT_EQ(Cli({"cat", ar, "#2"}).out, "second");
    // A component before the last names a directory, so the file of the same caption does not block it.
    EXPECT_EQ(Cli({"cat", ar, "twin.TXT/inner.TXT"}).out, "inner");
}

TEST_F(CliTest, CatStreamsLargeDataAndFailsOnAShortVolume) {
    ArchiveBuilder b;
    // 5,243,003 bytes: several megabytes to stream, with an odd tail so that the last piece is not
    // a round block.
    std::string big(5 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
    b.AddFile(ArchiveBuilder::kRoot, "big", "BIN", big, 1);
    const auto shortItem = b.AddFile(ArchiveBuilder::kRoot, "short", "BIN", "0123456789", 2);
    // The record now states more than was stored, so reading at the stated size runs past the end
    // of volume 2.
    b.At(shortItem).dataSize = 1000;  // the volume holds 10 bytes
    const std::string ar = Write(b, "data.rez");

    const ProcessResult r = Cli({"cat", ar, "big.BIN"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
    // failure.
    EXPECT_TRUE(r.out == big);

    const ProcessResult s = Cli({"cat", ar, "short.BIN"});
    EXPECT_EQ(s.status, 1);
    // Nothing comes out, not even the 10 bytes that are there: the shortfall has to be noticed
    // before the first byte is written.
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "Failed to extract short item\n  The volume ends before the item's data does\n");

    // This covers a volume that is gone, where the case above had one that is too short; the cause
    // line then names the file.
    fs::remove(dir_ / "data_1.rez");
    const ProcessResult m = Cli({"cat", ar, "big.BIN"});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err,
              "Failed to extract big item\n  " + (dir_ / "data_1.rez").string() + ": No such file or directory\n");
}

TEST_F(CliTest, ExtractLandsFilesAsTheGuiWould) {
    const std::string ar = Standard();
    struct ExtractCase {
        const char* name;
        std::vector<std::string> items;
        std::vector<std::pair<std::string, std::string>> files;  // relative path -> content
    };
    // An item keeps its folders below the output folder unless --flat is given. "#2" is the
    // directory D, so the last row mixes a path and a number in one call.
    const std::vector<ExtractCase> cases = {
        {"whole", {}, {{"A.DDS", "alpha data"}, {"D/B.TXT", "bee"}, {"D/C.WAV", "sea sound"}}},
        {"file_straight_in", {"--flat", "D/C.WAV"}, {{"C.WAV", "sea sound"}}},
        {"directory_with_name", {"D"}, {{"D/B.TXT", "bee"}, {"D/C.WAV", "sea sound"}}},
        {"several", {"A.DDS", "#2"}, {{"A.DDS", "alpha data"}, {"D/B.TXT", "bee"}}},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string("out_") + c.name);
        std::vector<std::string> args = {"extract", ar, "-o", out.string(), "-q"};
        args.insert(args.end(), c.items.begin(), c.items.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // With -q a success says nothing on either stream.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        for (const auto& [path, content] : c.files) EXPECT_EQ(ReadText(out / path), content) << path;
    }
    // A directory without items is still created.
    EXPECT_TRUE(fs::is_directory(dir_ / "out_whole" / "Empty"));
    // --flat drops the item's folder altogether; it does not leave an empty D behind.
    EXPECT_FALSE(fs::exists(dir_ / "out_file_straight_in" / "D"));

    // Default folder: the current one.
    const ProcessResult here = Cli({"extract", ar, "A.DDS"});
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_EQ(ReadText(dir_ / "A.DDS"), "alpha data");
}

TEST_F(CliTest, ExtractFailuresPileUpInTheGuiOrder) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "ok", "TXT", "fine");
    const auto outer = b.AddDir(ArchiveBuilder::kRoot, "outer");
    const auto inner = b.AddDir(outer, "inner");
    b.AddFile(inner, "gone", "DDS", "volume removed", 3);
    // The items are numbered ok 1, outer 2, inner 3, gone 4 and this one 5. Its name would lead
    // out of its folder if it were joined to a path unchecked.
    b.AddFile(ArchiveBuilder::kRoot, "evil/../x", "TXT", "escape");
    const std::string ar = Write(b, "fail.rez");
    // The table still lists the item; only the file with its data is gone, so the failure comes up
    // during extraction and not on opening.
    fs::remove(dir_ / "fail_3.rez");
    // Each failure's cause follows the item's message, indented.
    const std::string gone =
        "Failed to extract gone item\n  " + (dir_ / "fail_3.rez").string() + ": No such file or directory\n";
    struct FailCase {
        const char* name;
        std::vector<std::string> items;
        std::string err;
    };
    // Messages run from the item outward. When "outer" itself is asked for, the closing "Failed to
    // extract" takes the place of its own line. The whole run has no line for evil/../x, which
    // stands behind the failed directory, because extraction ends at the first failure.
    const std::vector<FailCase> cases = {
        {"whole",
         {},
         gone + "Failed to extract inner directory\nFailed to extract outer directory\nFailed to extract\n"},
        {"directory", {"outer"}, gone + "Failed to extract inner directory\nFailed to extract\n"},
        {"file", {"outer/inner/gone.DDS"}, gone},
        {"unsafe_name", {"#5"}, "Failed to extract evil/../x item\n  The name holds a path separator\n"},
        {"stops_at_first", {"outer/inner/gone.DDS", "ok.TXT"}, gone},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir_ / (std::string("out_") + c.name);
        std::vector<std::string> args = {"extract", ar, "-o", out.string()};
        args.insert(args.end(), c.items.begin(), c.items.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    // Files written before the failure stay: ok.TXT comes ahead of "outer" in the archive. In the
    // stops_at_first row it is named after the failing item and is not written.
    EXPECT_EQ(ReadText(dir_ / "out_whole" / "ok.TXT"), "fine");
    EXPECT_FALSE(fs::exists(dir_ / "out_stops_at_first" / "ok.TXT"));
    // These are places where "evil/../x" could land if its parts were followed: beside the output
    // folder or directly in it.
    EXPECT_FALSE(fs::exists(dir_ / "x.TXT"));
    EXPECT_FALSE(fs::exists(dir_ / "out_unsafe_name" / "x.TXT"));
}

// Names are judged once converted: a CP932 character whose second byte is 0x5C holds no separator, and the
// cause line says which rule refused a name.
TEST_F(CliTest, ExtractJudgesNamesOnceConvertedAndSaysWhichRuleRefusedOne) {
    const std::string hyouji = "\xE8\xA1\xA8\xE7\xA4\xBA";  // 表示 in UTF-8; 95 5C 8E A6 in CP932
    struct NameCase {
        const char* label;
        std::string name;  // CP932 bytes
        std::string type;
        std::string cause;  // "" when it extracts
        bool windowsOnly = false;
    };
    // In the first two rows byte 0x5C is the second half of a CP932 character, so these names must
    // extract. In the third it stands alone and is a real backslash, which is refused on each
    // platform. The rows marked `true` are refused only on Windows.
    const std::vector<NameCase> cases = {
        {"second_byte_5c", "\x95\x5C\x8E\xA6", "dat", ""},
        {"katakana_so", "\x83\x5C\x83\x74\x83\x67", "", ""},  // ソフト
        {"backslash",
         "a\x5C"
         "b",
         "TXT", "The name holds a path separator"},
        {"device", "NUL", "TXT", "The name is a Windows device name", true},
        {"trailing_dot", "dot.", "", "The name ends with a dot or a blank", true},
        {"forbidden", "pipe|x", "TXT", "The name holds a character that Windows forbids: |", true},
        {"control", "bell\x07", "TXT", "The name holds a character that Windows forbids: \\x07", true},
    };
    ArchiveBuilder b;
    // The label is the file's content, and the order fixes the number: row k becomes item "#k+1",
    // which is how the loop below asks for it.
    for (const NameCase& c : cases) b.AddFile(ArchiveBuilder::kRoot, c.name, c.type, c.label);
    const std::string ar = Write(b, "names.rez");
#if defined(_WIN32)
    const bool windows = true;
#else
    const bool windows = false;
#endif
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const NameCase& c = cases[k];
        SCOPED_TRACE(c.label);
        const fs::path out = dir_ / (std::string("out_") + c.label);
        const ProcessResult r =
            Cli({"--encoding", "CP932", "extract", ar, "-o", out.string(), "#" + std::to_string(k + 1)});
        // Rows without a cause, and Windows rules on another platform, must extract without an
        // error.
        if (c.cause.empty() || (c.windowsOnly && !windows)) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1);
        // Only the cause line is looked for, with its indent and line end, since the line before
        // it names the item and differs from row to row.
        EXPECT_NE(r.err.find("\n  " + c.cause + "\n"), std::string::npos) << r.err;
    }
    // The names on disk must be the converted ones, so the files are looked up by their UTF-8
    // names.
    EXPECT_EQ(ReadText(dir_ / "out_second_byte_5c" / Utf8Path(hyouji + ".dat")), "second_byte_5c");
    EXPECT_EQ(ReadText(dir_ / "out_katakana_so" / Utf8Path("\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88")), "katakana_so");
}

TEST_F(CliTest, ReplaceThenListShowsTheNewData) {
    const std::string ar = Standard();
    for (const std::string& item : std::vector<std::string>{"A.DDS", "D/C.WAV"}) {
        SCOPED_TRACE(item);
        // For A.DDS this makes 3,022 bytes where 10 were stored, so the new data cannot fit in the
        // old place. The second item repeats the test in volume 1.
        const std::string data = "new contents for " + item + std::string(3000, '!');
        WriteText(dir_ / "new.bin", data);
        const ProcessResult r = Cli({"replace", ar, item, (dir_ / "new.bin").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Successfully\n");
        EXPECT_TRUE(Cli({"cat", ar, item}).out == data);
        const ProcessResult ls = Cli({"ls", "--json", ar, item});
        ASSERT_EQ(ls.status, 0) << ls.err;
        // The record must state the new size; reading the data back would not show alone that the
        // listing agrees with it.
        EXPECT_EQ(nlohmann::json::parse(ls.out)["dataSize"], data.size());
    }
    // The untouched items still read back.
    EXPECT_EQ(Cli({"cat", ar, "D/B.TXT"}).out, "bee");

    // A source file that cannot be read must fail before the item is touched.
    const ProcessResult missing = Cli({"replace", ar, "A.DDS", (dir_ / "absent.bin").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(Lines(missing.err).at(0), "Falied");
    // The first 21 characters are enough to show that the data from the earlier replace is still
    // there.
    EXPECT_EQ(Cli({"cat", ar, "A.DDS"}).out.substr(0, 21), "new contents for A.DD");

    const ProcessResult dir = Cli({"replace", ar, "D", (dir_ / "new.bin").string()});
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "Not a file: D\n");
}

// A newly opened file gets the lowest free descriptor. With 1 or 2 closed, the archive itself
// could become standard output or standard error, and a listing or message would be written into
// it. The test therefore compares the archives' bytes after each run.
TEST_F(CliTest, ClosedStandardDescriptorsLeaveTheArchiveAlone) {
    const std::string ar = Standard();
    const std::string volume = (dir_ / "std_1.rez").string();
    // Taken before the first run, so a change made by any row shows in that row and in the ones
    // after it.
    const std::string mainBytes = ReadText(ar);
    const std::string volumeBytes = ReadText(volume);
    // A damaged one too: its walk writes a message on standard error.
    ArchiveBuilder bad;
    bad.AddFile(ArchiveBuilder::kRoot, "first", "TXT", "1");
    bad.AddBadKind(ArchiveBuilder::kRoot, 7);
    const std::string damaged = Write(bad, "bad.rez");
    const std::string damagedBytes = ReadText(damaged);
    struct ClosedCase {
        const char* name;
        std::vector<int> closed;
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::string listing = "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n";
    // Output sent to a closed descriptor is dropped without changing the status: the listings
    // still end with 0, and the damaged archive with 1, as they would with the descriptor open.
    const std::vector<ClosedCase> cases = {
        {"ls_out_closed", {1}, {"ls", ar}, "", 0},
        {"ls_err_closed", {2}, {"ls", ar}, listing, 0},
        {"ls_all_closed", {0, 1, 2}, {"ls", "-l", ar}, "", 0},
        {"info_out_closed", {1}, {"info", ar}, "", 0},
        {"cat_out_closed", {1}, {"cat", ar, "D/C.WAV"}, "", 0},
        {"damaged_err_closed", {2}, {"ls", damaged}, "first.TXT\n", 1},
        {"extract_err_closed", {2}, {"extract", ar, "-o", "out"}, "", 0},
        {"find_in_closed", {0}, {"find", ar, "B"}, "D/B.TXT\n", 0},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.closed = c.closed;
        const ProcessResult r = Cli(c.args, options);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(ReadText(ar) == mainBytes);
        EXPECT_TRUE(ReadText(volume) == volumeBytes);
        // All three files are checked after each row, including the ones that the row's command
        // did not name.
        EXPECT_TRUE(ReadText(damaged) == damagedBytes);
    }
    // The extraction that ran with standard error closed still wrote its files.
    EXPECT_EQ(ReadText(dir_ / "out" / "D" / "C.WAV"), "sea sound");
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
    // /dev/full opens like a normal file but refuses each write for lack of space, so the error
    // comes up when the output is written, not when it is opened.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Enough items for several buffers of output: the message still comes once.
    ArchiveBuilder b;
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "many");
    // The paths come to about 227 KB, so a write fails long before the listing is done, while the
    // single-item rows fail only when their few bytes are flushed.
    for (int i = 0; i < 6000; ++i) b.AddFile(d, "item" + std::to_string(i) + std::string(20, 'x'), "TXT", "");
    b.AddFile(ArchiveBuilder::kRoot, "small", "TXT", "tiny data");
    b.AddFile(ArchiveBuilder::kRoot, "big", "BIN", std::string(3 * 1024 * 1024, 'b'));
    const std::string ar = Write(b, "many.rez");
    const std::string message = "Cannot write to standard output\n  No space left on device\n";
    // The help texts are in the list because they go to standard output too and must not pass for
    // a success when they are lost.
    const std::vector<std::vector<std::string>> cases = {
        {"ls", ar},        {"ls", "-l", ar},      {"ls", "--json", ar}, {"ls", ar, "small.TXT"},
        {"find", ar, "x"}, {"find", ar, "small"}, {"info", ar},         {"--help"},
        {"ls", "--help"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        ProcessOptions options;
        options.stdoutPath = "/dev/full";
        const ProcessResult r = Cli(args, options);
        EXPECT_EQ(r.status, 1);
        // Exact equality also shows that the message comes once, however many writes were still to
        // follow.
        EXPECT_EQ(r.err, message);
    }
    // cat: the failure and its cause, once, however much data is left.
    for (const std::string item : {"small.TXT", "big.BIN"}) {
        SCOPED_TRACE(item);
        ProcessOptions options;
        options.stdoutPath = "/dev/full";
        const ProcessResult r = Cli({"cat", ar, item}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message);
    }
    // Writable output stays a success.
    ProcessOptions null;
    // The same kind of redirection to a device that takes the output, so the failures above come
    // from the refused writes and not from the redirection.
    null.stdoutPath = "/dev/null";
    const ProcessResult ok = Cli({"ls", ar}, null);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
}

// A name that states 2^31-1 bytes inside a 4 GiB (sparse) main file is damage decided from its record:
// nothing of it is read or made room for, so the item before it is listed under a 1 GiB limit.
TEST_F(CliTest, HugeNameLengthIsDamageNotAnAllocation) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#if defined(_WIN32)
    // GTEST_SKIP returns from the test, so nothing below it runs on Windows.
    GTEST_SKIP() << "Wine does not hold a child to its job's memory limit";
#endif
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "fine", "TXT", "ok");
    const auto huge = b.AddFile(ArchiveBuilder::kRoot, "", "TXT", "");
    // 2,147,483,647 bytes, the largest positive 32-bit value.
    b.At(huge).nameLength = 0x7FFFFFFF;
    const std::string ar = Write(b, "huge.rez");
    // In a small file this length would plainly run past the end. Grown to 4 GiB, the file is
    // large enough to hold the stated name, so a comparison with the file's size does not settle
    // it.
    if (!MakeSparse(ar, kFourGiB)) GTEST_SKIP() << "the file system cannot make a sparse file";
    ProcessOptions options;
    // 1 GiB is half of the stated length, so an attempt to make room for the name would fail and
    // show as a different message.
    options.addressSpaceLimit = 1024 * kMiB;
    const ProcessResult ls = Cli({"ls", ar}, options);
    EXPECT_EQ(ls.status, 1);
    EXPECT_EQ(ls.out, "fine.TXT\n");
    EXPECT_EQ(ls.err, "Damaged file table\n");
    const ProcessResult info = Cli({"info", ar}, options);
    EXPECT_EQ(info.status, 1);
    // info has to take the same way out: one item counted, the damage reported, the status 1.
    EXPECT_NE(info.out.find("Items: 1\n"), std::string::npos) << info.out;
    EXPECT_EQ(info.err, "Damaged file table\n");
}

TEST_F(CliTest, RunningOutOfMemoryIsAMessageNotACrash) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#if defined(_WIN32)
    GTEST_SKIP() << "Wine does not hold a child to its job's memory limit";
#endif
    // replace holds the new data whole: a 1 GiB (sparse) file cannot be held under a 512 MiB limit.
    const std::string ar = Standard();
    const std::string mainBytes = ReadText(ar);
    const fs::path data = dir_ / "big.bin";
    // The file needs to exist before it can be grown, and its one byte is all that is really
    // written.
    WriteText(data, "x");
    if (!MakeSparse(data, std::uintmax_t{1} << 30)) GTEST_SKIP() << "the file system cannot make a sparse file";
    ProcessOptions options;
    // Half the size of the new data, but plenty for the tool itself, so the allocation for the
    // file is what fails.
    options.addressSpaceLimit = 512 * kMiB;
    const ProcessResult r = Cli({"replace", ar, "A.DDS", data.string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Out of memory\n");
    // Running out of memory must come before the first write to the archive, which is unchanged
    // byte for byte.
    EXPECT_TRUE(ReadText(ar) == mainBytes);
}

TEST_F(CliTest, SparseHugeArchiveListsUnderAnAddressSpaceLimit) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    const std::string ar = Standard();
    // The tables stay as they were and only a hole is added behind them. The archive is good, just
    // far larger than the memory the tool is given.
    if (!MakeSparse(ar, kFourGiB)) GTEST_SKIP() << "the file system cannot make a sparse file";
    ProcessOptions options;
    // A 4 GiB file can be neither read nor mapped whole in 512 MiB, so the listing passes only if
    // the tool reads the parts it needs.
    options.addressSpaceLimit = 512 * kMiB;
    const ProcessResult r = Cli({"ls", ar}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n");
    EXPECT_EQ(r.err, "");
    const ProcessResult info = Cli({"info", ar}, options);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Items: 6\n"), std::string::npos) << info.out;
}

/// Counts the lines of a stream and checks each one's length against `expected(line number)`.
struct LineLengths {
    // `current` is the length of the unfinished line and carries over from one chunk to the next;
    // after the last chunk it is 0 when the output ended with a line end.
    std::size_t lines = 0;
    std::size_t current = 0;
    std::size_t longest = 0;
    std::size_t wrong = 0;
    // Null leaves the single lengths unchecked, so that only the count and the longest line are
    // kept.
    std::size_t (*expected)(std::size_t line) = nullptr;
    // Chunks may break anywhere. "ab\ncd" followed by "e\n" gives two lines of 2 and 3 characters:
    // the first call leaves `current` at 2, the second adds 1 and closes the line.
    void Take(std::string_view chunk) {
        for (;;) {
            const std::size_t nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                current += chunk.size();
                return;
            }
            current += nl;
            ++lines;
            longest = std::max(longest, current);
            // `lines` has been raised already, so `expected` gets 1 for the first line.
            if (expected && current != expected(lines)) ++wrong;
            current = 0;
            chunk.remove_prefix(nl + 1);
        }
    }
};

TEST_F(CliTest, DeepTreeOfLongNamesListsUnderAnAddressSpaceLimit) {
    if (kUnderAsan) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    // As deep as the walk goes (kMaxWalkDepth levels), each name 4,000 bytes: the deepest path is 4 MB,
    // all the paths together 2 GB.
    constexpr std::size_t kDepth = 1024;
    constexpr std::size_t kName = 4000;
    ArchiveBuilder b;
    ArchiveBuilder::DirId d = ArchiveBuilder::kRoot;
    // Each round adds one directory inside the one before. Only the innermost name ends with "!",
    // at the same length of 4,000, so that the search below finds exactly one item.
    for (std::size_t level = 1; level <= kDepth; ++level)
        d = b.AddDir(d, level == kDepth ? std::string(kName - 1, 'n') + "!" : std::string(kName, 'n'));
    const std::string ar = Write(b, "deep.rez");
    // 1,024 names of 4,000 bytes with 1,023 slashes between them: 4,097,023 bytes.
    constexpr std::size_t kDeepest = kDepth * (kName + 1) - 1;

    ProcessOptions options;
    // About a quarter of what the paths take together, so they cannot all be kept at once; the
    // tool has to write them out as it walks.
    options.addressSpaceLimit = 512 * kMiB;
    LineLengths plain;
    plain.expected = [](std::size_t line) { return line * (kName + 1) - 1; };
    // The output comes to about 2.1 GB, so it is measured piece by piece and not collected in the
    // result.
    options.onOut = [&plain](std::string_view chunk) { plain.Take(chunk); };
    const ProcessResult r = Cli({"ls", ar}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(plain.lines, kDepth);
    EXPECT_EQ(plain.longest, kDeepest);
    EXPECT_EQ(plain.wrong, 0u);
    // Shows that the last line was finished with a line end.
    EXPECT_EQ(plain.current, 0u);

    LineLengths longForm;
    options.onOut = [&longForm](std::string_view chunk) { longForm.Take(chunk); };
    const ProcessResult l = Cli({"ls", "-l", ar}, options);
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(longForm.lines, kDepth);
    // The 35 characters of the fixed columns stand before the path.
    EXPECT_EQ(longForm.longest, kDeepest + 35);

    // One path of 4 MB is small enough to collect, so this run goes back to ProcessResult::out.
    options.onOut = nullptr;
    const ProcessResult f = Cli({"find", ar, "!"}, options);
    EXPECT_EQ(f.status, 0) << f.err;
    // The path and its line end, which also shows that no second item was found.
    EXPECT_EQ(f.out.size(), kDeepest + 1);
    EXPECT_EQ(f.out.substr(f.out.size() - 3), "n!\n");
}

TEST_F(CliTest, PathsFollowTheTreeInEveryListing) {
    // Siblings after deep subtrees, empty names, a listing of a subdirectory: ls and find agree with
    // the paths that name the items.
    ArchiveBuilder b;
    const auto a = b.AddDir(ArchiveBuilder::kRoot, "a");
    const auto ab = b.AddDir(a, "b");
    const auto abc = b.AddDir(ab, "c");
    b.AddFile(abc, "deep", "TXT", "1");
    b.AddFile(ab, "mid", "TXT", "2");
    // Inside "a" the nameless directory has the path "a/", and its file becomes "a//under.TXT":
    // the empty name still gets its slash.
    const auto empty = b.AddDir(a, "");
    b.AddFile(empty, "under", "TXT", "3");
    b.AddFile(a, "", "TXT", "4");
    // At the root a nameless directory has an empty path, and its child is "x", without a leading
    // slash. Its line in the listing is therefore blank.
    const auto top = b.AddDir(ArchiveBuilder::kRoot, "");
    b.AddFile(top, "x", "", "5");
    b.AddFile(ArchiveBuilder::kRoot, "last", "BIN", "6");
    const std::string ar = Write(b, "tree.rez");
    const std::string all = "a\na/b\na/b/c\na/b/c/deep.TXT\na/b/mid.TXT\na/\na//under.TXT\na/.TXT\n\nx\nlast.BIN\n";
    struct PathCase {
        std::vector<std::string> args;
        std::string out;
    };
    // "#3" is a/b/c and "#9" the nameless directory at the root, reached here by its number.
    // Listing a directory leaves out the directory itself but keeps the full paths of what is in
    // it.
    const std::vector<PathCase> cases = {
        {{"ls", ar}, all},
        {{"ls", ar, "a/b"}, "a/b/c\na/b/c/deep.TXT\na/b/mid.TXT\n"},
        {{"ls", ar, "#3"}, "a/b/c/deep.TXT\n"},
        {{"ls", ar, "#9"}, "x\n"},
        {{"find", ar, "e"}, "a/b/c/deep.TXT\na//under.TXT\n"},
        {{"find", ar, "st"}, "last.BIN\n"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    const ProcessResult json = Cli({"ls", "--json", ar});
    ASSERT_EQ(json.status, 0) << json.err;
    std::string paths;
    // JSON lines carry the same paths, so joined together they must give the plain listing, blank
    // line included.
    for (const auto& line : Lines(json.out)) paths += nlohmann::json::parse(line)["path"].get<std::string>() + "\n";
    EXPECT_EQ(paths, all);
    const auto longLines = Lines(Cli({"ls", "-l", ar}).out);
    ASSERT_EQ(longLines.size(), 11u);
    EXPECT_EQ(longLines[6].substr(35), "a//under.TXT");
}

TEST_F(CliTest, ControlCharactersOfNamesAreShownEscaped) {
    ArchiveBuilder b;
    // Names hold terminal sequences, line ends and control characters from beyond ASCII. Printed
    // raw they could steer a terminal or split a line in two, so the plain forms show them as \x
    // and two hex digits.
    b.AddFile(ArchiveBuilder::kRoot, "esc\x1b[31mred", "TXT", "1");
    const auto nl = b.AddDir(ArchiveBuilder::kRoot, "new\nline");
    b.AddFile(nl, "x", "TXT", "2");
    b.AddFile(ArchiveBuilder::kRoot, "del\x7f", "BIN", "3");
    b.AddFile(ArchiveBuilder::kRoot,
              "csi\xC2\x9B"
              "2J",
              "TXT", "4");                                    // valid UTF-8: U+009B
    b.AddFile(ArchiveBuilder::kRoot, "nel\x85", "TXT", "5");  // U+0085 in ISO-8859-1, "…" in CP1252
    // A plain backslash stays as it is and is not doubled, so this name also shows that the
    // escaping changes control characters only.
    b.AddFile(ArchiveBuilder::kRoot, "back\\slash", "TXT", "6");
    b.AddFile(ArchiveBuilder::kRoot, "tab\there", "TXT", "7");
    b.AddFile(ArchiveBuilder::kRoot, "gone\x1b]0;t\x07", "DAT", "8", 5);  // on a missing volume
    const std::string ar = Write(b, "ctl.rez");
    fs::remove(dir_ / "ctl_5.rez");
    const std::string ellipsis = "\xE2\x80\xA6";
    struct EscapeCase {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    // Escaping follows conversion, so the encoding decides what is a control character: byte 0x85
    // is an ellipsis in CP1252 but the control U+0085 in ISO-8859-1. There C2 9B is two
    // characters, and only the second is escaped. Arguments are given with the real characters,
    // and text repeated in an error is escaped as well.
    const std::vector<EscapeCase> cases = {
        {"ls",
         {"ls", ar},
         "esc\\x1b[31mred.TXT\nnew\\x0aline\nnew\\x0aline/x.TXT\ndel\\x7f.BIN\ncsi\\x9b2J.TXT\nnel" + ellipsis +
             ".TXT\nback\\slash.TXT\ntab\\x09here.TXT\ngone\\x1b]0;t\\x07.DAT\n",
         "",
         0},
        {"ls_iso8859", {"--encoding", "ISO-8859-1", "ls", ar, "#6"}, "nel\\x85.TXT\n", "", 0},
        {"ls_iso8859_c2", {"--encoding", "ISO-8859-1", "ls", ar, "#5"}, "csi\xC3\x82\\x9b2J.TXT\n", "", 0},
        {"ls_cp1252", {"--encoding", "CP1252", "ls", ar, "#6"}, "nel" + ellipsis + ".TXT\n", "", 0},
        {"ls_dir", {"ls", ar, "new\nline"}, "new\\x0aline/x.TXT\n", "", 0},
        {"find", {"find", ar, "line"}, "new\\x0aline\n", "", 0},
        {"find_nested", {"find", ar, "x."}, "new\\x0aline/x.TXT\n", "", 0},
        {"find_esc", {"find", ar, "\x1b"}, "esc\\x1b[31mred.TXT\ngone\\x1b]0;t\\x07.DAT\n", "", 0},
        {"cat_backslash", {"cat", ar, "back\\slash.TXT"}, "6", "", 0},
        {"no_such_item", {"ls", ar, "no\x1b[2J\xC2\x9b"}, "", "No such item: no\\x1b[2J\\x9b\n", 1},
        {"system_message",
         {"cat", ar, "#9"},
         "",
         "Failed to extract gone\\x1b]0;t\\x07 item\n  " + (dir_ / "ctl_5.rez").string() +
             ": No such file or directory\n",
         1},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // -l escapes the path too; JSON keeps the exact text.
    const auto longLines = Lines(Cli({"ls", "-l", ar}).out);
    ASSERT_EQ(longLines.size(), 9u);
    // Cut at the end of the 35 fixed columns; the escaped name keeps the directory on one line.
    EXPECT_EQ(longLines[1].substr(35), "new\\x0aline");
    EXPECT_EQ(longLines[0].substr(35), "esc\\x1b[31mred.TXT");
    const ProcessResult json = Cli({"ls", "--json", ar});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto jsonLines = Lines(json.out);
    ASSERT_EQ(jsonLines.size(), 9u);
    // JSON has escapes of its own, so after parsing the name must hold the real line end and not
    // the four characters \x0a.
    EXPECT_EQ(nlohmann::json::parse(jsonLines[1])["name"], "new\nline");
    EXPECT_EQ(nlohmann::json::parse(jsonLines[2])["path"], "new\nline/x.TXT");
    // DEL and U+009B need no escape in JSON and must come through unchanged.
    EXPECT_EQ(nlohmann::json::parse(jsonLines[3])["name"], "del\x7f");
    EXPECT_EQ(nlohmann::json::parse(jsonLines[4])["name"],
              "csi\xC2\x9B"
              "2J");
    EXPECT_EQ(jsonLines[1].find('\n'), std::string::npos);

#if !defined(_WIN32)  // Windows names hold no control characters
    // info: the paths on its lines.
    fs::copy_file(ar, dir_ / "in\nfo.rez");
    // The folder's own name is plain, so only the line end in the archive's name is expected in
    // escaped form.
    const ProcessResult info = Cli({"info", (dir_ / "in\nfo.rez").string()});
    EXPECT_NE(info.out.find("Archive: " + dir_.string() + "/in\\x0afo.rez\n"), std::string::npos) << info.out;
    // The volume's name is derived from the archive's, so the line end turns up here too. Only the
    // main file was copied, which is why the volume is missing.
    EXPECT_NE(info.out.find("Volume 5: " + dir_.string() + "/in\\x0afo_5.rez (missing; 1 file)\n"), std::string::npos)
        << info.out;
#endif
}

}  // namespace
