// verify, compact and create in the core: what each finds, keeps, refuses, and that a refusal or a
// failure leaves no new archive behind.
#include "operations/Upkeep.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <utility>

#include "archive/ArchiveWriter.h"
#include "base/File.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"
#include "operations/OpsFixture.h"
#include "operations/Replace.h"

namespace qm::testing {
namespace {

// A failed open is recorded as a test failure but doesn't end the test, and the archive comes back
// as the open left it. It is held by pointer so that a test can open the same path again into one
// variable after changing a file on disk.
std::unique_ptr<OpenedArchive> OpenForUpkeep(const fs::path& path) {
    auto a = std::make_unique<OpenedArchive>(nullptr);
    std::string error;
    EXPECT_TRUE(OpenArchiveForUpkeep(path.string(), *a, error)) << error;
    return a;
}

/// The data of file item i, read from its volume.
std::string DataOf(const OpenedArchive& a, std::int32_t i) {
    const FileRecord r = a.table.At(i).fileRecord();
    // Position 0 together with size 0 marks an entry without data, so no volume is opened for it.
    // An empty file at a non-zero position goes on and needs its volume to exist.
    if (r.dataPos == 0 && r.dataSize == 0) return {};
    File f;
    if (!f.Open(a.reader.VolumePath(r.volume), File::Mode::Read)) return "<no volume>";
    // The size is cast without a check, so call this only for records whose dataSize is not
    // negative.
    std::string out(static_cast<std::size_t>(r.dataSize), '\0');
    const auto got = f.ReadAt(r.dataPos, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    // Trouble comes back as a marker text instead of an assertion, so a comparison shows it beside
    // the expected data. Two archives that both fail the same way would compare equal, which is
    // why the compact test verifies the new archive before comparing data.
    return got == r.dataSize ? out : "<short>";
}

/// Names of the entries in a folder, sorted.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted before they are compared with
    // a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// Adds nothing to the fixture; it gives the verify and compact tests a suite of their own.
class UpkeepTest : public OpsTest {};

// ---- verify ----

struct VerifyCase {
    const char* name;
    // Changes the builder before the archive is written, for damage that lies in the records
    // themselves. Left empty, it is skipped.
    std::function<void(ArchiveBuilder&)> build;
    // Changes the files on disk after the archive is written and before it is opened, for damage
    // to volumes. Left empty, it is skipped.
    std::function<void(const fs::path& main)> files;
    // Compared index by index, so the order matters as well as the content. Item 0 stands for a
    // problem that belongs to no table item, as in BadKindWord.
    std::vector<std::pair<std::int32_t, std::string>> problems;  // item, text fragment
};

// Checks the whole list of problems, not just that one was found. In ShortVolume the cut to 5
// bytes leaves B's 3 bytes whole but not C's 6, so item 4 is expected and item 3 is not.
TEST_F(UpkeepTest, VerifyNamesEachProblem) {
    // Items: 1 A (vol 0), 2 D, 3 B (vol 1), 4 C (vol 1), 5 E (vol 2).
    const VerifyCase cases[] = {
        {"Clean", {}, {}, {}},
        {"MissingVolume",
         {},
         [](const fs::path& m) { fs::remove(VolumePathOf(m.string(), 1)); },
         {{3, "volume 1"}, {4, "volume 1"}}},
        {"ShortVolume",
         {},
         [](const fs::path& m) { fs::resize_file(VolumePathOf(m.string(), 1), 5); },
         {{4, "past the end of volume 1 (5 bytes)"}}},
        {"VolumeIsAFolder",
         {},
         [](const fs::path& m) {
             // The path still exists afterwards, but as a folder, so a check that only asks
             // whether something has the volume's name would miss this.
             fs::remove(VolumePathOf(m.string(), 2));
             fs::create_directory(VolumePathOf(m.string(), 2));
         },
         {{5, "volume 2"}}},
        {"NegativeFields",
         [](ArchiveBuilder& b) {
             // Builder indices start at 0 and table items at 1: At(0) is A, reported as item 1,
             // and At(4) is E, reported as item 5.
             b.At(0).dataPos = -4;
             b.At(4).dataSize = -1;
         },
         {},
         {{1, "dataPos is negative (-4)"}, {5, "dataSize is negative (-1)"}}},
        {"BadKindWord", [](ArchiveBuilder& b) { b.AddBadKind(ArchiveBuilder::kRoot, 7); }, {}, {{0, "Bad item type"}}},
    };
    for (const VerifyCase& c : cases) {
        // A new builder for each case, because the build step may damage its records; the file is
        // named after the case too, so one case's volumes can't stand in for another's.
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "B", "TXT", "bee", 1);
        b.AddFile(d, "C", "TXT", "seasea", 1);
        b.AddFile(ArchiveBuilder::kRoot, "E", "", "eee", 2);
        const fs::path m = arc / (std::string(c.name) + ".rez");
        if (c.build) c.build(b);
        ASSERT_TRUE(b.Write(m)) << c.name;
        if (c.files) c.files(m);
        auto a = OpenForUpkeep(m);
        // Both depths must give the same list: reading the data as well may not report an item a
        // second time when its record or volume was already found wrong.
        for (bool full : {false, true}) {
            const std::vector<Problem> got = VerifyArchive(*a, full, {});
            // ASSERT, not EXPECT, since the loop below indexes c.problems by the position in got.
            ASSERT_EQ(got.size(), c.problems.size()) << c.name << (full ? " full" : "");
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].item, c.problems[k].first) << c.name;
                EXPECT_NE(got[k].text.find(c.problems[k].second), std::string::npos) << c.name << ": " << got[k].text;
            }
        }
    }
}

