// The tool's command line as a batch uses it: options before or after the command, failures that name
// their archive, and item paths with "\" where Windows separates folders with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "cli/CliFixture.h"
#include "platform/Platform.h"
#include "support/ArchiveBuilder.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::Lines;
using qm::testing::ProcessResult;
using qm::testing::ReadText;
using qm::testing::Utf8Path;
using qm::testing::WriteText;
using Strings = std::vector<std::string>;

namespace {

constexpr bool kWindows = qm::kPlatformSeparator == '\\';
const std::string kKatakana = "\xE3\x83\x86";  // テ, stored in CP932 as 83 65
const std::string kRunWithHelp = "Run with --help for more information.";

class ArgumentsCliTest : public qm::testing::CliFixture {
protected:
    ArgumentsCliTest() : CliFixture("qm-cliargs-") {}

    /// Root: テ.TXT (its name in CP932), D/{B.TXT, C.WAV}, written as `name` (UTF-8) in the test's folder.
    void Archive(const std::string& name) {
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "\x83\x65", "TXT", "kana");
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "B", "TXT", "bee");
        b.AddFile(d, "C", "WAV", "sea");
        EXPECT_TRUE(b.Write(dir_ / Utf8Path(name)));
    }

    /// Each "@" of `args` becomes `archive`.
    ProcessResult Run(const Strings& args, const std::string& archive) {
        Strings all;
        for (const std::string& a : args) all.push_back(a == "@" ? archive : a);
        return Cli(all);
    }

    static std::vector<std::string> Sorted(const std::string& text) {
        std::vector<std::string> lines = Lines(text);
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// The global options work wherever they stand, before the command or among its own options and operands;
// an option given after the command's operands is applied, not taken for an operand.
TEST_F(ArgumentsCliTest, GlobalOptionsWorkAfterTheCommand) {
    const std::string ar = "args.rez";
    Archive(ar);
    const std::string missingLibrary = (dir_ / (kWindows ? "missing.dll" : "libmissing.so")).string();
    const std::string kanaListing = kKatakana + ".TXT\nD\nD/B.TXT\nD/C.WAV\n";
    // Without --encoding the name is not CP932: each placement below must have applied it.
    ASSERT_NE(Run({"ls", "@"}, ar).out, kanaListing);
    struct Case {
        const char* label;
        Strings args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"before", {"--encoding", "CP932", "ls", "@"}, kanaListing},
        {"after_the_command", {"ls", "--encoding", "CP932", "@"}, kanaListing},
        {"after_the_archive", {"ls", "@", "--encoding", "CP932"}, kanaListing},
        {"joined_with_equals", {"ls", "@", "--encoding=CP932"}, kanaListing},
        {"between_operands", {"ls", "@", "--encoding", "CP932", "D"}, "D/B.TXT\nD/C.WAV\n"},
        {"among_own_options",
         {"ls", "-l", "--encoding", "CP932", "--json", "@", "D/B.TXT"},
         Run({"--encoding", "CP932", "ls", "--json", "@", "D/B.TXT"}, ar).out},
        {"find", {"find", "@", kKatakana, "--encoding", "CP932"}, kKatakana + ".TXT\n"},
        {"cat", {"cat", "@", "--encoding", "CP932", kKatakana + ".TXT"}, "kana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Run(c.args, ar);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }

    // extract with the encoding after the command writes the CP932 name.
    const ProcessResult extract = Run({"extract", "@", "-o", "out", "--encoding", "CP932", "-q"}, ar);
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(ReadText(dir_ / "out" / Utf8Path(kKatakana + ".TXT")), "kana");

    // --transform after the command is taken: the library does not load, so nothing is opened or written.
    for (const Strings& args : {Strings{"extract", "@", "--transform", missingLibrary, "-o", "lib-out"},
                                Strings{"ls", "@", "D", "--transform", missingLibrary},
                                Strings{"verify", "@", "--transform=" + missingLibrary}}) {
        SCOPED_TRACE(args[0]);
        const ProcessResult r = Run(args, ar);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("Failed to load transform library " + missingLibrary)) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "lib-out"));
}

