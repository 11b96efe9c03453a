/*
 * Checks that archive entries land on disk as the right files, and that bad names, short volumes
 * and cancelled dialogs leave the disk as expected. The fixture tests share one path: an
 * ArchiveBuilder describes the entries, Load turns them into the table, an extraction call runs on
 * app and s, and then Tree, ReadText and the fake's log are compared with expected lines. Damage
 * to an entry has to be made on the builder before Load, while damage to a volume file comes after
 * it. The user's part is scripted by setting the fake's selection, rows and folder answers before
 * the call. Name rules, separators and texts are tested without a fixture.
 */
#include "operations/Extract.h"

#include <sys/stat.h>

#include <map>
#include <optional>

#include "base/Texts.h"
#include "operations/DataCopy.h"
#include "tests/operations/OpsFixture.h"

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// One file item in the root of an archive, extracted with ExtractItem.
struct ItemCase {
    const char* label;
    std::string name;
    std::string type;
    std::string data;
    // Position and size are set only to describe an unusual entry, such as a size larger than the
    // data. Cases with ordinary data leave both empty and still expect exactly that data back.
    std::optional<std::int32_t> dataPos;
    std::optional<std::int32_t> dataSize;
    std::int32_t volume = 0;
    bool removeVolume = false;
    bool ok = true;
    Lines written;  // what lands in the output folder
    std::string content;
    // Shows how far the extraction got: no line when it stops before the text is shown, one line
    // when it stops during the copy, and a closing "status|" after success.
    Lines status;
};

class ExtractItemCases : public OpsTest, public ::testing::WithParamInterface<ItemCase> {};

// Item 1 is the single entry, as item indices start at 1. The last check counts paths: the 2
// stands for the archive and output folders themselves, so a file that escaped to a place beside
// them would make the sum differ.
TEST_P(ExtractItemCases, WritesOrRefuses) {
    const ItemCase& c = GetParam();
    ArchiveBuilder b;
    auto e = b.AddFile(0, c.name, c.type, c.data, c.volume);
    b.At(e).dataPos = c.dataPos;
    b.At(e).dataSize = c.dataSize;
    Load(b);
    // The removal has to follow Load, so that the table still names a volume whose file is gone
    // when the extraction asks for it.
    if (c.removeVolume) fs::remove(app.reader.VolumePath(c.volume));

    std::string folder = OutFolder();
    EXPECT_EQ(ExtractItem(app, s, 1, folder), c.ok);
    EXPECT_EQ(Tree(out), c.written);
    if (c.written.size() == 1) {
        // Expected names are UTF-8. The entry name "caf\xE9" is Windows-1252 and lands as
        // "caf\xC3\xA9.TXT", while the status text keeps the single byte \xE9.
        EXPECT_EQ(ReadText(out / Utf8Path(c.written[0])), c.content);
    }
    EXPECT_EQ(fake.Lines("status|"), c.status);
    EXPECT_TRUE(fake.Messages().empty());
    // Nothing beside the archive and the output folder.
    EXPECT_EQ(Tree(root).size(), Tree(arc).size() + Tree(out).size() + 2);
}

// The explicit length of 11 keeps the zero byte and the text behind it; without it the string
// would end after "ab". The extraction stops at the zero as well, so the path parts behind it have
// no effect and "ab.TXT" is written.
const std::string kZeroInName("ab\0/../../x", 11);
// Still fits a signed 32-bit field, whose largest value is 2147483647, yet lies far past the end
// of the small test volumes. Two such values added together in 32 bits would overflow.
constexpr std::int32_t k2GB = 2'000'000'000;