TEST_F(UpkeepTest, VerifyLeavesEntriesWithoutDataAlone) {
    ArchiveBuilder b;
    const auto e = b.AddFile(ArchiveBuilder::kRoot, "none", "", "", 9);
    // With size 0 already, position 0 turns this into an entry without data. Its record still
    // names volume 9, and even the full check must report nothing about it.
    b.At(e).dataPos = 0;
    Load(b);
    auto a = OpenForUpkeep(mainPath);
    EXPECT_TRUE(VerifyArchive(*a, true, {}).empty());
}

TEST_F(UpkeepTest, VerifyFullReadsDataInAnyOrder) {
    // Data laid out against table order, shared between files, and longer than one read.
    struct Recorded final : ProgressSink {
        // Starting at -1 lets a first report of 0 pass as a step forward.
        std::int64_t last = -1, total = -1;
        bool backwards = false;
        void Progress(std::int64_t done, std::int64_t of) override {
            // Once set, the flag stays set, so a single step back anywhere in the run is still
            // seen at the end.
            backwards |= done < last;
            last = done;
            total = of;
        }
    };
    ArchiveBuilder b;
    const auto big = b.AddFile(ArchiveBuilder::kRoot, "big", "BIN", std::vector<std::uint8_t>(700 * 1024, 7));
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
    const auto tail = b.AddFile(d, "tail", "", "x");
    const auto head = b.AddFile(d, "head", "", "y");
    const auto other = b.AddFile(ArchiveBuilder::kRoot, "other", "", std::vector<std::uint8_t>(300 * 1024, 1), 1);
    // The main file has to be laid out before DataPos can tell where big's bytes lie; the two
    // records below are then pointed into them.
    b.BuildMain();
    const std::int32_t start = static_cast<std::int32_t>(b.DataPos(big));
    // tail covers big's last 100 KiB (600 to 700 KiB) and head its first byte. head comes after
    // tail in the table but before it in the file, so table order and data order disagree.
    b.At(tail).dataPos = start + 600 * 1024;
    b.At(tail).dataSize = 100 * 1024;
    b.At(head).dataPos = start;
    b.At(head).dataSize = 1;
    (void)other;
    Load(b);
    auto a = OpenForUpkeep(mainPath);
    Recorded p;
    EXPECT_TRUE(VerifyArchive(*a, true, &p).empty());
    EXPECT_FALSE(p.backwards);
    EXPECT_EQ(p.last, p.total);
    // Shared bytes count once for each item that uses them: big 700 KiB, tail 100 KiB, other 300
    // KiB and head 1 byte make 1126401.
    EXPECT_EQ(p.total, (700 + 100 + 300) * 1024 + 1);

    // Of the four files only other lies in volume 1, so cutting that volume must produce exactly
    // one problem, and the shared data in the main file must stay without one.
    fs::resize_file(VolumePathOf(mainPath.string(), 1), 1000);
    a = OpenForUpkeep(mainPath);
    const std::vector<Problem> got = VerifyArchive(*a, true, {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(a->table.At(got[0].item).name, "other");
    EXPECT_NE(got[0].text.find("past the end of volume 1"), std::string::npos) << got[0].text;
}

// ---- compact ----

TEST_F(UpkeepTest, CompactKeepsItemsDataAndSharingWithOnlyReferencedBytes) {
    ArchiveBuilder b;
    const auto a1 = b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", std::string(3000, 'a'));
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
    // A folder's aux3 is kept in its entry's record, so the value is set through EntryOfDir and
    // compared again after compacting.
    b.At(b.EntryOfDir(d)).aux3 = 99;
    const auto v1 = b.AddFile(d, "V1", "BIN", std::string(5000, 'v'), 1);
    const auto shared = b.AddFile(d, "Shared", "BIN", "", 1);  // the same bytes as V1
    const auto part = b.AddFile(d, "Part", "BIN", "", 1);      // a stretch inside V1
    const auto empty = b.AddFile(ArchiveBuilder::kRoot, "Empty", "", "");
    // Empty and Zero both have size 0 and differ only in position. Compacting must keep them
    // apart: Empty stays at 0, Zero keeps a real position.
    b.At(empty).dataPos = 0;
    const auto zero = b.AddFile(ArchiveBuilder::kRoot, "Zero", "", "");  // size 0 at a position
    b.At(a1).aux4 = 5;
    b.At(a1).aux6 = -6;
    // Bytes 10 and 150 lie outside the root fields, so these values must turn up unchanged in the
    // new header.
    b.PatchHeaderByte(10, 0x5A);
    b.PatchHeaderByte(150, 0x77);
    Load(b);
    // Point Shared at V1's data and Part inside it, then replace A and V1 twice: their old data is dead.
    const std::int32_t vPos = static_cast<std::int32_t>(b.DataPos(v1));
    // Rewrites one file record in place in the open archive. WriteFileRecord writes where the
    // reader stands, so the seek to the record must come first. The ASSERT leaves just this
    // lambda, not the test.
    auto setRecord = [&](std::int32_t index, std::int32_t pos, std::int32_t size) {
        FileRecord r = app.table.At(index).fileRecord();
        r.dataPos = pos;
        r.dataSize = size;
        app.reader.Seek(SeekOrigin::Begin, app.table.At(index).recordPos);
        ASSERT_TRUE(app.reader.WriteFileRecord(r));
    };
    // The + 1 turns a builder index into a table item; the same shift appears wherever a1, v1,
    // shared, part, empty or zero meets a table.
    setRecord(shared + 1, vPos, 5000);
    setRecord(part + 1, vPos + 100, 50);
    const fs::path payload = root / "payload";
    for (int round = 0; round < 2; ++round) {
        // Round 0 writes 4000 bytes and round 1 writes 4001, so both the size and the content tell
        // which replacement is the live one.
        WriteText(payload, std::string(4000 + round, static_cast<char>('0' + round)));
        ASSERT_EQ(ReplaceItemData(app, a1 + 1, payload.string()).Text(), "");
        ASSERT_EQ(ReplaceItemData(app, v1 + 1, payload.string()).Text(), "");
    }
    // Closed first, so that the archive opened next shows what is on disk and not the state held
    // by app, whose records were changed behind its table.
    app.reader.Close();

    auto before = OpenForUpkeep(mainPath);
    const fs::path outPath = out / "c.rez";
    const UpkeepResult r = CompactArchive(*before, outPath, false, {});
    ASSERT_TRUE(r.ok) << r.error << " / " << r.cause;
    // The exact listing also shows that no temporary file is left beside the main file and its one
    // volume.
    EXPECT_EQ(Entries(out), (std::vector<std::string>{"c.rez", "c_1.rez"}));
    auto after = OpenForUpkeep(outPath);
    EXPECT_TRUE(VerifyArchive(*after, true, {}).empty());

    // ASSERT, because the loop reads the same index from both tables.
    ASSERT_EQ(after->table.Count(), before->table.Count());
    for (std::int32_t i = 1; i <= before->table.Count(); ++i) {
        const ItemView x = before->table.At(i);
        const ItemView y = after->table.At(i);
        EXPECT_EQ(y.parent, x.parent) << i;
        EXPECT_EQ(y.kind, x.kind) << i;
        EXPECT_EQ(y.name, x.name) << i;
        if (x.IsFile()) {
            FileRecord fx = x.fileRecord();
            FileRecord fy = y.fileRecord();
            EXPECT_EQ(DataOf(*after, i), DataOf(*before, i)) << i;
            // The position is the one field that may move. With it zeroed on both sides, a single
            // comparison covers the size, the volume and the aux fields, including aux4 and aux6
            // set above.
            fx.dataPos = fy.dataPos = 0;
            EXPECT_EQ(fy, fx) << i;
        } else {
            // Folders are compared by aux3 alone, since the blocks their records point to may have
            // moved.
            EXPECT_EQ(y.dirRecord().aux3, x.dirRecord().aux3) << i;
        }
    }
    // The stretch stays inside the data it shares (the volume's size below shows nothing was copied twice);
    // the entry without data stays one.
    EXPECT_EQ(after->table.At(part + 1).fileRecord().dataPos - after->table.At(shared + 1).fileRecord().dataPos, 100);
    EXPECT_EQ(after->table.At(empty + 1).fileRecord().dataPos, 0);
    // Had Zero been written at position 0, it would have become an entry without data.
    EXPECT_NE(after->table.At(zero + 1).fileRecord().dataPos, 0);

    // The header, root fields aside, byte for byte; the blocks side by side after it.
    const std::string h0 = ReadText(mainPath).substr(0, 168);
    const std::string h1 = ReadText(outPath).substr(0, 168);
    // The root's position and size take the eight bytes 131 to 138 and depend on the layout, so
    // they are left out of the comparison.
    for (std::size_t k = 0; k < 168; ++k)
        if (k < 131 || k >= 139) {
            EXPECT_EQ(h1[k], h0[k]) << k;
        }
    // 168 is the header's length, so the root block starts right after it with no gap.
    EXPECT_EQ(after->reader.Header().rootDirPos, 168);

    // No larger than the data still referenced plus the directory: V1's 4001 bytes (Shared and Part
    // lie in its old 5000, which stay referenced) and A's 4001.
    std::int64_t blocks = after->reader.Header().rootDirSize;
    for (std::int32_t i = 1; i <= after->table.Count(); ++i)
        if (after->table.At(i).IsDirectory()) blocks += after->table.At(i).dirRecord().dirSize;
    // Header, folder blocks and A's last 4001 bytes, nothing more: A's first 3000 bytes and the
    // 4000 from round 0 must be gone.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(outPath)), 168 + blocks + 4001);
    // Shared still refers to V1's first 5000 bytes and Part to 50 of them, so these stay, once,
    // beside V1's new 4001. That makes 9001; a separate copy for Part would give 9051.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(out / "c_1.rez")), 5000 + 4001);
    // Compares the differences, so it checks the space reported as saved against the real sizes of
    // both pairs of files.
    EXPECT_EQ(r.bytesBefore - r.bytesAfter,
              static_cast<std::int64_t>(fs::file_size(mainPath) + fs::file_size(arc / "x_1.rez")) -
                  static_cast<std::int64_t>(fs::file_size(outPath) + fs::file_size(out / "c_1.rez")));
}

// An OUT whose main file or volumes would fall on the archive being read must be refused, with
// force or without it, and must leave the source bytes as they were.
TEST_F(UpkeepTest, CompactRefusesToWriteOverTheArchive) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
    b.AddFile(ArchiveBuilder::kRoot, "V", "BIN", "vvv", 1);
    Load(b);
    app.reader.Close();
    // p_1.rez is an archive of its own, whose name is OUT p.rez's volume 1.
    ArchiveBuilder other;
    // Z sits in volume 1 so that compacting p_1.rez to p.rez needs an OUT volume 1, whose name is
    // the source's main file.
    other.AddFile(ArchiveBuilder::kRoot, "Z", "", "zzz", 1);
    ASSERT_TRUE(other.Write(arc / "p_1.rez"));
    // The path lies in another folder and shares no text with the source, so comparing names can't
    // reveal that it is the same file.
    fs::create_hard_link(mainPath, out / "hard.rez");
    const bool links = TryMakeLink(arc / "x_1.rez", out / "link.rez");
    struct Case {
        const char* name;
        fs::path archive;
        fs::path out;
    };
    // x_7.rez neither exists nor holds an item's data, yet it is refused because its name belongs
    // to the archive's volumes.
    const Case cases[] = {
        {"Itself", mainPath, mainPath},
        {"ItsVolume", mainPath, arc / "x_1.rez"},
        {"AnUnreferencedVolumeName", mainPath, arc / "x_7.rez"},
        {"HardLinkToIt", mainPath, out / "hard.rez"},
        {"LinkToItsVolume", mainPath, out / "link.rez"},
        {"OutVolumeIsTheArchive", arc / "p_1.rez", arc / "p.rez"},
    };
    for (const Case& c : cases) {
        // When no symbolic link could be made, the path doesn't exist and there would be nothing
        // to refuse.
        if (!links && c.out == out / "link.rez") continue;  // no symbolic links here
        const auto listing = Entries(arc);
        const std::string main0 = ReadText(mainPath), vol0 = ReadText(arc / "x_1.rez");
        auto a = OpenForUpkeep(c.archive);
        // force permits replacing some other existing file, not the one being read, so both values
        // must end in the same cause.
        for (bool force : {false, true}) {
            const UpkeepResult r = CompactArchive(*a, c.out, force, {});
            EXPECT_FALSE(r.ok) << c.name;
            EXPECT_NE(r.cause.find("It is a file of the archive being read"), std::string::npos)
                << c.name << ": " << r.cause;
        }
        // The listing catches files added or removed in the source's folder; the two reads after
        // it catch changed content.
        EXPECT_EQ(Entries(arc), listing) << c.name;
        EXPECT_EQ(ReadText(mainPath), main0) << c.name;
        EXPECT_EQ(ReadText(arc / "x_1.rez"), vol0) << c.name;
    }
}

TEST_F(UpkeepTest, CompactReplacesAnExistingOutOnlyWhenForced) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
    Load(b);
    app.reader.Close();
    auto a = OpenForUpkeep(mainPath);
    // Any existing file counts, even one that isn't an archive, and its text shows afterwards
    // whether the refusal touched it.
    WriteText(out / "c.rez", "old");
    UpkeepResult r = CompactArchive(*a, out / "c.rez", false, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.cause.find("It exists already"), std::string::npos);
    EXPECT_EQ(ReadText(out / "c.rez"), "old");
    // The archive opened before the refusal is used again: a refused run must leave it fit for
    // another.
    r = CompactArchive(*a, out / "c.rez", true, {});
    ASSERT_TRUE(r.ok) << r.cause;
    EXPECT_EQ(Entries(out), std::vector<std::string>{"c.rez"});
    EXPECT_TRUE(VerifyArchive(*OpenForUpkeep(out / "c.rez"), true, {}).empty());
}