// A command's option before the command, or one that another command takes, is a usage error that says
// where the option belongs; an option that no command takes gets no such line.
TEST_F(ArgumentsCliTest, OptionsOutOfPlaceSayWhereTheyBelong) {
    const std::string ar = "args.rez";
    Archive(ar);
    struct Case {
        const char* label;
        Strings args;
        std::string where;  // the line after CLI11's; "" when there is none
    };
    const std::vector<Case> cases = {
        {"flag_before_its_command", {"-l", "ls", "@"}, "-l is an option of ls: put it after the command"},
        {"json_before_info", {"--json", "info", "@"}, "--json is an option of info: put it after the command"},
        {"value_before_its_command",
         {"-o", "out", "extract", "@"},
         "-o is an option of extract: put it after the command"},
        {"joined_value_before", {"--to=D", "add", "@", "x"}, "--to is an option of add: put it after the command"},
        {"other_command_only", {"ls", "--full", "@"}, "--full is not an option of ls, only of verify"},
        {"two_other_commands", {"ls", "@", "--force"}, "--force is not an option of ls, only of compact, create"},
        {"short_with_value", {"cat", "@", "D/B.TXT", "-j4"}, "-j is not an option of cat, only of extract"},
        {"no_command_has_it", {"ls", "@", "--bogus"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Run(c.args, ar);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), c.where.empty() ? 2u : 3u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("The following argument")) << lines[0];
        if (!c.where.empty()) {
            EXPECT_EQ(lines[1], c.where);
        }
        EXPECT_EQ(lines.back(), kRunWithHelp);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// Every command that opens an archive says which one it failed to open, as the reader stores its path, so
// that a log of many runs tells them apart; the edits name it when they fail for any reason.
TEST_F(ArgumentsCliTest, FailuresNameTheArchive) {
    WriteText(dir_ / "notes.txt", "not an archive");
    WriteText(dir_ / "short.rez", "tiny");
    WriteText(dir_ / "file.txt", "to add");
    fs::create_directories(dir_ / Utf8Path("caf\xC3\xA9"));
    const std::string accented = "caf\xC3\xA9/missing.rez";
    struct Unopened {
        std::string path;
        std::string cause;
    };
    const std::vector<Unopened> archives = {
        {"missing.rez", "No such file or directory"},
        {"notes.txt", "The name does not end in .rez"},
        {"short.rez", "Shorter than an archive header"},
        {accented, "No such file or directory"},
    };
    const std::vector<Strings> commands = {
        {"ls", "@"},
        {"info", "--json", "@"},
        {"find", "@", "x"},
        {"extract", "@", "-o", "out"},
        {"cat", "@", "D/B.TXT"},
        {"replace", "@", "D/B.TXT", "file.txt"},
        {"add", "@", "file.txt"},
        {"rm", "@", "D"},
        {"mv", "@", "D", "E"},
        {"mkdir", "@", "E"},
        {"compact", "@", "compacted.rez"},
        // The archive's encoding is not the path's: the path is shown as given.
        {"--encoding", "CP932", "ls", "@"},
    };
    for (const Unopened& a : archives) {
        const std::string expected =
            "Failed to open file: " + qm::StoredArchivePath(a.path, qm::kPlatformSeparator) + "\n  " + a.cause + "\n";
        for (const Strings& args : commands) {
            SCOPED_TRACE(a.path + " " + args[0]);
            const ProcessResult r = Run(args, a.path);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, expected);
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "compacted.rez"));
    // verify names it as the whole archive's problem.
    const ProcessResult verify = Run({"verify", "@"}, "missing.rez");
    EXPECT_EQ(verify.status, 1);
    EXPECT_EQ(verify.out, "missing.rez: Failed to open file: No such file or directory\n0 items, 1 problems\n");

    // An edit refused before anything is written names its archive too, in UTF-8 whatever --encoding says.
    const std::string inFolder = "caf\xC3\xA9/args.rez";
    Archive(inFolder);
    const std::string failedToEdit =
        "Failed to edit " + qm::StoredArchivePath(inFolder, qm::kPlatformSeparator) + "\n  ";
    for (const auto& [args, cause] : std::vector<std::pair<Strings, std::string>>{
             {{"--encoding", "CP932", "rm", "@", "/"}, "The root cannot be removed"},
             {{"mv", "@", "D", "D/X"}, "D/X: A directory cannot be moved into itself"},
             {{"mkdir", "@", "D/B.TXT/x"}, "D/B.TXT/x: A file stands where a directory is named"},
         }) {
        SCOPED_TRACE(cause);
        const ProcessResult r = Run(args, inFolder);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failedToEdit + cause + "\n");
    }
}

