// extract as users of tar and unzip expect it: which items, where they land, what happens to files that
// exist and to items that fail, what is printed; info and find as JSON Lines; the progress line on a
// terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliFixture.h"
#include "support/ArchiveBuilder.h"
#include "support/TestFiles.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::Lines;
using qm::testing::ProcessResult;
using qm::testing::ReadText;
using qm::testing::WriteText;

namespace {

// Runs the command-line tool on a small archive built for the purpose and compares its exit
// status, its two output streams and the files it leaves on disk with exact expectations.
// Collection writes the archive into the fixture's folder dir_ and returns its path, so a test
// that uses it calls it before Cli. Names given to the tool without a folder, such as "out", are
// then looked for below dir_. Outside Windows, RunOnTerminal starts the tool with standard error
// on a pseudo-terminal, and Frames splits what was drawn there into single redraws for the
// progress line test.
class ExtractCliTest : public qm::testing::CliFixture {
protected:
    ExtractCliTest() : CliFixture("qm-xcli-") {}

    /// a/x.txt and b/x.txt (one name, two folders), Textures/{grass,stone}.DDS, Textures/Sub/deep.DDS,
    /// Sounds/door.WAV, Sounds/Loud/boom.wav, Interface/Cursors/{arrow,hand}.CUR, old/Cursors/arrow.CUR,
    /// readme.TXT; bad/ holds a file on a missing volume and one whose name cannot be a file name.
    std::string Collection() {
        // The order of the calls below matters: the tests expect grass before stone before
        // Sub/deep, and gone before ev/il before fine. The totals in InfoAndFindWriteJsonLines (11
        // directories, 14 files, 25 items) count what is added here, so a new entry changes them
        // too.
        ArchiveBuilder b;
        const auto a = b.AddDir(ArchiveBuilder::kRoot, "a");
        b.AddFile(a, "x", "txt", "from a");
        const auto bdir = b.AddDir(ArchiveBuilder::kRoot, "b");
        b.AddFile(bdir, "x", "txt", "from b");
        const auto textures = b.AddDir(ArchiveBuilder::kRoot, "Textures");
        b.AddFile(textures, "grass", "DDS", "green");
        b.AddFile(textures, "stone", "DDS", "grey");
        b.AddFile(b.AddDir(textures, "Sub"), "deep", "DDS", "deep");
        const auto sounds = b.AddDir(ArchiveBuilder::kRoot, "Sounds");
        // The last argument is the volume that holds the data. The two sounds share volume 1,
        // which info later reports as holding 2 files; files added without a number go to volume
        // 0.
        b.AddFile(sounds, "door", "WAV", "creak", 1);
        b.AddFile(b.AddDir(sounds, "Loud"), "boom", "wav", "boom", 1);
        const auto cursors = b.AddDir(b.AddDir(ArchiveBuilder::kRoot, "Interface"), "Cursors");
        b.AddFile(cursors, "arrow", "CUR", "new arrow");
        b.AddFile(cursors, "hand", "CUR", "hand");
        b.AddFile(b.AddDir(b.AddDir(ArchiveBuilder::kRoot, "old"), "Cursors"), "arrow", "CUR", "old arrow");
        b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", "read me");
        const auto bad = b.AddDir(ArchiveBuilder::kRoot, "bad");
        b.AddFile(bad, "gone", "DAT", "on a volume that is removed", 7);
        // The slash is part of the item's name, not a folder. The name cannot become a single file
        // name on disk, so extract has to report this item instead of making a folder "ev".
        b.AddFile(bad, "ev/il", "TXT", "escape");
        b.AddFile(bad, "fine", "TXT", "fine");
        const fs::path p = dir_ / "coll.rez";
        EXPECT_TRUE(b.Write(p));
        // The archive is written whole first and loses volume 7 only now. The table still lists
        // bad/gone.DAT, but opening its volume fails with "No such file or directory".
        fs::remove(dir_ / "coll_7.rez");
        return p.string();
    }
};

// One run of extract and what it must leave behind. The two path lists need not be complete: a
// file named in neither files nor absent goes unchecked, as in the cases that only look at the
// printed text.
struct ExtractCase {
    const char* name;
    std::vector<std::string> args;             // after "extract ARCHIVE -o out_NAME -j 1"
    std::map<std::string, std::string> files;  // below the folder: path -> content
    std::vector<std::string> absent;           // below the folder
    std::string out;                           // "@" stands for the folder
    // Compared as it stands, without replacing "@", since the failure texts name the item or the
    // volume's full path and not the output folder.
    std::string err;
    int status;
};

// Puts the folder in place of each "@". The search goes on behind the inserted text, so a folder
// name that itself holds "@" is not expanded again. With "out_verbose_flat", "@/Loud/boom.wav"
// becomes "out_verbose_flat/Loud/boom.wav".
std::string WithFolder(std::string text, const std::string& folder) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

// Runs the table of cases against one archive. Standard output and standard error are compared
// whole, so an extra line or a changed order fails a case just as a wrong file does.
TEST_F(ExtractCliTest, ItemsAreSelectedAndLandWhereTheSwitchesSay) {
    const std::string ar = Collection();
    const std::string ok = "Successfully\n";
    // Built at run time because the message holds the full path of the removed volume, which lies
    // in this run's temporary folder.
    const std::string gone =
        "Failed to extract gone item\n  " + (dir_ / "coll_7.rez").string() + ": No such file or directory\n";
    const std::string evil = "Failed to extract ev/il item\n  The name holds a path separator\n";
    // In the --flat clashes without --keep-going even the first x.txt must be absent, so the clash
    // has to be found before the first file is written. With --keep-going the earlier item wins
    // and only the later one is refused. In keep_going_past_bad_files the count of 3 is made up of
    // the pattern without a match, gone and ev/il; the pattern is reported first, ahead of the
    // failures met while extracting.
    const std::vector<ExtractCase> cases = {
        // Paths kept below the folder, as tar and unzip keep them.
        {"kept_file", {"Textures/grass.DDS"}, {{"Textures/grass.DDS", "green"}}, {"grass.DDS"}, "", ok, 0},
        {"kept_directory",
         {"Interface/Cursors"},
         {{"Interface/Cursors/arrow.CUR", "new arrow"}, {"Interface/Cursors/hand.CUR", "hand"}},
         {"Cursors"},
         "",
         ok,
         0},
        {"kept_one_name_in_two_folders",
         {"a/x.txt", "b/x.txt"},
         {{"a/x.txt", "from a"}, {"b/x.txt", "from b"}},
         {"x.txt"},
         "",
         ok,
         0},
        {"kept_below_a_chosen_directory_once",
         {"-v", "Textures/grass.DDS", "Textures"},
         {{"Textures/grass.DDS", "green"}, {"Textures/Sub/deep.DDS", "deep"}},
         {},
         "@/Textures/grass.DDS\n@/Textures/stone.DDS\n@/Textures/Sub/deep.DDS\n",
         ok,
         0},
        // --flat: files straight into the folder, a directory under its own name.
        {"flat_file", {"--flat", "Textures/grass.DDS"}, {{"grass.DDS", "green"}}, {"Textures"}, "", ok, 0},
        {"flat_directory",
         {"--flat", "Interface/Cursors"},
         {{"Cursors/arrow.CUR", "new arrow"}},
         {"Interface"},
         "",
         ok,
         0},
        {"flat_refuses_a_second_file_of_one_name",
         {"--flat", "a/x.txt", "b/x.txt"},
         {},
         {"x.txt"},
         "",
         "Not extracted, it would replace a file an earlier item writes: b/x.txt\n",
         1},
        {"flat_refuses_a_directory_over_an_earlier_one",
         {"--flat", "Interface/Cursors", "old/Cursors"},
         {},
         {"Cursors"},
         "",
         "Not extracted, it would replace a file an earlier item writes: old/Cursors\n",
         1},
        {"flat_refused_item_passed_over",
         {"--flat", "--keep-going", "a/x.txt", "b/x.txt", "readme.TXT"},
         {{"x.txt", "from a"}, {"readme.TXT", "read me"}},
         {},
         "",
         "Not extracted, it would replace a file an earlier item writes: b/x.txt\n1 item failed\n",
         1},
        // Patterns over the paths with their type text; -i folds A-Z.
        {"star_in_one_folder",
         {"Textures/*.DDS"},
         {{"Textures/grass.DDS", "green"}, {"Textures/stone.DDS", "grey"}},
         {"Textures/Sub"},
         "",
         ok,
         0},
        {"double_star_across_folders",
         {"**/*.wav"},
         {{"Sounds/Loud/boom.wav", "boom"}},
         {"Sounds/door.WAV"},
         "",
         ok,
         0},
        {"double_star_ignoring_case",
         {"-i", "**/*.wav"},
         {{"Sounds/Loud/boom.wav", "boom"}, {"Sounds/door.WAV", "creak"}},
         {},
         "",
         ok,
         0},
        {"set_and_question_mark", {"Sounds/[cd]oo?.WAV"}, {{"Sounds/door.WAV", "creak"}}, {}, "", ok, 0},
        {"name_ignoring_case",
         {"--ignore-case", "textures/GRASS.dds"},
         {{"Textures/grass.DDS", "green"}},
         {},
         "",
         ok,
         0},
        {"name_matched_exactly", {"textures/grass.DDS"}, {}, {"Textures"}, "", "No such item: textures/grass.DDS\n", 1},
        {"pattern_without_match", {"Textures/*.zip"}, {}, {"Textures"}, "", "Nothing matches: Textures/*.zip\n", 1},
        // A failed item stops the run, or with --keep-going is shown and passed over.
        {"failure_stops", {"bad"}, {}, {"bad/fine.TXT"}, "", gone + "Failed to extract\n", 1},
        {"keep_going_past_bad_files",
         {"--keep-going", "bad", "nothing/*", "readme.TXT"},
         {{"bad/fine.TXT", "fine"}, {"readme.TXT", "read me"}},
         {"bad/gone.DAT"},
         "",
         "Nothing matches: nothing/*\n" + gone + evil + "3 items failed\n",
         1},
        // -v names each file written; -q prints nothing on success.
        {"verbose",
         {"-v", "**/*.CUR"},
         {},
         {},
         "@/Interface/Cursors/arrow.CUR\n@/Interface/Cursors/hand.CUR\n@/old/Cursors/arrow.CUR\n",
         ok,
         0},
        {"verbose_flat", {"-v", "--flat", "Sounds/Loud"}, {}, {}, "@/Loud/boom.wav\n", ok, 0},
        {"quiet", {"-q", "Textures/*.DDS"}, {{"Textures/stone.DDS", "grey"}}, {}, "", "", 0},
        {"quiet_failure", {"-q", "bad/gone.DAT"}, {}, {}, "", gone, 1},
    };
    for (const ExtractCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps the files of one case from satisfying, or spoiling, the
        // checks of another.
        const std::string folder = std::string("out_") + c.name;
        // One job keeps the run to a single writer; runs with several are left to the two tests
        // that follow. The folder is given as a relative name, and the paths printed by -v are
        // expected to start with that same name.
        std::vector<std::string> args = {"extract", ar, "-o", folder, "-j", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, WithFolder(c.out, folder));
        EXPECT_EQ(r.err, c.err);
        for (const auto& [path, content] : c.files) EXPECT_EQ(ReadText(dir_ / folder / path), content) << path;
        for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(dir_ / folder / path)) << path;
    }
}