// Several rows differ in one detail only. Position 0 with size 0 counts as an empty entry: it
// succeeds, writes nothing and shows no status, even though its name "a/b" would be refused
// otherwise. Size 0 at position 200 creates an empty file instead. "VolumeOneByteShort" asks for 4
// bytes where 3 are stored, the smallest possible overrun. An empty type gives the file no dot,
// but its status text still reads "Pack.". The labels become test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Extract, ExtractItemCases,
    ::testing::Values(
        ItemCase{"Plain",
                 "Pack",
                 "DDS",
                 "abc",
                 {},
                 {},
                 0,
                 false,
                 true,
                 {"Pack.DDS"},
                 "abc",
                 {"status|Extracting \"Pack.DDS\" ...", "status|"}},
        ItemCase{"OtherVolume",
                 "Pack",
                 "DDS",
                 "volume two",
                 {},
                 {},
                 2,
                 false,
                 true,
                 {"Pack.DDS"},
                 "volume two",
                 {"status|Extracting \"Pack.DDS\" ...", "status|"}},
        ItemCase{"EmptyTypeIsTheBareName",
                 "Pack",
                 "",
                 "x",
                 {},
                 {},
                 0,
                 false,
                 true,
                 {"Pack"},
                 "x",
                 {"status|Extracting \"Pack.\" ...", "status|"}},
        ItemCase{"EmptyEntryWritesNothing", "a/b", "", "", 0, 0, 0, false, true, {}, "", {}},
        ItemCase{"SizeZeroAtPositionWritesEmptyFile",
                 "E",
                 "TXT",
                 "",
                 200,
                 0,
                 0,
                 false,
                 true,
                 {"E.TXT"},
                 "",
                 {"status|Extracting \"E.TXT\" ...", "status|"}},
        ItemCase{"SlashInName", "../evil", "TXT", "x", {}, {}, 0, false, false, {}, "", {}},
        ItemCase{"BackslashInName", "..\\evil", "TXT", "x", {}, {}, 0, false, false, {}, "", {}},
        ItemCase{"SlashInType", "a", "A/B", "x", {}, {}, 0, false, false, {}, "", {}},
        ItemCase{"DotNameEmptyTypeIsParent", ".", "", "x", {}, {}, 0, false, false, {}, "", {}},
        ItemCase{"EmptyNameEmptyTypeIsFolder", "", "", "x", {}, {}, 0, false, false, {}, "", {}},
        ItemCase{"ZeroByteEndsName",
                 kZeroInName,
                 "TXT",
                 "z",
                 {},
                 {},
                 0,
                 false,
                 true,
                 {"ab.TXT"},
                 "z",
                 {"status|Extracting \"ab.TXT\" ...", "status|"}},
        ItemCase{"Windows1252Name",
                 "caf\xE9",
                 "TXT",
                 "c",
                 {},
                 {},
                 0,
                 false,
                 true,
                 {"caf\xC3\xA9.TXT"},
                 "c",
                 {"status|Extracting \"caf\xE9.TXT\" ...", "status|"}},
        ItemCase{"VolumeOneByteShort",
                 "S",
                 "BIN",
                 "abc",
                 {},
                 4,
                 1,
                 false,
                 false,
                 {},
                 "",
                 {"status|Extracting \"S.BIN\" ..."}},
        ItemCase{"HugeSizeOnTinyVolume",
                 "H",
                 "BIN",
                 "abc",
                 {},
                 k2GB,
                 1,
                 false,
                 false,
                 {},
                 "",
                 {"status|Extracting \"H.BIN\" ..."}},
        ItemCase{"PositionPastEnd",
                 "P",
                 "BIN",
                 "abc",
                 k2GB,
                 1,
                 1,
                 false,
                 false,
                 {},
                 "",
                 {"status|Extracting \"P.BIN\" ..."}},
        ItemCase{
            "NegativeSize", "N", "BIN", "abc", {}, -5, 1, false, false, {}, "", {"status|Extracting \"N.BIN\" ..."}},
        ItemCase{
            "NegativePosition", "N", "BIN", "abc", -1, 3, 1, false, false, {}, "", {"status|Extracting \"N.BIN\" ..."}},
        ItemCase{"MissingVolume", "M", "BIN", "abc", {}, {}, 3, true, false, {}, "", {}}),
    [](const ::testing::TestParamInfo<ItemCase>& p) { return std::string(p.param.label); });

// The folder goes in by reference and comes back with a separator at its end. The second call
// receives that changed text and must not add another one.
TEST_F(OpsTest, ExtractItemAppendsSeparatorOnce) {
    ArchiveBuilder b;
    b.AddFile(0, "A", "TXT", "a");
    b.AddFile(0, "B", "TXT", "b");
    Load(b);
    std::string folder = OutFolder();
    ASSERT_TRUE(ExtractItem(app, s, 1, folder));
    EXPECT_EQ(folder, OutFolder() + kFolderSeparator);  // the caller's text keeps the change
    ASSERT_TRUE(ExtractItem(app, s, 2, folder));
    EXPECT_EQ(folder, OutFolder() + kFolderSeparator);
    EXPECT_EQ(Tree(out), (Lines{"A.TXT", "B.TXT"}));
}