// Where "\" separates folders, it separates the components of an item path too, after the path as given
// when that names an item ("x\y.TXT" below is one name); elsewhere it is a character of names. The edits
// run one after another on one archive.
TEST_F(ArgumentsCliTest, BackslashesInItemPathsWhereTheySeparateFolders) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "x\\y", "TXT", "one name");
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
    b.AddFile(d, "B", "TXT", "bee");
    b.AddFile(d, "C", "WAV", "sea");
    ASSERT_TRUE(b.Write(dir_ / "bs.rez"));
    const std::string ar = (dir_ / "bs.rez").string();
    WriteText(dir_ / "f.txt", "added");

    struct Case {
        const char* label;
        Strings args;
        int windowsStatus;
        std::string windowsOut;
        int posixStatus;
        std::string posixOut;
    };
    const std::string all = "x\\y.TXT\nD\nD/B.TXT\nD/C.WAV\n";
    const std::vector<Case> reads = {
        {"exact_name_first", {"cat", "@", "x\\y.TXT"}, 0, "one name", 0, "one name"},
        {"file", {"cat", "@", "D\\B.TXT"}, 0, "bee", 1, ""},
        {"directory", {"ls", "@", "D\\"}, 0, "D/B.TXT\nD/C.WAV\n", 1, ""},
        {"leading", {"ls", "@", "\\D\\C.WAV"}, 0, "D/C.WAV\n", 1, ""},
        {"root", {"ls", "@", "\\"}, 0, all, 1, ""},
        {"pattern", {"extract", "@", "-o", "pattern", "-q", "D\\*.TXT"}, 0, "", 1, ""},
        {"ignoring_case", {"extract", "@", "-o", "folded", "-q", "-i", "d\\c.wav"}, 0, "", 1, ""},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Run(c.args, ar);
        EXPECT_EQ(r.status, kWindows ? c.windowsStatus : c.posixStatus) << r.err;
        EXPECT_EQ(r.out, kWindows ? c.windowsOut : c.posixOut);
    }
    EXPECT_EQ(fs::exists(dir_ / "pattern" / "D" / "B.TXT"), kWindows);
    EXPECT_EQ(fs::exists(dir_ / "folded" / "D" / "C.WAV"), kWindows);

    // Elsewhere "N\M" is one name, which an edit refuses, and "D\B.TXT" names nothing.
    const std::vector<Case> edits = {
        {"mkdir", {"mkdir", "@", "N\\M"}, 0, "", 1, ""},
        {"add_to", {"add", "@", "-q", "--to", "N\\M", "f.txt"}, 0, "", 1, ""},
        {"mv", {"mv", "@", "D\\B.TXT", "D\\Z.TXT"}, 0, "", 1, ""},
        {"rm", {"rm", "@", "-q", "D\\C.WAV"}, 0, "", 1, ""},
    };
    for (const Case& c : edits) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Run(c.args, ar);
        EXPECT_EQ(r.status, kWindows ? c.windowsStatus : c.posixStatus) << r.err;
    }
    const ProcessResult ls = Run({"ls", "@"}, ar);
    EXPECT_EQ(ls.status, 0) << ls.err;
    const std::string windowsTree = "x\\y.TXT\nD\nD/Z.TXT\nN\nN/M\nN/M/f.txt\n";
    EXPECT_EQ(Sorted(ls.out), Sorted(kWindows ? windowsTree : all)) << ls.out;
}

}  // namespace
