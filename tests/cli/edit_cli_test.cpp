// add, rm, mv and mkdir run as the real tool: each command one transaction, checked through ls --json,
// cat and verify --full; refusals and failures leave the archive's files byte for byte as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "base/File.h"
#include "cli/CliFixture.h"
#include "support/ArchiveBuilder.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;
using qm::testing::Lines;
using qm::testing::ProcessOptions;
using qm::testing::ProcessResult;
using qm::testing::ReadText;
using qm::testing::Utf8Path;
using qm::testing::WriteText;

namespace {

using Strings = std::vector<std::string>;

const std::string kKatakana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // テスト
const std::string kCp932 = "\x83\x65\x83\x58\x83\x67";                 // the same in CP932

class EditCliTest : public qm::testing::CliFixture {
protected:
    EditCliTest() : CliFixture("qm-edit-") {}

    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        // Root: A.DDS, D/{B.TXT, C.WAV (volume 1)}, E (no type), Empty/.
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha data");
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "B", "TXT", "bee");
        b.AddFile(d, "C", "WAV", "sea sound", 1);
        b.AddFile(ArchiveBuilder::kRoot, "E", "", "eee");
        b.AddDir(ArchiveBuilder::kRoot, "Empty");
        ar_ = (dir_ / "std.rez").string();
        ASSERT_TRUE(b.Write(ar_));
    }

    /// Runs the tool with "@" standing for the archive.
    ProcessResult Run(const Strings& args, ProcessOptions options = {}) {
        Strings all;
        for (const std::string& a : args) all.push_back(a == "@" ? ar_ : a);
        return Cli(all, std::move(options));
    }

    /// The `ls --json` objects by path, in table order.
    std::vector<nlohmann::json> Listing(const Strings& global = {}) {
        Strings args = global;
        args.insert(args.end(), {"ls", "--json", ar_});
        const ProcessResult r = Cli(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<nlohmann::json> out;
        for (const std::string& line : Lines(r.out)) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    /// The `ls --json` object of the item at `path`; null when there is none.
    nlohmann::json Item(const std::string& path) {
        for (nlohmann::json& j : Listing())
            if (j["path"] == path) return j;
        return nullptr;
    }
    Strings Paths() {
        Strings out;
        for (const nlohmann::json& j : Listing()) out.push_back(j["path"].get<std::string>());
        return out;
    }
    std::string Cat(const std::string& item) {
        const ProcessResult r = Cli({"cat", ar_, item});
        EXPECT_EQ(r.status, 0) << item << ": " << r.err;
        return r.out;
    }
    void ExpectVerified() {
        const ProcessResult r = Cli({"verify", "--full", ar_});
        EXPECT_EQ(r.status, 0) << r.out;
    }
    /// Every file of the archive (main file and volumes, by name) with its bytes.
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("std")) out[name] = ReadText(e.path());
        }
        return out;
    }

    std::string ar_;
};

const Strings kStandard = {"A.DDS", "D", "D/B.TXT", "D/C.WAV", "E", "Empty"};