// Only the separator passed in counts as an ending. With '\\', "C:/Out" is extended although it
// holds slashes, and with '/', "dir\\" gets a slash because the backslash is then an ordinary
// character of the name.
TEST(Extract, AppendSeparatorFollowsThePlatformRule) {
    struct Case {
        std::string folder;
        char separator;
        std::string expected;
    } cases[] = {
        {"/tmp/out", '/', "/tmp/out/"}, {"/tmp/out/", '/', "/tmp/out/"}, {"/", '/', "/"},
        {"C:\\", '\\', "C:\\"},         {"C:\\Out", '\\', "C:\\Out\\"},  {"C:/Out", '\\', "C:/Out\\"},
        {"dir\\", '/', "dir\\/"},
    };
    // Each case is taken by value because AppendSeparator changes the string in place.
    for (auto c : cases) {
        AppendSeparator(c.folder, c.separator);
        EXPECT_EQ(c.folder, c.expected);
    }
}

// Under '/' a component is refused when it is empty, ".", "..", or holds a slash or a zero byte.
// Under '\\' the refusals also cover trailing dots and blanks, colons, backslashes, wildcards,
// control characters and device names with or without an extension. The near misses matter as
// much: "CONSOLE", "COM10" and "COM\xC2\xB4", which ends in an accent and not in a superscript
// digit, stay allowed.
TEST(Extract, SafeComponentUnderBothRules) {
    struct Case {
        std::string component;
        bool posix;
        bool windows;
    } cases[] = {
        {"Pack.DDS", true, true},
        {"Pack.", true, false},
        {"Pack ", true, false},
        {"Pack. .", true, false},
        {".DDS", true, true},
        {" Pack", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"...", true, false},
        {". .", true, false},
        {"a/b", false, false},
        {"a\\b", true, false},
        {"C:x", true, false},
        {"a:stream", true, false},
        {"NUL", true, false},
        {"nul.txt", true, false},
        {"COM1.DDS", true, false},
        {"lpt9", true, false},
        {"CONSOLE", true, true},
        {"COM10", true, true},
        {"COM\xC2\xB9", true, false},  // superscript digits name the same ports
        {"lpt\xC2\xB3.txt", true, false},
        {"COM\xC2\xB4", true, true},
        {std::string("a\0b", 3), false, false},
        {"a|b", true, false},
        {"what?", true, false},
        {"<a>", true, false},
        {"say\"", true, false},
        {"star*", true, false},
        {"tab\tname", true, false},
    };
    for (const auto& c : cases) {
        // The rule follows the separator argument and not the running platform, so both columns
        // are checked everywhere.
        EXPECT_EQ(IsSafeComponent(c.component, '/'), c.posix) << c.component;
        EXPECT_EQ(IsSafeComponent(c.component, '\\'), c.windows) << c.component;
    }
}

// Names that Windows would read as a device, a drive, a stream, or change by dropping trailing dots or
// blanks are never written there; the others beside them are.
TEST_F(OpsTest, WindowsDeviceDriveStreamAndTrimmedNamesAreNeverWritten) {
    if (kFolderSeparator != '\\') GTEST_SKIP() << "Windows only";
    ArchiveBuilder b;
    // "ok" has to stay last: the loop expects success for the final index alone.
    const std::pair<const char*, const char*> names[] = {
        {"CON", "TXT"}, {"nul", ""},    {"COM1", "DDS"}, {"C:evil", "TXT"}, {"data", "BIN:stream"},
        {"dots.", ""},  {"blank ", ""}, {"..", "."},     {"ok", "TXT"},
    };
    for (const auto& [name, type] : names) b.AddFile(0, name, type, "x");
    Load(b);
    const auto count = static_cast<std::int32_t>(std::size(names));
    for (std::int32_t i = 1; i <= count; ++i) {
        SCOPED_TRACE(names[i - 1].first);
        // A fresh text for each item, since ExtractItem may change the one it is given.
        std::string folder = OutFolder();
        EXPECT_EQ(ExtractItem(app, s, i, folder), i == count);
    }
    EXPECT_EQ(Tree(out), (Lines{"ok.TXT"}));
    EXPECT_EQ(Tree(root).size(), Tree(arc).size() + Tree(out).size() + 2);  // nothing beside them
}

// The dot is part of the text whatever the type, so an empty type shows "Pack." although the file
// itself is called "Pack".
TEST(Extract, Texts) {
    EXPECT_EQ(ExtractingText("Pack", "DDS"), "Extracting \"Pack.DDS\" ...");
    EXPECT_EQ(ExtractingText("Pack", ""), "Extracting \"Pack.\" ...");
    EXPECT_EQ(ItemFailedText("A"), "Failed to extract A item");
    EXPECT_EQ(DirectoryFailedText(".."), "Failed to extract .. directory");
}