TEST_F(UpkeepTest, CompactThatFailsOrIsCancelledLeavesNoOut) {
    ArchiveBuilder damaged;
    damaged.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
    damaged.AddFile(ArchiveBuilder::kRoot, "V", "BIN", "vvv", 1);
    Load(damaged);
    app.reader.Close();
    {
        // V has 3 bytes in volume 1 and 1 is left, so compacting meets data it cannot read and
        // must stop without leaving a part of OUT. The braces close this archive before the next
        // one is loaded.
        fs::resize_file(arc / "x_1.rez", 1);
        auto a = OpenForUpkeep(mainPath);
        const UpkeepResult r = CompactArchive(*a, out / "c.rez", false, {});
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.cause.find("damaged"), std::string::npos) << r.cause;
        EXPECT_TRUE(Entries(out).empty());
    }
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", std::string(100000, 'a'));
    b.AddFile(ArchiveBuilder::kRoot, "V", "BIN", "vvv", 1);
    Load(b);
    app.reader.Close();
    auto a = OpenForUpkeep(mainPath);
    // A write that fails (no space), a flush that fails, a cancel.
    for (const char* failing : {"write", "flush"}) {
        // The hook is asked before an operation, and answering false makes it fail. Naming one
        // operation at a time lets the others run as usual, so the failure comes at the intended
        // step.
        File::SetFaultHook([failing](const char* op) { return std::string(op) != failing; });
        const UpkeepResult r = CompactArchive(*a, out / "c.rez", false, {});
        // Cleared before the checks, because the hook is static and would otherwise reach later
        // file operations, in this test and in those that follow.
        File::SetFaultHook({});
        EXPECT_FALSE(r.ok) << failing;
        EXPECT_TRUE(Entries(out).empty()) << failing;
    }
    struct Stopped final : ProgressSink {
        void Progress(std::int64_t, std::int64_t) override {}
        // Answers yes from the first time it is asked. The result must then say cancelled, which
        // sets it apart from a failure.
        bool Cancelled() override { return true; }
    } cancel;
    const UpkeepResult r = CompactArchive(*a, out / "c.rez", false, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(Entries(out).empty());
}