// Plants a file where grass.DDS will land, then checks which content survives under each switch.
// The "Kept 1 existing file" note goes to standard error, and -q silences it together with
// "Successfully".
TEST_F(ExtractCliTest, ExistingFilesAreReplacedOrKept) {
    const std::string ar = Collection();
    struct PolicyCase {
        const char* name;
        std::vector<std::string> args;
        std::string grass;  // what Textures/grass.DDS holds afterwards
        std::string err;
    };
    const std::vector<PolicyCase> cases = {
        {"default", {}, "green", "Successfully\n"},
        {"overwrite", {"--overwrite"}, "green", "Successfully\n"},
        {"keep_existing", {"--keep-existing"}, "old", "Kept 1 existing file\nSuccessfully\n"},
        {"keep_existing_quiet", {"--keep-existing", "-q"}, "old", ""},
    };
    // The policy has to hold with one writer as well as with several, so each case runs with both
    // job counts.
    for (const char* jobs : {"1", "4"}) {
        for (const PolicyCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " -j " + jobs);
            // The job count is part of the name ("out_default1", "out_default4"), so the second
            // round does not start with the files written by the first.
            const fs::path out = dir_ / (std::string("out_") + c.name + jobs);
            fs::create_directories(out / "Textures");
            WriteText(out / "Textures" / "grass.DDS", "old");
            std::vector<std::string> args = {"extract", ar, "-o", out.string(), "-j", jobs, "Textures"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProcessResult r = Cli(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(ReadText(out / "Textures" / "grass.DDS"), c.grass);
            // stone.DDS did not exist before the run, so it must be written even with
            // --keep-existing: the switch spares single files, not the folder they lie in.
            EXPECT_EQ(ReadText(out / "Textures" / "stone.DDS"), "grey");
        }
    }
    // Keeping and replacing at once is a usage error.
    const ProcessResult both = Cli({"extract", ar, "--keep-existing", "--overwrite", "Textures"});
    // Status 2 marks a wrong command line, where a failed item gives 1.
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
}

// A file the writers cannot make (a folder stands at its name) fails on a writer thread: with
// --keep-going it is reported in table order and the rest is written, with one writer or several.
TEST_F(ExtractCliTest, KeepGoingPassesOverWhatTheWritersCannotMake) {
    const std::string ar = Collection();
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        const fs::path out = dir_ / (std::string("out") + jobs);
        // A folder with the name of the file to be written makes creating that file fail, whatever
        // rights the user running the test has.
        fs::create_directories(out / "Textures" / "grass.DDS");
        fs::create_directories(out / "Sounds" / "door.WAV");
        const ProcessResult r =
            Cli({"extract", ar, "-o", out.string(), "-j", jobs, "--keep-going", "Sounds", "Textures"});
        EXPECT_EQ(r.status, 1);
        const auto lines = Lines(r.err);
        // Two failures of two lines each, a headline and an indented cause, and then the count.
        // The causes at 1 and 3 are left unchecked; the whole text is shown if the number of lines
        // is off.
        ASSERT_EQ(lines.size(), 5u) << r.err;
        EXPECT_EQ(lines[0], "Failed to extract door item");
        // The expected order, door and then grass, is also that of the arguments: Sounds is named
        // before Textures.
        EXPECT_EQ(lines[2], "Failed to extract grass item");
        EXPECT_EQ(lines[4], "2 items failed");
        EXPECT_EQ(ReadText(out / "Sounds" / "Loud" / "boom.wav"), "boom");
        EXPECT_EQ(ReadText(out / "Textures" / "stone.DDS"), "grey");
        EXPECT_EQ(ReadText(out / "Textures" / "Sub" / "deep.DDS"), "deep");
        // Without it the first failure ends the run.
        const ProcessResult stop = Cli({"extract", ar, "-o", out.string(), "-j", jobs, "Sounds", "Textures"});
        // This run reuses the folder, where the files written above now exist. They are replaced
        // by default, so the two planted folders are still what makes it fail.
        EXPECT_EQ(stop.status, 1);
        EXPECT_TRUE(stop.err.starts_with("Failed to extract door item\n")) << stop.err;
        // With four writers grass may fail as well before the run has stopped, yet only the first
        // failure may be printed.
        EXPECT_EQ(stop.err.find("grass"), std::string::npos) << stop.err;
    }
}