TEST_F(OpsTest, ExistingFileReplacedAndLinkNeverFollowed) {
    ArchiveBuilder b;
    b.AddFile(0, "A", "TXT", "new a");
    b.AddFile(0, "L", "TXT", "new l");
    Load(b);
    // The old text is longer than the new one, so overwriting in place without cutting the file
    // would leave a tail that the comparison catches.
    WriteText(out / "A.TXT", "old content that is longer");
    std::string folder = OutFolder();
    ASSERT_TRUE(ExtractItem(app, s, 1, folder));
    EXPECT_EQ(ReadText(out / "A.TXT"), "new a");
    EXPECT_EQ(Tree(out), (Lines{"A.TXT"}));  // no temporary name left

    const fs::path outside = root / "outside.txt";
    WriteText(outside, "keep me");
    // Creating a link can be impossible on some systems. The skip comes late, so the replacement
    // checks above have already run.
    if (!TryMakeLink(outside, out / "L.TXT")) GTEST_SKIP() << "no symbolic links here";
    ASSERT_TRUE(ExtractItem(app, s, 2, folder));
    // The link itself must be replaced by a regular file. Writing through it would put "new l"
    // into the file outside the output folder.
    EXPECT_FALSE(fs::is_symlink(out / "L.TXT"));
    EXPECT_EQ(ReadText(out / "L.TXT"), "new l");
    EXPECT_EQ(ReadText(outside), "keep me");
}

// The entry claims 100 bytes where its volume stores 3. The old file must survive, so a copy that
// fails may not have truncated or removed it beforehand.
TEST_F(OpsTest, ShortVolumeLeavesExistingFileAlone) {
    ArchiveBuilder b;
    auto e = b.AddFile(0, "A", "TXT", "abc", 1);
    b.At(e).dataSize = 100;
    Load(b);
    WriteText(out / "A.TXT", "old");
    std::string folder = OutFolder();
    EXPECT_FALSE(ExtractItem(app, s, 1, folder));
    EXPECT_EQ(ReadText(out / "A.TXT"), "old");
}

TEST_F(OpsTest, NotAFileOrNoSuchItem) {
    ArchiveBuilder b;
    b.AddDir(0, "D");
    Load(b);
    std::string folder = OutFolder();
    // The only item is a directory at index 1; 0, 2 and -1 lie outside the table. All four return
    // false without a dialog, a status or a message.
    for (std::int32_t i : {1, 0, 2, -1}) EXPECT_FALSE(ExtractItem(app, s, i, folder)) << i;
    EXPECT_TRUE(fake.log.empty());
    EXPECT_TRUE(Tree(out).empty());
}

// A, D{B, S{C}, Empty{}}, E: the archive that the directory cases share.
class DirectoryTest : public OpsTest {
protected:
    // The tweak runs after all entries are added and before Load, so it can change any of them and
    // the indices it uses are final. An empty function leaves the archive as it is.
    void Build(
        const std::function<void(ArchiveBuilder&, ArchiveBuilder::DirId d, ArchiveBuilder::DirId sub)>& tweak = {}) {
        ArchiveBuilder b;
        b.AddFile(0, "A", "DDS", "aaa");
        auto d = b.AddDir(0, "D");
        b.AddFile(d, "B", "TXT", "bb", 1);
        auto sub = b.AddDir(d, "S");
        b.AddFile(sub, "C", "", "c");
        b.AddDir(d, "Empty");
        b.AddFile(0, "E", "PNG", "eeee", 2);
        if (tweak) tweak(b, d, sub);
        Load(b);
    }
    // Item indices: 1 A, 2 D, 3 B, 4 S, 5 C, 6 Empty, 7 E; nodes: 0 ROOT, 1 D, 2 S, 3 Empty.
    void RunOnNode(NodeId node) {
        // Takes a node number of the tree, not an item index: node 2 is S, while item 2 is D. One
        // folder answer is queued for the one dialog that the operation opens.
        fake.selected = node;
        fake.folderAnswers.push_back(OutFolder());
        ExtractSelectedDirectory(app, s);
    }
};