// ---- create ----

class CreateTest : public OpsTest {
protected:
    // Packs a folder without force and without a progress sink. A volumeSize of 0 means no
    // splitting, so the data goes to volume 0. Tests that need a sink, force or headerFrom fill in
    // CreateOptions themselves.
    UpkeepResult Create(const fs::path& folder, const fs::path& outPath, std::int64_t volumeSize = 0,
                        const std::string& encoding = {}) {
        CreateOptions o;
        o.folder = folder;
        o.out = outPath;
        o.volumeSize = volumeSize;
        // Named's result is used without a check, so the encoding must be one that it knows.
        o.encoding = *NameEncoding::Named(encoding);
        return CreateArchive(o, {});
    }
    /// Every item as "path|type|volume|data".
    static std::vector<std::string> Items(const OpenedArchive& a) {
        std::vector<std::string> out;
        std::map<std::int32_t, std::string> paths;
        for (std::int32_t i = 1; i <= a.table.Count(); ++i) {
            const ItemView v = a.table.At(i);
            // Relies on a folder coming before its contents in the table: its path must already be
            // in the map when a child asks for it. Parent 0 is the root and adds nothing.
            const std::string prefix = v.parent == 0 ? "" : paths[v.parent] + "/";
            paths[i] = prefix + std::string(v.name);
            // A file gives "b/four|abcd|0|4444", a folder "b||dir". The type stands apart from the
            // name, so a wrong split of an extension shows up.
            out.push_back(paths[i] + "|" + std::string(v.typeText) + "|" +
                          (v.IsFile() ? std::to_string(v.fileRecord().volume) + "|" + DataOf(a, i) : "dir"));
        }
        return out;
    }
};