TEST_F(EditCliTest, AddPutsFilesAndFoldersInPlace) {
    fs::create_directories(dir_ / "pack" / "sub" / "deep");
    fs::create_directories(dir_ / "pack" / "none");
    WriteText(dir_ / "pack" / "top.txt", "top");
    WriteText(dir_ / "pack" / "sub" / "deep" / "x.longer", "longer");
    WriteText(dir_ / "new.tga", "new picture");
    WriteText(dir_ / "plain", "");

    // The files and the folder of one command, below a directory made for them.
    ProcessResult r = Run({"add", "@", "--to", "New/Sub", "new.tga", "pack", "plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Successfully\n");
    Strings expected = kStandard;
    expected.insert(expected.end(), {"New", "New/Sub", "New/Sub/new.tga", "New/Sub/pack", "New/Sub/pack/none",
                                     "New/Sub/pack/sub", "New/Sub/pack/sub/deep", "New/Sub/pack/sub/deep/x.longer",
                                     "New/Sub/pack/top.txt", "New/Sub/plain"});
    Strings paths = Paths();
    std::sort(paths.begin() + 6, paths.end());  // the new ones in the order the core lays them out
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(Cat("New/Sub/new.tga"), "new picture");
    EXPECT_EQ(Cat("New/Sub/pack/sub/deep/x.longer"), "longer");
    EXPECT_EQ(Cat("New/Sub/plain"), "");
    EXPECT_EQ(Cat("D/C.WAV"), "sea sound");
    nlohmann::json added = Item("New/Sub/new.tga");
    EXPECT_EQ(added["name"], "new");
    EXPECT_EQ(added["type"], "tga");
    EXPECT_EQ(added["volume"], 0);
    ExpectVerified();

    // A folder merged into the directories that are there; -v names each item that is new, -q nothing at all.
    fs::create_directories(dir_ / "again" / "pack" / "sub");
    WriteText(dir_ / "again" / "pack" / "sub" / "more.bin", "more");
    r = Run({"add", "-v", "@", "--to", "New/Sub", (dir_ / "again" / "pack").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "New/Sub/pack/sub/more.bin\n");
    WriteText(dir_ / "q.txt", "quiet");
    r = Run({"add", "-q", "@", "q.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(Cat("q.txt"), "quiet");
    ExpectVerified();
}

TEST_F(EditCliTest, RmRemovesItemsAndWhatLiesBelow) {
    const struct {
        const char* label;
        Strings args;
        std::string removed;  // -v
        Strings left;
    } cases[] = {
        {"file", {"D/B.TXT"}, "D/B.TXT\n", {"A.DDS", "D", "D/C.WAV", "E", "Empty"}},
        {"directory", {"D"}, "D\nD/B.TXT\nD/C.WAV\n", {"A.DDS", "E", "Empty"}},
        {"several", {"E", "Empty", "#1"}, "A.DDS\nE\nEmpty\n", {"D", "D/B.TXT", "D/C.WAV"}},
        {"pattern", {"D/*.WAV"}, "D/C.WAV\n", {"A.DDS", "D", "D/B.TXT", "E", "Empty"}},
        {"pattern_and_below", {"**", "D/B.TXT"}, "A.DDS\nD\nD/B.TXT\nD/C.WAV\nE\nEmpty\n", {}},
        {"ignore_case", {"-i", "d/b.txt", "a.*"}, "A.DDS\nD/B.TXT\n", {"D", "D/C.WAV", "E", "Empty"}},
    };
    const std::map<std::string, std::string> original = Files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& [name, bytes] : original) WriteText(dir_ / name, bytes);
        Strings args = {"rm", "-v", "@"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.removed);
        EXPECT_EQ(r.err, "Successfully\n");
        EXPECT_EQ(Paths(), c.left);
        ExpectVerified();
    }
    for (const auto& [name, bytes] : original) WriteText(dir_ / name, bytes);
    EXPECT_EQ(Cat("D/C.WAV"), "sea sound");

    // An ITEM that names nothing fails the whole command: nothing of it is removed.
    const struct {
        Strings args;
        std::string err;
    } refused[] = {
        {{"A.DDS", "nope"}, "No such item: nope\n"},
        {{"A.DDS", "Z*"}, "Nothing matches: Z*\n"},
        {{"-i", "a.dds", "nope"}, "Nothing matches: nope\n"},
        {{"a.dds"}, "No such item: a.dds\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.err);
        Strings args = {"rm", "@"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Files(), original);
    }
    const ProcessResult root = Run({"rm", "@", "/"});
    EXPECT_EQ(root.status, 1);
    EXPECT_NE(root.err, "");
    EXPECT_EQ(Files(), original);
}

TEST_F(EditCliTest, MvRenamesAndMovesIntoDirectories) {
    const struct {
        const char* item;
        const char* newPath;
        const char* landed;
        const char* data;
    } moves[] = {
        {"A.DDS", "Alpha.TGA", "Alpha.TGA", "alpha data"},  // a rename: name and type text
        {"E", "D", "D/E", "eee"},                           // onto a directory: into it
        {"D/B.TXT", "Empty/Bee", "Empty/Bee", "bee"},       // elsewhere, under a new caption
        {"D/C.WAV", "/", "C.WAV", "sea sound"},             // into the root, still on its volume
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.item);
        const ProcessResult r = Run({"mv", "@", m.item, m.newPath});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "Successfully\n");
        EXPECT_EQ(Cat(m.landed), m.data);
    }
    Strings paths = Paths();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (Strings{"Alpha.TGA", "C.WAV", "D", "D/E", "Empty", "Empty/Bee"}));
    nlohmann::json renamed = Item("Alpha.TGA"), bee = Item("Empty/Bee"), wav = Item("C.WAV");
    EXPECT_EQ(renamed["name"], "Alpha");
    EXPECT_EQ(renamed["type"], "TGA");
    EXPECT_EQ(bee["type"], "");
    EXPECT_EQ(wav["volume"], 1);
    ExpectVerified();

    // A whole directory moves with what lies below it.
    ASSERT_EQ(Run({"mv", "@", "Empty", "D/Full"}).status, 0);
    EXPECT_EQ(Cat("D/Full/Bee"), "bee");

    const std::map<std::string, std::string> before = Files();
    const ProcessResult missing = Run({"mv", "@", "nope", "x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "No such item: nope\n");
    const ProcessResult intoItself = Run({"mv", "@", "D", "D/Full"});
    EXPECT_EQ(intoItself.status, 1);
    EXPECT_NE(intoItself.err, "");
    EXPECT_EQ(Files(), before);
}

TEST_F(EditCliTest, MkdirMakesMissingParentsInOneCommand) {
    ProcessResult r = Run({"mkdir", "@", "X/Y/Z", "Q", "D/Sub"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Successfully\n");
    Strings paths = Paths();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (Strings{"A.DDS", "D", "D/B.TXT", "D/C.WAV", "D/Sub", "E", "Empty", "Q", "X", "X/Y", "X/Y/Z"}));
    nlohmann::json made = Item("X/Y/Z");
    EXPECT_EQ(made["kind"], "directory");
    EXPECT_EQ(made["dirSize"], 0);
    ExpectVerified();

    // What is there already is nothing to do.
    const std::map<std::string, std::string> before = Files();
    r = Run({"mkdir", "@", "X/Y", "/Empty/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(), before);
}

// Captions that would be there twice, and paths through files: refused with the rule, nothing written.
TEST_F(EditCliTest, CollisionsAreRefusedAndNothingIsWritten) {
    WriteText(dir_ / "A.DDS", "another");
    WriteText(dir_ / "fresh.txt", "fresh");
    const std::map<std::string, std::string> before = Files();
    const struct {
        const char* label;
        Strings args;
    } cases[] = {
        {"add_existing_caption", {"add", "@", "fresh.txt", "A.DDS"}},
        {"add_into_a_file", {"add", "@", "--to", "A.DDS", "fresh.txt"}},
        {"add_twice_in_one_command", {"add", "@", "fresh.txt", "fresh.txt"}},
        {"mv_onto_a_file", {"mv", "@", "D/B.TXT", "A.DDS"}},
        {"mv_onto_its_own_caption", {"mv", "@", "D/B.TXT", "D/C.WAV"}},
        {"mkdir_over_a_file", {"mkdir", "@", "Q", "E"}},
        {"mkdir_below_a_file", {"mkdir", "@", "A.DDS/x"}},
        {"missing_source", {"add", "@", "fresh.txt", "absent.txt"}},
        {"the_archive_itself", {"add", "@", "@"}},
        {"its_volume", {"add", "@", (dir_ / "std_1.rez").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.err.find("Successfully"), std::string::npos) << r.err;
        EXPECT_EQ(Files(), before);
    }
    EXPECT_EQ(Paths(), kStandard);
}

// A walk that met damage or a bad item type: every edit is refused, after the walk's own message.
TEST_F(EditCliTest, DamagedArchivesRefuseEveryEdit) {
    ArchiveBuilder bad;
    bad.AddFile(ArchiveBuilder::kRoot, "first", "TXT", "1");
    bad.AddBadKind(ArchiveBuilder::kRoot, 7);
    bad.AddFile(ArchiveBuilder::kRoot, "lost", "TXT", "2");
    ASSERT_TRUE(bad.Write(dir_ / "std.rez"));
    ArchiveBuilder cycle;
    const auto loop = cycle.AddDir(ArchiveBuilder::kRoot, "loop");
    cycle.AddFile(loop, "x", "TXT", "x");
    cycle.PointDirAt(loop, ArchiveBuilder::kRoot);
    ASSERT_TRUE(cycle.Write(dir_ / "stdcycle.rez"));
    WriteText(dir_ / "new.txt", "new");
    const std::map<std::string, std::string> before = Files();
    const Strings walkMessage = {"Bad item type", "Damaged file table"};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string archive = k == 0 ? "@" : (dir_ / "stdcycle.rez").string();
        for (const Strings& args : {Strings{"add", archive, "new.txt"}, Strings{"rm", archive, "#1"},
                                    Strings{"mv", archive, "#1", "renamed"}, Strings{"mkdir", archive, "fresh"}}) {
            SCOPED_TRACE(args[0] + " " + walkMessage[k]);
            const ProcessResult r = Run(args);
            EXPECT_EQ(r.status, 1);
            const Strings lines = Lines(r.err);
            ASSERT_EQ(lines.size(), 3u) << r.err;
            EXPECT_EQ(lines[0], walkMessage[k]);
            EXPECT_EQ(lines[1], "Failed to edit " +
                                    qm::StoredArchivePath(archive == "@" ? ar_ : archive, qm::kPlatformSeparator));
            EXPECT_NE(lines[2].find("cannot be edited"), std::string::npos) << lines[2];
            EXPECT_EQ(Files(), before);
        }
    }
}

TEST_F(EditCliTest, TypeAndVolumeChooseWhatAddedFilesGet) {
    WriteText(dir_ / "shot.png", "png bytes");
    WriteText(dir_ / "notes", "notes");
    ProcessResult r = Run({"add", "@", "--type", "DTX", "--volume", "3", "shot.png", "notes"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json shot = Item("shot.DTX"), notes = Item("notes.DTX");
    EXPECT_EQ(shot["name"], "shot");
    EXPECT_EQ(shot["volume"], 3);
    EXPECT_EQ(notes["name"], "notes");
    EXPECT_EQ(notes["volume"], 3);
    EXPECT_EQ(fs::file_size(dir_ / "std_3.rez"), 14u);  // a volume file made for the data
    EXPECT_EQ(Cat("shot.DTX"), "png bytes");
    EXPECT_EQ(Cat("notes.DTX"), "notes");

    // An existing volume grows; an empty --type leaves the type text empty.
    r = Run({"add", "@", "--to", "D", "--volume", "1", "--type", "", "shot.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json untyped = Item("D/shot");
    EXPECT_EQ(untyped["type"], "");
    EXPECT_EQ(untyped["volume"], 1);
    EXPECT_EQ(Cat("D/shot"), "png bytes");
    EXPECT_EQ(Cat("D/C.WAV"), "sea sound");
    ExpectVerified();
}

// --encoding chooses the bytes new names are stored in; without it an archive of ASCII names gets them in
// Windows-1252, and one whose names are UTF-8 gets UTF-8.
TEST_F(EditCliTest, EncodingChoosesHowNewNamesAreStored) {
    WriteText(Utf8Path(dir_.string() + "/" + kKatakana + ".txt"), "kana");
    WriteText(Utf8Path(dir_.string() + "/Caf\xC3\xA9.txt"), "cafe");
    const std::string kana = kKatakana + ".txt";
    ProcessResult r = Run({"--encoding", "CP932", "add", "@", kana});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"--encoding", "CP932", "mkdir", "@", kKatakana});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"add", "@", "Caf\xC3\xA9.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"--encoding", "CP932", "mv", "@", "E", kKatakana + "/E"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Read back as CP932 the new names are the katakana; as UTF-8 (bytes that are not UTF-8 shown as
    // U+FFFD) they are not UTF-8, and the Windows-1252 é is a byte of its own.
    Strings cp932;
    for (const nlohmann::json& j : Listing({"--encoding", "CP932"})) cp932.push_back(j["path"].get<std::string>());
    EXPECT_NE(std::find(cp932.begin(), cp932.end(), kana), cp932.end());
    EXPECT_NE(std::find(cp932.begin(), cp932.end(), kKatakana + "/E"), cp932.end());
    Strings utf8;
    for (const nlohmann::json& j : Listing({"--encoding", "UTF-8"})) utf8.push_back(j["name"].get<std::string>());
    EXPECT_EQ(std::find(utf8.begin(), utf8.end(), kKatakana), utf8.end());
    EXPECT_NE(std::find(utf8.begin(), utf8.end(), "Caf\xEF\xBF\xBD"), utf8.end());
    EXPECT_EQ(Cat("Caf\xC3\xA9.txt"), "cafe");
    ExpectVerified();

    // An archive whose names are UTF-8 already takes new names as UTF-8.
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "\xE2\x82\xAC", "TXT", "euro");
    ASSERT_TRUE(b.Write(dir_ / "std.rez"));
    r = Run({"add", "@", kana});
    ASSERT_EQ(r.status, 0) << r.err;
    utf8.clear();
    for (const nlohmann::json& j : Listing({"--encoding", "UTF-8"})) utf8.push_back(j["path"].get<std::string>());
    EXPECT_EQ(utf8, (Strings{"\xE2\x82\xAC.TXT", kana}));
    // A name the chosen encoding cannot hold is refused.
    const std::map<std::string, std::string> before = Files();
    r = Run({"--encoding", "CP932", "mkdir", "@", "\xE2\x82\xAC\xC3\xA9\xC8\xA7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(Files(), before);
}

TEST_F(EditCliTest, UsageErrorsExitTwoAndTouchNothing) {
    WriteText(dir_ / "x.txt", "x");
    const std::map<std::string, std::string> before = Files();
    const std::vector<Strings> cases = {
        {"add", "@"},
        {"add", "@", "--to"},
        {"add", "@", "--volume", "-1", "x.txt"},
        {"add", "@", "--volume", "many", "x.txt"},
        {"add", "-q", "-v", "@", "x.txt"},
        {"add", "@", "x.txt", "--flat"},
        {"rm", "@"},
        {"rm", "-q", "-v", "@", "A.DDS"},
        {"mv", "@", "A.DDS"},
        {"mv", "@", "A.DDS", "B.DDS", "C.DDS"},
        {"mkdir", "@"},
        {"mkdir", "-v", "@", "X"},
        {"--encoding", "NO-SUCH-ENCODING", "mkdir", "@", "X"},
    };
    for (const Strings& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
        EXPECT_EQ(Files(), before);
    }
}

// Closed standard descriptors: no message or -v line reaches the archive's files, which the edit opens after
// them; standard output that cannot be written fails the command after the commit, saying so once.
TEST_F(EditCliTest, ClosedOrFullStandardStreamsLeaveTheEditWhole) {
    WriteText(dir_ / "one.txt", "one");
    WriteText(dir_ / "two.txt", "two");
    for (const auto& [file, closed] : {std::pair{"one.txt", std::vector<int>{1}}, {"two.txt", {0, 1, 2}}}) {
        SCOPED_TRACE(file);
        ProcessOptions options;
        options.closed = closed;
        const ProcessResult r = Run({"add", "-v", "@", "--to", "New", file}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Cat(std::string("New/") + file), file == std::string("one.txt") ? "one" : "two");
        ExpectVerified();
    }
    if (!fs::exists("/dev/full")) return;
    ProcessOptions full;
    full.stdoutPath = "/dev/full";
    const ProcessResult r = Run({"rm", "-v", "@", "New"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write to standard output\n  No space left on device\n");
    EXPECT_EQ(Paths(), kStandard);
    ExpectVerified();
}

// Another writer holds the lock: the edit waits its bounded time, fails saying why, and writes nothing.
TEST_F(EditCliTest, AnotherWritersLockFailsTheEdit) {
    WriteText(dir_ / "x.txt", "x");
    const std::map<std::string, std::string> before = Files();
    qm::File holder;
    ASSERT_TRUE(holder.Open(ar_, qm::File::Mode::ReadWrite));
    ASSERT_TRUE(holder.LockExclusive(0));
    ProcessOptions shortWait;
    shortWait.environment = {{"QM_LOCK_WAIT_MS", "50"}};
    const ProcessResult r = Run({"add", "@", "x.txt"}, shortWait);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Another program is writing to it"), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before);
}

TEST_F(EditCliTest, PosixLinksAndSpecialFilesAreLeftOut) {
#if defined(_WIN32)
    GTEST_SKIP() << "links need rights Windows does not give every user";
#else
    fs::create_directories(dir_ / "pack");
    WriteText(dir_ / "pack" / "real.txt", "real");
    ASSERT_TRUE(qm::testing::TryMakeLink("real.txt", dir_ / "pack" / "link.txt"));
    const ProcessResult r = Run({"add", "@", "pack"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Left out (a link or a special file): "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("link.txt"), std::string::npos) << r.err;
    EXPECT_EQ(Cat("pack/real.txt"), "real");
    const Strings paths = Paths();
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "pack/link.txt"), paths.end());
#endif
}

// A folder that holds the archive: its main file and volumes are left out, never packed into themselves.
TEST_F(EditCliTest, AFolderHoldingTheArchiveLeavesItsFilesOut) {
    fs::create_directories(dir_ / "pack");
    WriteText(dir_ / "pack" / "real.txt", "real");
    fs::rename(dir_ / "std.rez", dir_ / "pack" / "std.rez");
    fs::rename(dir_ / "std_1.rez", dir_ / "pack" / "std_1.rez");
    ar_ = (dir_ / "pack" / "std.rez").string();
    const ProcessResult r = Run({"add", "@", (dir_ / "pack").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cat("pack/real.txt"), "real");
    const Strings paths = Paths();
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.find(".rez") != std::string::npos; }),
              0);
    EXPECT_EQ(Run({"verify", "--full", "@"}).status, 0);
}

// Past the file-size limit: a reported failure, and what was appended is cut off again.
TEST_F(EditCliTest, PosixAddPastTheFileSizeLimitLeavesTheArchiveAsItWas) {
#if defined(_WIN32)
    GTEST_SKIP() << "RLIMIT_FSIZE is POSIX only";
#else
    WriteText(dir_ / "big", std::string(40000, 'b'));
    WriteText(dir_ / "small", "small");
    const std::map<std::string, std::string> before = Files();
    ProcessOptions limited;
    limited.fileSizeLimit = fs::file_size(ar_) + 1000;
    for (const Strings& extra : {Strings{}, Strings{"--volume", "1"}}) {
        Strings args = {"add", "@", "small", "big"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProcessResult r = Run(args, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(Files(), before);
    }
#endif
}

// SIGTERM at some moment of a large add: it ended before the commit (nothing written), stopped inside it
// ("Cancelled", what was appended cut off again) or finished; never anything between.
TEST_F(EditCliTest, PosixTerminationStopsAnAddCleanly) {
#if defined(_WIN32)
    GTEST_SKIP() << "a console interrupt cannot be sent to a child without a console";
#else
    constexpr int kFiles = 3000;
    fs::create_directories(dir_ / "many");
    const std::string chunk(2048, 'm');
    for (int i = 0; i < kFiles; ++i) WriteText(dir_ / "many" / ("f" + std::to_string(i)), chunk);
    const std::map<std::string, std::string> before = Files();
    int cancelled = 0;
    for (int delay : {5, 20, 40, 80, 160, 320}) {
        SCOPED_TRACE(delay);
        for (const auto& [name, bytes] : before) WriteText(dir_ / name, bytes);
        ProcessOptions options;
        options.terminateAfterMs = delay;
        const ProcessResult r = Run({"add", "@", "many"}, options);
        if (r.status == 0) {
            EXPECT_EQ(Paths().size(), kStandard.size() + 1 + kFiles);
            ExpectVerified();
            continue;
        }
        if (r.status == 1) {
            EXPECT_EQ(r.err, "Cancelled\n");
            ++cancelled;
        } else {
            EXPECT_EQ(r.status, 128 + 15) << r.err;
        }
        EXPECT_EQ(Files(), before);
    }
    RecordProperty("cancelled", cancelled);
#endif
}

}  // namespace