TEST_F(DirectoryTest, RootGoesStraightIntoTheFolder) {
    Build();
    RunOnNode(0);
    // Tree lists paths in sorted order, so "D/Empty/" stands before "D/S/" although S comes first
    // in the archive. No folder is made for the root node itself, but the empty directory is
    // created.
    EXPECT_EQ(Tree(out), (Lines{"A.DDS", "D/", "D/B.TXT", "D/Empty/", "D/S/", "D/S/C", "E.PNG"}));
    EXPECT_EQ(ReadText(out / "D" / "S" / "C"), "c");
    EXPECT_EQ(ReadText(out / "E.PNG"), "eeee");
    // Depth first in archive order, each file's status cleared after it.
    EXPECT_EQ(fake.log, (Lines{"folder|Save to", "status|Extracting \"A.DDS\" ...", "status|",
                               "status|Extracting \"B.TXT\" ...", "status|", "status|Extracting \"C.\" ...", "status|",
                               "status|Extracting \"E.PNG\" ...", "status|", "message|Message|64|Successfully"}));
}

TEST_F(DirectoryTest, SubdirectoryGetsItsOwnFolder) {
    Build();
    RunOnNode(1);
    EXPECT_EQ(Tree(out), (Lines{"D/", "D/B.TXT", "D/Empty/", "D/S/", "D/S/C"}));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Message|64|Successfully"}));
}

// These calls take item indices: 4 is S and 1 is the file A. The path text must be the same after
// the call, whether it succeeds or fails, because names added on the way down would otherwise end
// up in the caller's next path.
TEST_F(DirectoryTest, ExtractDirectoryKeepsFolderTexts) {
    Build();
    std::string folder = OutFolder() + kFolderSeparator;
    ASSERT_TRUE(ExtractDirectory(app, s, 4, folder));
    EXPECT_EQ(folder, OutFolder() + kFolderSeparator);
    EXPECT_EQ(Tree(out), (Lines{"S/", "S/C"}));
    std::string path = (out / "x").string();
    EXPECT_FALSE(ExtractDirectoryTree(app, s, 1, path));  // a file is not a directory
    EXPECT_EQ(path, (out / "x").string());
}

// A failure is reported once per level on the way up, and the directory the user selected gets
// only the closing message without a name. From D, that means C, then S, then the plain text.
// Files written before the failure stay, and nothing after it is tried, so Empty and E do not
// appear.
TEST_F(DirectoryTest, FailureMessagesPileUpPerLevel) {
    struct Case {
        const char* label;
        NodeId node;
        Lines messages;
        Lines written;
    } cases[] = {
        {"FromRoot",
         0,
         {"message|Error|16|Failed to extract C item", "message|Error|16|Failed to extract S directory",
          "message|Error|16|Failed to extract D directory", "message|Error|16|Failed to extract"},
         {"A.DDS", "D/", "D/B.TXT", "D/S/"}},
        {"FromD",
         1,
         {"message|Error|16|Failed to extract C item", "message|Error|16|Failed to extract S directory",
          "message|Error|16|Failed to extract"},
         {"D/", "D/B.TXT", "D/S/"}},
        {"FromS", 2, {"message|Error|16|Failed to extract C item", "message|Error|16|Failed to extract"}, {"S/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Builder entries count from 0 and items from 1, so entry 4 is item 5.
        Build([](ArchiveBuilder& b, auto, auto) { b.At(4).dataSize = 1000; });  // C runs past its volume
        // Every round starts with an empty output folder, otherwise files from the round before
        // would show up in the Tree comparison.
        fs::remove_all(out);
        fs::create_directories(out);
        RunOnNode(c.node);
        EXPECT_EQ(fake.Messages(), c.messages);
        EXPECT_EQ(Tree(out), c.written);
    }
}

TEST_F(DirectoryTest, DirectoryNamesThatLeaveOrMergeAreRefused) {
    // "..\\x" is expected to fail on every platform, although IsSafeComponent accepts a backslash
    // under the '/' rule. The message repeats the name unchanged, so the empty one leaves two
    // blanks in a row.
    for (std::string bad : {"..", ".", "", "a/b", "..\\x"}) {
        SCOPED_TRACE(bad);
        Build([&](ArchiveBuilder& b, auto, ArchiveBuilder::DirId sub) { b.At(b.EntryOfDir(sub)).name = bad; });
        fs::remove_all(out);
        fs::create_directories(out);
        RunOnNode(1);
        EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to extract " + bad + " directory",
                                          "message|Error|16|Failed to extract"}));
        EXPECT_EQ(Tree(out), (Lines{"D/", "D/B.TXT"}));
        EXPECT_EQ(Tree(root).size(), Tree(arc).size() + Tree(out).size() + 2);  // nothing beside them
    }
}