TEST_F(CreateTest, PacksTheTreeInNameOrderWithTypesFromExtensions) {
    const fs::path src = root / "src";
    fs::create_directories(src / "b" / "inner");
    fs::create_directories(src / "Empty");
    WriteText(src / "a.dds", "AAAA");
    // The extension is one character too long for a type. "x.long5" must therefore stay whole as a
    // name with an empty type, while "four.abcd" below is split.
    WriteText(src / "b" / "x.long5", "five");
    WriteText(src / "b" / "inner" / ".txt", "dot");
    // Windows drops a name's trailing dots: there the name cannot be made.
    const bool trailingDots = kFolderSeparator == '/';
    if (trailingDots) WriteText(src / "b" / "trail.", "t");
    WriteText(src / "b" / "four.abcd", "4444");
    WriteText(src / "b" / Utf8Path("é.ü"), "utf");
    WriteText(src / "zero", "");
    const UpkeepResult r = Create(src, out / "n.rez");
    ASSERT_TRUE(r.ok) << r.error << " / " << r.cause;
    auto a = OpenForUpkeep(out / "n.rez");
    // The order is by bytes, with a folder's contents right after it: "Empty" precedes "a" since
    // capitals sort lower, and "é", whose UTF-8 form starts above ASCII, comes after "x.long5".
    std::vector<std::string> expected{"Empty||dir",    "a|dds|0|AAAA",
                                      "b||dir",        "b/four|abcd|0|4444",
                                      "b/inner||dir",  "b/inner/|txt|0|dot",
                                      "b/trail.||0|t", "b/x.long5||0|five",
                                      "b/é|ü|0|utf",   "zero||0|"};
    // Index 6 is the "b/trail." line; this must follow if lines are added before it.
    if (!trailingDots) expected.erase(expected.begin() + 6);
    EXPECT_EQ(Items(*a), expected);
    // The empty file is an empty file, not an entry without data.
    EXPECT_NE(a->table.At(static_cast<std::int32_t>(expected.size())).fileRecord().dataPos, 0);
    EXPECT_TRUE(VerifyArchive(*a, true, {}).empty());
    // Counts files, not folders: seven with "trail.", six without.
    EXPECT_EQ(r.files, trailingDots ? 7 : 6);
}

TEST_F(CreateTest, ReadsManyFoldersAndLargeFilesBackInTableOrder) {
    // More files in a folder than one reader's run holds, files past a run's size among small ones, more
    // folders than are listed ahead, and names whose stored bytes differ from the folder's.
    const fs::path src = root / "src";
    std::map<std::string, std::string> files;
    for (int d = 0; d < 40; ++d) {
        const std::string dir = "d" + std::to_string(d);
        fs::create_directories(src / dir / "sub");
        // Odd folders get a name outside ASCII, which takes three bytes in UTF-8 and two in CP932.
        // The length d * 7 makes the file in d0 empty.
        files[dir + "/sub/" + (d % 2 ? "\xe3\x81\x82.txt" : "k.bin")] =
            std::string(d * 7, static_cast<char>('a' + d % 26));
    }
    // Lengths run from 0 to 96 and begin again, so empty files turn up among the others (f0, f97,
    // f194 and so on).
    for (int f = 0; f < 600; ++f)
        files["d0/f" + std::to_string(f) + ".dat"] = std::string(f % 97, static_cast<char>(f));
    // 3 MiB and 5 bytes, so the length is no round multiple of a power-of-two buffer and a last
    // short piece has to be read.
    files["d1/big.bin"] = std::string((3 << 20) + 5, 'B');
    files["d1/small.bin"] = "s";
    for (const auto& [path, data] : files) WriteText(src / Utf8Path(path), data);
    for (const std::string encoding : {"", "CP932"}) {
        const fs::path outPath = out / (encoding.empty() ? "m.rez" : "m932.rez");
        const UpkeepResult r = Create(src, outPath, 0, encoding);
        ASSERT_TRUE(r.ok) << encoding << ": " << r.error << " / " << r.cause;
        EXPECT_EQ(r.files, static_cast<std::int64_t>(files.size()));
        auto a = OpenForUpkeep(outPath);
        EXPECT_TRUE(VerifyArchive(*a, true, {}).empty());
        const NameEncoding names = *NameEncoding::Named(encoding);
        std::map<std::int32_t, std::string> paths;
        std::size_t seen = 0;
        for (std::int32_t i = 1; i <= a->table.Count(); ++i) {
            const ItemView v = a->table.At(i);
            // The stored name is decoded and its type put back behind a dot, which gives the path
            // as it was in the folder, whatever the encoding.
            std::string name = names.ToUtf8(v.name);
            if (!v.typeText.empty()) name += "." + names.ToUtf8(v.typeText);
            paths[i] = v.parent == 0 ? name : paths[v.parent] + "/" + name;
            if (!v.IsFile()) continue;
            ++seen;
            // Must come before files[...] below: indexing a missing path would insert it, hide the
            // error and spoil the count compared at the end.
            ASSERT_TRUE(files.contains(paths[i])) << encoding << ": " << paths[i];
            EXPECT_EQ(DataOf(*a, i), files[paths[i]]) << encoding << ": " << paths[i];
        }
        // The loop checks just the items that are there; the count shows that no file was left
        // out.
        EXPECT_EQ(seen, files.size());
    }
}