TEST_F(ExtractCliTest, InfoAndFindWriteJsonLines) {
    const std::string ar = Collection();
    const ProcessResult info = Cli({"info", "--json", ar});
    EXPECT_EQ(info.status, 0) << info.err;
    const auto infoLines = Lines(info.out);
    ASSERT_EQ(infoLines.size(), 1u);
    // ordered_json keeps the keys as they were written, while plain nlohmann::json sorts them; the
    // comparison of keys below needs the written order.
    const auto j = nlohmann::ordered_json::parse(infoLines[0]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"archive", "version", "rootDirPos", "rootDirSize", "items", "directories",
                                              "files", "volumes", "transform", "encoding"}));
    EXPECT_EQ(j["archive"], ar);
    EXPECT_EQ(j["items"], 25);
    EXPECT_EQ(j["directories"], 11);
    EXPECT_EQ(j["files"], 14);
    ASSERT_EQ(j["volumes"].size(), 3u);
    EXPECT_EQ(j["volumes"][0]["state"], "present");
    EXPECT_EQ(j["volumes"][1]["files"], 2);
    // The list has one entry for each volume in use, not for each number up to the highest:
    // volumes 0, 1 and 7 stand at indexes 0, 1 and 2.
    EXPECT_EQ(j["volumes"][2]["volume"], 7);
    EXPECT_EQ(j["volumes"][2]["state"], "missing");
    EXPECT_FALSE(j["volumes"][2].contains("size"));
    EXPECT_EQ(j["transform"], "built-in");
    EXPECT_EQ(j["encoding"], "default");

    // find --json: the objects of ls --json for the items found, the type text part of the name.
    const ProcessResult find = Cli({"find", "--json", ar, "ARROW.c"});
    // "ARROW.c" finds both arrow.CUR files: the case is ignored, and a part of the name is enough
    // even where it runs across the dot into the type.
    EXPECT_EQ(find.status, 0) << find.err;
    // The expected text comes from ls itself, so both commands must print the same objects. The
    // first call names a file and the second a directory, whose only entry is the other arrow.CUR.
    const std::string expected =
        Cli({"ls", "--json", ar, "Interface/Cursors/arrow.CUR"}).out + Cli({"ls", "--json", ar, "old/Cursors"}).out;
    EXPECT_EQ(find.out, expected);
    // Two empty outputs would also be equal; the count makes sure that both items were really
    // printed.
    EXPECT_EQ(Lines(find.out).size(), 2u);
    const ProcessResult none = Cli({"find", "--json", ar, "nothing"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
}

TEST_F(ExtractCliTest, UnknownCommandNamesItselfAndTheCommands) {
    const std::string ar = Collection();
    // In the second command line an option and its value come before the command. The message must
    // still name "lst", not "--encoding" or "CP932".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"lst", ar}, std::vector<std::string>{"--encoding", "CP932", "lst", ar}}) {
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            r.err,
            "Unknown command: lst\nCommands: info ls extract cat replace find verify compact create add rm mv mkdir\n"
            "Run with --help for more information.\n");
    }
}