TEST_F(DirectoryTest, SilentWithoutTreeSelectionOrFolder) {
    Build();
    // The queued answer shows that the missing selection alone ends the operation: the log stays
    // empty, so the folder dialog was not even opened.
    fake.selected = kNoNode;
    fake.folderAnswers.push_back(OutFolder());
    ExtractSelectedDirectory(app, s);
    EXPECT_TRUE(fake.log.empty());
    fake.selected = 0;
    fake.folderAnswers.clear();
    ExtractSelectedDirectory(app, s);  // cancelled browser
    EXPECT_EQ(fake.log, (Lines{"folder|Save to"}));
    EXPECT_TRUE(Tree(out).empty());
}

// A folder that cannot be made is the failure itself, with its cause, not a success when it has no files.
TEST_F(DirectoryTest, FolderThatCannotBeMadeFailsWithItsCause) {
    Build();
    // An ordinary file takes the name that the folder needs. It must be neither replaced nor
    // removed, and its text is compared at the end.
    WriteText(out / "D", "a file where the folder goes");
    RunOnNode(1);
    EXPECT_EQ(fake.Lines("message|"), (Lines{"message|Error|16|Failed to extract"}));
    EXPECT_EQ(fake.Lines("detail|"), (Lines{"detail|A link or a file stands where the folder should be"}));
    EXPECT_EQ(ReadText(out / "D"), "a file where the folder goes");
}

struct Recorder : ProgressSink {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    void Progress(std::int64_t done, std::int64_t total) override { calls.emplace_back(done, total); }
};

TEST_F(DirectoryTest, ProgressCountsDataBytes) {
    Build();
    Recorder progress;
    s.progress = &progress;
    RunOnNode(0);
    ASSERT_FALSE(progress.calls.empty());
    // The sizes are 3 for A, 2 for B, 1 for C and 4 for E, which makes 10 bytes. The last call
    // must report the full total as done.
    EXPECT_EQ(progress.calls.back(), std::make_pair(std::int64_t{10}, std::int64_t{10}));
    // Item 2 is D. Its tree holds B with 2 bytes and C with 1 byte in the nested S, so directories
    // add nothing to the file count.
    const ExtractTotals t = CountTree(app.table, 2);
    EXPECT_EQ(t.files, 2);
    EXPECT_EQ(t.bytes, 3);
}

class ListTest : public OpsTest {
protected:
    // Files A, B, C (C runs past its volume), D in the root: items 1..4.
    void SetUp() override {
        // The override hides the fixture's own SetUp, so it has to be called explicitly, and
        // before Load.
        OpsTest::SetUp();
        ArchiveBuilder b;
        b.AddFile(0, "A", "TXT", "a");
        b.AddFile(0, "B", "TXT", "b");
        auto c = b.AddFile(0, "C", "TXT", "c", 1);
        b.At(c).dataSize = 9;
        b.AddFile(0, "D", "TXT", "d");
        Load(b);
    }
};

// C stores 1 byte but claims 9. The run ends there: D is not written, A and B remain, and the
// failure is the only message, with no success text after it.
TEST_F(ListTest, ExtractAllStopsAtTheFailingRow) {
    SetRows({1, 2, 3, 4});
    fake.folderAnswers.push_back(OutFolder());
    ExtractAllItems(app, s);
    EXPECT_EQ(Tree(out), (Lines{"A.TXT", "B.TXT"}));
    EXPECT_EQ(fake.Messages(), (Lines{"message|Error|16|Failed to extract C item"}));
}

// Each file started is one event on the progress sink, just before its status text, the failing file's too.
TEST_F(ListTest, EachFileStartIsOneEventBeforeItsText) {
    // Writes into the fake's own log, so starts and status texts fall into one sequence and their
    // order can be compared. The log is held by reference and must outlive the sink.
    struct Starts final : ProgressSink {
        explicit Starts(std::vector<std::string>& l) : log(l) {}
        void Progress(std::int64_t, std::int64_t) override {}
        void ItemStarted() override { log.push_back("started"); }
        std::vector<std::string>& log;
    } starts{fake.log};
    s.progress = &starts;
    SetRows({1, 2, 3, 4});
    fake.folderAnswers.push_back(OutFolder());
    ExtractAllItems(app, s);
    Lines shown;
    for (const std::string& line : fake.log)
        if (line == "started" || line.starts_with("status|Extracting")) shown.push_back(line);
    EXPECT_EQ(shown, (Lines{"started", "status|Extracting \"A.TXT\" ...", "started", "status|Extracting \"B.TXT\" ...",
                            "started", "status|Extracting \"C.TXT\" ..."}));
}