TEST_F(CreateTest, KeepsNameOrderInLargeFoldersAndWideDeepTrees) {
    // A folder of more entries than are described and sorted at a time, its subfolders among its files,
    // and more folders in a wide and deep tree than are listed ahead of the scan.
    const fs::path src = root / "src";
    std::vector<std::pair<std::vector<std::string>, std::string>> expected;  // path's parts, item line
    // Makes one file or folder on disk and notes the line expected for it. A null data means a
    // folder. Parents have to be added before their contents, and the names carry no dot, so the
    // type is empty throughout.
    const auto add = [&](const std::vector<std::string>& parts, const std::string* data) {
        fs::path p = src;
        std::string line;
        for (const std::string& part : parts) {
            p /= part;
            line += (line.empty() ? "" : "/") + part;
        }
        if (data) {
            WriteText(p, *data);
            line += "||0|" + *data;
        } else {
            fs::create_directories(p);
            line += "||dir";
        }
        expected.emplace_back(parts, line);
    };
    add({"big"}, nullptr);
    for (int f = 4999; f >= 0; --f) {
        const std::string data = std::to_string(f * 7919 % 1000);
        // 7919 shares no factor with 5000, so f * 7919 % 5000 gives each number from 0 to 4999
        // once, in scattered order. For f = 1 the file is "f2919" and its data "919".
        add({"big", "f" + std::to_string(f * 7919 % 5000)}, &data);
        if (f % 1200 == 0) {
            // Five subfolders (f0x, f1200x, f2400x, f3600x, f4800x), each sorting right behind the
            // file of the same number: "f4800", "f4800x", "f4801".
            add({"big", "f" + std::to_string(f) + "x"}, nullptr);
            add({"big", "f" + std::to_string(f) + "x", "in"}, &data);
        }
    }
    for (int w = 0; w < 90; ++w) {
        const std::string top = "w" + std::to_string(w);
        add({top}, nullptr);
        std::vector<std::string> parts{top};
        // The depth goes from 0 to 4 with w. On the way down each level gets the folders "a" and
        // "e", and the next level's "d1", "d2" or "d3" sorts between them, so the scan must go
        // deeper and come back to finish.
        for (int d = 0; d < w % 5; ++d) {
            parts.push_back("d" + std::to_string(d));
            add(parts, nullptr);
            for (const std::string leaf : {"a", "e"}) {
                parts.push_back(leaf);
                add(parts, nullptr);
                parts.push_back("z");
                add(parts, &top);
                // Drops the leaf and "z" again, so parts names the current level for the next leaf
                // or the next step down.
                parts.resize(parts.size() - 2);
            }
        }
    }
    // Sorted by the parts and not by the joined text: a folder comes just before its contents and
    // these before its next sibling, as in {w1}, {w1, d0}, {w10}.
    std::sort(expected.begin(), expected.end());
    const UpkeepResult r = Create(src, out / "o.rez");
    ASSERT_TRUE(r.ok) << r.error << " / " << r.cause;
    auto a = OpenForUpkeep(out / "o.rez");
    std::vector<std::string> lines;
    for (const auto& [parts, line] : expected) lines.push_back(line);
    EXPECT_EQ(Items(*a), lines);
    EXPECT_TRUE(VerifyArchive(*a, true, {}).empty());
}

// With a limit of 100, file 1 (60) opens volume 1; file 2 (50) would make 110 and moves to volume
// 2; file 3 fills volume 3 exactly, which is allowed; file 5 opens volume 4. Data stays in its
// file's volume and is not cut across two.
TEST_F(CreateTest, SplitsDataIntoVolumesOfAtMostTheGivenSize) {
    const fs::path src = root / "src";
    fs::create_directories(src);
    WriteText(src / "1", std::string(60, '1'));
    WriteText(src / "2", std::string(50, '2'));
    WriteText(src / "3", std::string(100, '3'));
    WriteText(src / "4", "");
    WriteText(src / "5", std::string(40, '5'));
    ASSERT_TRUE(Create(src, out / "v.rez", 100).ok);
    auto a = OpenForUpkeep(out / "v.rez");
    const std::vector<std::string> items = Items(*a);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].substr(0, 5), "1||1|");
    EXPECT_EQ(items[1].substr(0, 5), "2||2|");
    EXPECT_EQ(items[2].substr(0, 5), "3||3|");
    // An empty file needs no room and is put in volume 0, without disturbing the numbering of the
    // next file.
    EXPECT_EQ(items[3], "4||0|");
    EXPECT_EQ(items[4].substr(0, 5), "5||4|");
    for (int v = 1; v <= 4; ++v) EXPECT_LE(fs::file_size(VolumePathOf((out / "v.rez").string(), v)), 100u);
    EXPECT_TRUE(VerifyArchive(*a, true, {}).empty());
}