#if !defined(_WIN32)
// The parent folders of a kept path are made below FOLDER, never reached through a link standing there.
TEST_F(ExtractCliTest, KeptPathsNeverGoThroughALinkBelowTheFolder) {
    const std::string ar = Collection();
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(dir_ / "out");
    // If the link were followed, grass.DDS would land in "elsewhere", outside the folder given
    // with -o. The check that "elsewhere" stays empty catches that even if the messages look
    // right.
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "out" / "Textures");
    const ProcessResult r = Cli({"extract", ar, "-o", "out", "--keep-going", "Textures/grass.DDS", "readme.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Failed to extract grass item\n  ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("1 item failed\n")) << r.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_EQ(ReadText(dir_ / "out" / "readme.TXT"), "read me");
}

// Runs the tool with standard error on a pseudo-terminal of `columns` columns; what it drew there.
std::string RunOnTerminal(const std::vector<std::string>& args, const fs::path& workDir, int columns) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The other side can be opened only after grantpt and unlockpt. The text returned on failure
    // holds no redraw sequence, so Frames finds nothing in it and the calling test fails and shows
    // it.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    const std::string slaveName = ptsname(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only the child opens this side. Once it has ended, no one holds it open, and the
        // parent's read loop comes to its end.
        const int slave = open(slaveName.c_str(), O_RDWR);
        // The size is set before the tool starts, so it already finds the wanted width when it
        // first asks for it.
        ioctl(slave, TIOCSWINSZ, &size);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(slave, 2);
        // _exit leaves without flushing the output buffers copied from the parent by fork, which
        // would print the test's own text twice. As the folder changes before execv, a relative
        // kCli would be looked up from workDir.
        if (chdir(workDir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(qm::testing::kCli.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string drawn;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // The 20 seconds limit each wait for new output, not the whole run; a tool that keeps
        // drawing is read to its end.
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        drawn.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    // Collects the ended child so that it does not stay behind as a zombie. The status is not
    // passed on: callers judge by what was drawn and by the files.
    waitpid(pid, &status, 0);
    close(master);
    return drawn;
}

// The frames of a drawn progress line: what stands between the "\r\033[K" that start each redraw.
std::vector<std::string> Frames(const std::string& drawn) {
    // Text before the first redraw is dropped, and a redraw that only clears the line adds no
    // frame. With R for the start sequence, "RabRRc" gives "ab" and "c".
    std::vector<std::string> frames;
    const std::string start = "\r\033[K";
    for (std::size_t at = drawn.find(start); at != std::string::npos;) {
        const std::size_t next = drawn.find(start, at + start.size());
        std::string frame =
            drawn.substr(at + start.size(), next == std::string::npos ? next : next - at - start.size());
        if (!frame.empty()) frames.push_back(frame);
        at = next;
    }
    return frames;
}

TEST_F(ExtractCliTest, ProgressLineFitsTheTerminalAndEndsAtBothTotals) {
    ArchiveBuilder b;
    const std::string folder = "Textures of the far northern provinces";
    const std::string name = "a rather long file name for grass";
    const auto d = b.AddDir(ArchiveBuilder::kRoot, folder);
    // The three sizes add up to 3000 + 2000 + 144 = 5144 bytes, or 5.02 KiB, which the line shows
    // as "5.0 KiB".
    b.AddFile(d, name, "DDS", std::string(3000, 'g'));
    b.AddFile(d, "b", "DDS", std::string(2000, 'b'));
    b.AddFile(ArchiveBuilder::kRoot, "c", "TXT", std::string(144, 'c'));
    ASSERT_TRUE(b.Write(dir_ / "long.rez"));
    const std::string path = folder + "/" + name + ".DDS";  // 76 characters
    for (const int columns : {40, 80}) {
        SCOPED_TRACE(columns);
        const std::string drawn =
            RunOnTerminal({"extract", "long.rez", "-o", "out" + std::to_string(columns), "-j", "1"}, dir_, columns);
        const std::vector<std::string> frames = Frames(drawn);
        ASSERT_FALSE(frames.empty()) << drawn;
        bool named = false;
        for (const std::string& frame : frames) {
            if (frame.find('\n') != std::string::npos) continue;  // "Successfully" after the line
            // Strictly less: the last column stays free, since a full row could make the terminal
            // wrap and the next redraw would clear only the new row.
            EXPECT_LT(frame.size(), static_cast<std::size_t>(columns)) << frame;
            // Two spaces part the counters from the path. The counters hold only single spaces, as
            // in "3/3 files, 5.0 KiB/5.0 KiB", so the first pair marks where the path begins.
            const std::size_t counts = frame.find("  ");
            if (counts == std::string::npos) continue;
            const std::string shown = frame.substr(counts + 2);
            const std::size_t cut = shown.find("...");
            if (cut == std::string::npos) continue;
            // Cut in its middle: the folder's start and the file's end stay, the end the larger part.
            named = true;
            const std::string head = shown.substr(0, cut);
            const std::string tail = shown.substr(cut + 3);
            EXPECT_FALSE(head.empty()) << shown;
            EXPECT_TRUE(path.starts_with(head)) << shown;
            EXPECT_TRUE(path.ends_with(tail)) << shown;
            EXPECT_GE(tail.size(), head.size()) << shown;
            // Counters of 26 characters and two spaces leave 79 - 28 = 51 for the path at 80
            // columns, so after the dots the end gets at least 24 and holds "for grass.DDS". At 40
            // columns only 11 are left, too few for it.
            if (columns == 80) {
                EXPECT_TRUE(tail.ends_with("for grass.DDS")) << shown;
            }
        }
        // The checks on the cut path run only for frames that have one; without this line a tool
        // that never showed a path would pass.
        EXPECT_TRUE(named) << drawn;
        // The last frame shows both counters at their totals.
        const std::string& last =
            frames.back().find('\n') == std::string::npos ? frames.back() : frames[frames.size() - 2];
        // When "Successfully" follows the line, it makes up the final frame, and the counters
        // stand in the frame before it.
        EXPECT_TRUE(last.starts_with("3/3 files, 5.0 KiB/5.0 KiB")) << last;
        EXPECT_EQ(ReadText(dir_ / ("out" + std::to_string(columns)) / folder / (name + ".DDS")),
                  std::string(3000, 'g'));
    }
    const std::string wide = RunOnTerminal({"extract", "long.rez", "-o", "wide", "-j", "1"}, dir_, 200);
    bool whole = false;
    // At 200 columns the 76 characters of the path fit beside the counters, so at least one frame
    // must show it uncut.
    for (const std::string& frame : Frames(wide)) whole = whole || frame.find(path) != std::string::npos;
    EXPECT_TRUE(whole) << wide;
    // -q draws nothing and says nothing.
    EXPECT_EQ(RunOnTerminal({"extract", "long.rez", "-o", "quiet", "-q"}, dir_, 80), "");
}
#endif

}  // namespace