TEST_F(ListTest, ExtractSelectedInListOrderSkippingZeroRows) {
    // The second list holds row positions, not items. Rows 0, 1 and 2 carry items 4, 0 and 2, so D
    // is extracted before B, the zero row is passed over, and the failing C in row 3 stays
    // unselected.
    SetRows({4, 0, 2, 3}, {0, 1, 2});
    fake.folderAnswers.push_back(OutFolder() + "/");
    ExtractSelectedItems(app, s);
    EXPECT_EQ(Tree(out), (Lines{"B.TXT", "D.TXT"}));
    EXPECT_EQ(fake.log, (Lines{"folder|Save to", "status|Extracting \"D.TXT\" ...", "status|",
                               "status|Extracting \"B.TXT\" ...", "status|", "message|Message|64|Successfully"}));
}

TEST_F(ListTest, SilentWhenNothingToDo) {
    SetRows({1, 2});
    fake.folderAnswers.push_back(OutFolder());
    ExtractSelectedItems(app, s);  // no selection
    EXPECT_TRUE(fake.log.empty());
    SetRows({});
    ExtractAllItems(app, s);  // no rows
    EXPECT_TRUE(fake.log.empty());
    SetRows({1}, {0});
    // With no answer queued the dialog counts as cancelled. Both calls get as far as asking for
    // the folder and then stop without a message.
    fake.folderAnswers.clear();
    ExtractSelectedItems(app, s);
    ExtractAllItems(app, s);
    EXPECT_EQ(fake.log, (Lines{"folder|Save to", "folder|Save to"}));
    EXPECT_TRUE(Tree(out).empty());
}