TEST_F(CreateTest, LeavesLinksAndSpecialFilesOut) {
    const fs::path src = root / "src";
    fs::create_directories(src / "d");
    // The targets lie outside the packed folder, so if a link were followed their content would
    // appear as an extra item.
    WriteText(root / "secret", "outside");
    fs::create_directories(root / "outside-dir");
    WriteText(root / "outside-dir" / "f", "outside too");
    WriteText(src / "d" / "real", "in");
    std::vector<std::string> skipped;
    // A link is expected among the skipped entries only if the system let it be made. The three
    // are added in name order, the order in which the result must list them.
    if (TryMakeLink(root / "secret", src / "d" / "link")) skipped.push_back("d/link");
    if (TryMakeLink(root / "outside-dir", src / "dirlink", true)) skipped.push_back("dirlink");
#if !defined(_WIN32)  // FIFOs are POSIX only
    // Opening a FIFO for reading normally waits for a writer, so it has to be recognised by its
    // kind and not by trying to read it.
    ASSERT_EQ(::mkfifo((src / "fifo").c_str(), 0600), 0);
    skipped.push_back("fifo");
#endif
    const UpkeepResult r = Create(src, out / "l.rez");
    ASSERT_TRUE(r.ok) << r.cause;
    EXPECT_EQ((std::vector<std::string>(r.skipped.begin(), r.skipped.end())), skipped);
    auto a = OpenForUpkeep(out / "l.rez");
    EXPECT_EQ(Items(*a), (std::vector<std::string>{"d||dir", "d/real||0|in"}));
}

// A file changed between the scan and the copy of its data: grown, shrunk, or something else in its place
// (the copy asks no second stat: the reads tell). The change comes as the big file before it is copied.
TEST_F(CreateTest, FailsWhenAFileChangesBeforeItsDataIsRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> change;
        // Text the cause must contain. An empty one matches whatever the cause says, so for those
        // cases the file's name is what gets checked.
        const char* cause;
    };
    std::vector<Case> cases = {
        {"grown", [](const fs::path& f) { WriteText(f, "small!"); }, "It changed while the folder was packed"},
        {"shrunk", [](const fs::path& f) { WriteText(f, "smal"); }, "It changed while the folder was packed"},
        {"gone", [](const fs::path& f) { fs::remove(f); }, ""},
        {"a folder", [](const fs::path& f) { fs::remove(f), fs::create_directory(f); }, ""},
    };
#if !defined(_WIN32)
    cases.push_back({"a FIFO", [](const fs::path& f) { fs::remove(f), ::mkfifo(f.c_str(), 0600); },
                     "It changed while the folder was packed"});
    cases.push_back(
        {"a link", [&](const fs::path& f) { fs::remove(f), fs::create_symlink(root / "other", f); }, "It is a link"});
    // The link's target has the same five bytes as the file it replaces, so neither size nor
    // content can give the change away, just the fact that it is a link.
    WriteText(root / "other", "small");
#endif
    struct ChangeOnce : ProgressSink {
        std::function<void()> change;
        void Progress(std::int64_t, std::int64_t) override {
            // exchange empties the member before the call, so the change runs at the first
            // progress report and not again.
            if (change) std::exchange(change, nullptr)();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = root / "src" / c.name;
        fs::create_directories(src / "a");
        fs::create_directories(src / "b");
        // Folder "a" sorts before "b", and a file of this size brings a progress report before
        // x.txt is read; that report is the moment of the change.
        WriteText(src / "a" / "big.bin", std::string((2 << 20) + 3, 'B'));  // copied on its own, first
        WriteText(src / "b" / "0.txt", "zero");
        WriteText(src / "b" / "x.txt", "small");
        ChangeOnce sink;
        sink.change = [&] { c.change(src / "b" / "x.txt"); };
        CreateOptions o;
        o.folder = src;
        o.out = out / "c.rez";
        const UpkeepResult r = CreateArchive(o, &sink);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.cause.find("x.txt"), std::string::npos) << r.cause;
        EXPECT_NE(r.cause.find(c.cause), std::string::npos) << r.cause;
        // Also needed by the next case, which writes to the same c.rez without force.
        EXPECT_TRUE(Entries(out).empty());
    }
}