// The copy itself, through the kernel and through the buffer, with data over several chunks.
TEST_F(OpsTest, CopyDataBoundedAndExact) {
    // Three chunks of 256 KiB and 17 bytes more, so the copy has to loop and finish with a partial
    // chunk.
    std::string data(3 * 256 * 1024 + 17, '\0');
    // The i / 7 part keeps the pattern from simply repeating every 256 bytes, so a chunk that is
    // lost, doubled or swapped changes the result.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 7);
    WriteText(arc / "src", data);
    for (bool kernel : {true, false}) {
        SCOPED_TRACE(kernel);
        File in, dst;
        ASSERT_TRUE(in.Open(arc / "src", File::Mode::Read));
        ASSERT_TRUE(dst.CreateReplacing(out / "dst"));
        std::int64_t seen = 0;
        // Exactly what remains after the start position 100: 786449 - 100 = 786349 bytes.
        const auto size = static_cast<std::int64_t>(data.size()) - 100;
        // The callback gets the bytes of each step, not a running total, which is why the test
        // adds them up.
        EXPECT_EQ(CopyData(
                      in, 100, size, dst, [&](std::int64_t n) { seen += n; }, kernel),
                  CopyResult::Ok);
        dst.Close();
        EXPECT_EQ(seen, size);
        EXPECT_EQ(ReadText(out / "dst"), data.substr(100));

        ASSERT_TRUE(dst.CreateReplacing(out / "dst"));
        // One byte more than the source holds must give Short and not a quiet partial success. A
        // negative position gives the same result, and the empty callback shows that progress is
        // optional.
        EXPECT_EQ(CopyData(in, 100, size + 1, dst, {}, kernel), CopyResult::Short);
        EXPECT_EQ(CopyData(in, -1, 1, dst, {}, kernel), CopyResult::Short);
    }
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Records each outcome the extraction tells, on the calling thread.
class Outcomes final : public ExtractObserver {
public:
    void Started(std::int32_t item) override { started.push_back(item); }
    void Done(std::int32_t item, ExtractOutcome outcome) override { done[item].push_back(outcome); }
    std::vector<std::int32_t> started;
    // Keeps a list for each item, so an outcome told twice shows up as a difference instead of
    // overwriting the first.
    std::map<std::int32_t, std::vector<ExtractOutcome>> done;
};

// The policy of the command line: parents' names kept, existing files kept, failures passed over and
// shown in table order; each item's outcome told once, whatever the number of writers.
TEST_F(OpsTest, ExtractPolicyKeepsPathsExistingFilesAndGoesOn) {
    ArchiveBuilder b;
    const auto top = b.AddDir(ArchiveBuilder::kRoot, "Top");
    const auto d = b.AddDir(top, "D");
    b.AddFile(d, "a", "TXT", "1");
    b.AddFile(d, "x/y", "TXT", "escape");
    // The only entry in volume 5. Deleting that volume's file after Load makes this item fail
    // without touching its neighbours.
    b.AddFile(d, "b", "TXT", "gone", 5);
    b.AddFile(d, "c", "TXT", "3");
    b.At(b.AddFile(d, "e", "TXT", "")).dataPos = 0;  // an empty entry: position and size 0
    const auto sub = b.AddDir(d, "S");
    b.AddFile(sub, "d", "TXT", "4");
    // Forty files of 0 to 3900 bytes give several writers work at once. many0 has no bytes but
    // still counts as Written, unlike "e", whose position is 0 too.
    for (int k = 0; k < 40; ++k) b.AddFile(sub, "many" + std::to_string(k), "BIN", std::string(k * 100, 'm'));
    // The directory is refused by its name, so f inside it is never started. g comes afterwards
    // and shows that the run goes on.
    b.AddFile(b.AddDir(d, ".."), "f", "TXT", "5");
    b.AddFile(d, "g", "TXT", "6");
    Load(b);
    // Looks items up by name so that the expectations do not depend on counted positions. The
    // first match wins, so names have to be unique in this archive; 0 means not found.
    const auto index = [&](std::string_view name) {
        for (std::int32_t i = 1; i <= app.table.Count(); ++i)
            if (app.table.At(i).name == name) return i;
        return 0;
    };
    fs::remove(arc / "x_5.rez");
    ASSERT_EQ(std::string(app.table.At(2).name), "D");
    fs::create_directories(out / "Top" / "D");
    WriteText(out / "Top" / "D" / "c.TXT", "old");

    Outcomes outcomes;
    app.extractPolicy = {true, true, &outcomes};
    std::string folder = OutFolder();
    Failure failure;
    EXPECT_FALSE(ExtractKeepingPath(app, s, 2, folder, &failure));
    // The call returns false because items failed, yet the failure object stays empty: each
    // failure was already shown as its own message.
    EXPECT_FALSE(failure.Failed());
    // The policy holds a pointer to the local observer, so it is reset as soon as the extraction
    // is over.
    app.extractPolicy = {};

    const Lines messages = [&] {
        Lines m;
        for (const std::string& line : fake.log)
            if (line.starts_with("message|")) m.push_back(line);
        return m;
    }();
    EXPECT_EQ(messages,
              (Lines{"message|Error|16|Failed to extract x/y item", "message|Error|16|Failed to extract b item",
                     "message|Error|16|Failed to extract .. directory"}));
    EXPECT_EQ(ReadText(out / "Top" / "D" / "a.TXT"), "1");
    EXPECT_EQ(ReadText(out / "Top" / "D" / "c.TXT"), "old");
    EXPECT_EQ(ReadText(out / "Top" / "D" / "S" / "d.TXT"), "4");
    EXPECT_EQ(ReadText(out / "Top" / "D" / "g.TXT"), "6");
    EXPECT_EQ(ReadText(out / "Top" / "D" / "S" / "many39.BIN"), std::string(3900, 'm'));
    EXPECT_FALSE(fs::exists(out / "Top" / "D" / "b.TXT"));
    // D must appear under its parent Top and not directly in the output folder.
    EXPECT_FALSE(fs::exists(out / "D"));

    using O = ExtractOutcome;
    const std::map<std::int32_t, std::vector<O>> want = [&] {
        std::map<std::int32_t, std::vector<O>> w;
        for (const char* name : {"a", "d", "g"}) w[index(name)] = {O::Written};
        for (const char* name : {"x/y", "b", ".."}) w[index(name)] = {O::Failed};
        w[index("c")] = {O::Kept};
        w[index("e")] = {O::Nothing};
        for (int k = 0; k < 40; ++k) w[index("many" + std::to_string(k))] = {O::Written};
        return w;
    }();
    // Comparing whole maps also catches surplus entries. Directories that succeed report no
    // outcome, the refused ".." reports Failed once, and f inside it reports nothing.
    EXPECT_EQ(outcomes.done, want);
    // Started in table order as each file is planned; no file of the passed-over directory.
    EXPECT_TRUE(std::is_sorted(outcomes.started.begin(), outcomes.started.end()));
    EXPECT_EQ(std::count(outcomes.started.begin(), outcomes.started.end(), index("f")), 0);
}

}  // namespace
}  // namespace qm::testing