// OUT inside FOLDER, made again over itself: its earlier main file and volumes, under any name (a hard
// link), are never packed, so each run gives the same items.
TEST_F(CreateTest, NeverPacksItsOwnOutput) {
    // Unsplit, the output is one main file. With a limit of 100 the 60 and 70 bytes can't share a
    // volume, so two volumes lie in the packed folder as well.
    for (const std::int64_t volumeSize : {std::int64_t{0}, std::int64_t{100}}) {
        SCOPED_TRACE(volumeSize);
        const fs::path src = root / ("src" + std::to_string(volumeSize));
        fs::create_directories(src / "d");
        WriteText(src / "a", std::string(60, 'a'));
        WriteText(src / "d" / "b", std::string(70, 'b'));
        CreateOptions o;
        o.folder = src;
        o.out = src / "d" / "out.rez";
        o.volumeSize = volumeSize;
        // Runs 1 and 2 find OUT already there and would be refused without this.
        o.force = true;
        std::vector<std::string> first;
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            std::error_code ec;
            // From here the earlier main file also has a name unlike OUT's, outside OUT's folder.
            // If the link can't be made, the error is dropped and the run just repeats run 1.
            if (run == 2) fs::create_hard_link(o.out, src / "linked.rez", ec);  // where the system allows it
            const UpkeepResult r = CreateArchive(o, {});
            ASSERT_TRUE(r.ok) << r.error << " / " << r.cause;
            auto a = OpenForUpkeep(o.out);
            if (run == 0) first = Items(*a);
            EXPECT_EQ(Items(*a), first);
            // The three are a, d and d/b. Without this count, a first run that already packed too
            // much would pass as the model for the others.
            EXPECT_EQ(first.size(), 3u);
        }
    }
}

TEST_F(CreateTest, RefusesBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& src)> make;
        std::int64_t volumeSize;
        const char* encoding;
        const char* cause;
    };
    // Gives a file its size without writing the data, so on file systems with sparse files the
    // gigabyte cases take hardly any time or space.
    auto sparse = [](const fs::path& p, std::int64_t size) {
        WriteText(p, "");
        fs::resize_file(p, static_cast<std::uintmax_t>(size));
    };
    // The sizes sit at the limits: 2147483648 is one byte more than a signed 32-bit size can hold;
    // two files of 1200000000 fit singly but reach 2400000000 together; 101 is one over the volume
    // size. Byte 0xFF occurs nowhere in UTF-8.
    const Case cases[] = {
        {"FileOver2GiB", [&](const fs::path& dir) { sparse(dir / "huge", 2147483648); }, 0, "",
         "huge: Larger than 2147483647 bytes"},
        {"TotalPastOffsets",
         [&](const fs::path& dir) {
             sparse(dir / "a", 1200000000);
             sparse(dir / "b", 1200000000);
         },
         0, "", "past the largest offset"},
        {"FileOverVolumeSize", [](const fs::path& dir) { WriteText(dir / "big", std::string(101, 'b')); }, 100, "",
         "big: Larger than the volume size (100 bytes)"},
        {"NameOutsideEncoding", [](const fs::path& dir) { WriteText(dir / Utf8Path("ж.txt"), "x"); }, 0, "WINDOWS-1252",
         "ж.txt: The name cannot be stored in WINDOWS-1252"},
        {"PosixNameNotUtf8", [](const fs::path& dir) { WriteText(dir / "\xff.txt", "x"); }, 0, "",
         "\xff.txt: The name cannot be stored in UTF-8"},
    };
    for (const Case& c : cases) {
        // Windows names are UTF-16: every one of them is UTF-8 text.
        if (kFolderSeparator == '\\' && std::string_view(c.name).rfind("Posix", 0) == 0) continue;
        const fs::path src = root / c.name;
        fs::create_directories(src);
        // A file that could be packed sits beside the bad one, so an empty output folder shows
        // that the refusal came before this one was written.
        WriteText(src / "fine", "fine");
        c.make(src);
        const UpkeepResult r = Create(src, out / "r.rez", c.volumeSize, c.encoding);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.cause.find(c.cause), std::string::npos) << c.name << ": " << r.cause;
        EXPECT_TRUE(Entries(out).empty()) << c.name;
    }
}

TEST_F(CreateTest, CopiesTheHeaderOfAnotherArchiveButItsRoot) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "A", "DDS", "alpha");
    // The marks are spread over the header, down to its last byte, 167. Byte 140 lies just past
    // the skipped range 131 to 138, so it must be copied too.
    b.PatchHeaderByte(1, 0x11);
    b.PatchHeaderByte(100, 0x22);
    b.PatchHeaderByte(140, 0x33);  // rootDirAux
    b.PatchHeaderByte(167, 0x44);
    Load(b);
    app.reader.Close();
    const fs::path src = root / "src";
    fs::create_directories(src);
    WriteText(src / "f.txt", "f");
    CreateOptions o;
    o.folder = src;
    o.out = out / "h.rez";
    o.headerFrom = mainPath.string();
    ASSERT_TRUE(CreateArchive(o, {}).ok);
    const std::string h0 = ReadText(mainPath).substr(0, 168);
    const std::string h1 = ReadText(out / "h.rez").substr(0, 168);
    for (std::size_t k = 0; k < 168; ++k)
        if (k < 131 || k >= 139) {
            EXPECT_EQ(h1[k], h0[k]) << k;
        }
    // Without it: the checked bytes, version 1, and zeros.
    o.out = out / "plain.rez";
    // The same options and source are used again, so the absent header source is what makes this
    // header differ from the one above.
    o.headerFrom.clear();
    ASSERT_TRUE(CreateArchive(o, {}).ok);
    const std::string p = ReadText(out / "plain.rez").substr(0, 168);
    for (std::size_t k = 0; k < 168; ++k) {
        if (k >= 131 && k < 139) continue;
        // Spells out the complete default header: four offsets have a fixed value, and the other
        // bytes compared must be zero.
        const int expected = k == 0 ? 13 : k == 63 ? 10 : k == 126 ? 26 : k == 127 ? 1 : 0;
        EXPECT_EQ(static_cast<unsigned char>(p[k]), expected) << k;
    }
}

}  // namespace
}  // namespace qm::testing
