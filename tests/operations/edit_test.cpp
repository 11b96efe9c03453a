// Editing: staged changes committed as new blocks and one root write, checked by walking the archive again.
#include "operations/Edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <tuple>

#include "base/File.h"
#include "base/Texts.h"
#include "operations/ItemNames.h"
#include "operations/OpsFixture.h"
#include "operations/Replace.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"
#include "support/Listing.h"
#include "support/PlainUser.h"
#include "support/TreeOrder.h"

namespace qm::testing {
namespace {

class EditTest : public OpsTest {
protected:
    void SetUp() override {
        OpsTest::SetUp();
        ArchiveBuilder b;
        Build(b);
        Load(b);
        Walk();
    }
    /// Textures/{grass.DDS, wall.DDS}, Sounds/door.WAV (volume 1), readme.TXT.
    virtual void Build(ArchiveBuilder& b) {
        const auto tex = b.AddDir(ArchiveBuilder::kRoot, "Textures");
        b.AddFile(tex, "grass", "DDS", "grass-data");
        b.AddFile(tex, "wall", "DDS", "wall-data");
        const auto snd = b.AddDir(ArchiveBuilder::kRoot, "Sounds");
        b.AddFile(snd, "door", "WAV", "door-data", 1);
        b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", "hello");
    }
    /// The archive of Build() written again, opened and walked.
    void Restart() {
        ArchiveBuilder b;
        Build(b);
        Remake(b);
    }
    /// Writes the archive afresh, alone in its folder, then opens and walks it.
    void Remake(ArchiveBuilder& b) {
        CloseArchive(app.table, app.reader, fake, fake);
        for (const auto& e : fs::directory_iterator(arc)) fs::remove_all(e.path());
        Load(b);
        Walk();
        fake.log.clear();
    }
    /// Every file in the archive's folder with its bytes.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(arc)) files[GenericUtf8(e.path().filename())] = ReadText(e.path());
        return files;
    }
    /// Opens and walks the archive again, keeping what the walk reports, as the programs do.
    void Walk() {
        CloseArchive(app.table, app.reader, fake, fake);
        ASSERT_TRUE(app.reader.Open(mainPath.string()));
        app.walk = LoadDirectory(app.table, app.reader, WalkServicesOf(s));
    }
    /// Every item's path and, for a file, its data, as a fresh walk of the files finds them.
    std::vector<std::string> Listing() {
        WalkReport report;
        std::vector<std::string> lines = WalkedListing(mainPath.string(), &report);
        EXPECT_TRUE(report.Clean());
        return lines;
    }
};

TEST_F(EditTest, BatchCommitsAsOneNewTree) {
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.Refusal().Failed()) << edit.Refusal().Text();
    EXPECT_FALSE(edit.WriteData("Textures/sky.DDS", Bytes("sky-data")).Failed());
    EXPECT_FALSE(edit.MakeDirectory("Models/Trees").Failed());
    EXPECT_FALSE(edit.Remove("Textures/wall.DDS").Failed());
    EXPECT_FALSE(edit.Move("readme.TXT", "Sounds").Failed());
    EXPECT_FALSE(edit.Move("Sounds/door.WAV", "Sounds/gate.wav").Failed());
    const EditResult r = edit.Commit();
    ASSERT_TRUE(r.Ok()) << r.failure.Text();
    const std::vector<std::string> want = {"Textures/",
                                           "Textures/grass.DDS=grass-data",
                                           "Textures/sky.DDS=sky-data",
                                           "Sounds/",
                                           "Sounds/gate.wav=door-data",
                                           "Sounds/readme.TXT=hello",
                                           "Models/",
                                           "Models/Trees/"};
    EXPECT_EQ(Listing(), want);
    // The table held in memory is the one a new walk gives.
    ItemNames names(app.table, app.encoding);
    std::vector<std::string> held;
    for (std::int32_t i : TreeOrder(app.table)) held.push_back(names.Path(i));
    std::vector<std::string> walked;
    Walk();
    for (std::int32_t i = 1; i <= app.table.Count(); ++i) walked.push_back(names.Path(i));
    EXPECT_EQ(held, walked);
}

TEST_F(EditTest, SecondCommitAndReplacementFromTheSameTable) {
    {
        ArchiveEdit edit(app);
        ASSERT_FALSE(edit.WriteData("a.bin", Bytes("A")).Failed());
        ASSERT_TRUE(edit.Commit().Ok());
        ASSERT_FALSE(edit.WriteData("b.bin", Bytes("B")).Failed());
        ASSERT_TRUE(edit.Commit().Ok());
    }
    const fs::path file = root / "new.txt";
    WriteText(file, "replaced");
    ASSERT_EQ(ReplaceItemData(app, *ItemNames(app.table, app.encoding).Resolve("a.bin"), file.string()).Text(), "");
    const std::vector<std::string> want = {"Textures/",
                                           "Textures/grass.DDS=grass-data",
                                           "Textures/wall.DDS=wall-data",
                                           "Sounds/",
                                           "Sounds/door.WAV=door-data",
                                           "readme.TXT=hello",
                                           "a.bin=replaced",
                                           "b.bin=B"};
    EXPECT_EQ(Listing(), want);
}

// The last entry's trailer runs past the end of the main file: the walk reads no trailer and is clean; a
// block appended at the old end would lie inside that entry's bytes, and the next walk would stop there as
// at an overlap. New blocks go behind every byte a kept block or entry reaches.
TEST_F(EditTest, KeptEntryReachingPastTheEnd) {
    ArchiveBuilder b;
    b.AddFile(b.AddDir(ArchiveBuilder::kRoot, "D"), "F", "TXT", "f");
    b.TruncateMainTo(static_cast<std::int64_t>(b.BuildMain().size()) - 20);
    CloseArchive(app.table, app.reader, fake, fake);
    Load(b);
    Walk();
    ASSERT_TRUE(app.walk.Clean());
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.WriteData("new.bin", Bytes("new")).Failed());
    ASSERT_TRUE(edit.Commit().Ok());
    EXPECT_EQ(Listing(), (std::vector<std::string>{"D/", "D/F.TXT=f", "new.bin=new"}));
}

// A folder refused deep inside (a name no archive can hold) stages nothing: neither the directories made
// for it nor the parents it touched are written by the next commit.
TEST_F(EditTest, AFolderRefusedDeepInsideStagesNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "a backslash cannot be part of a Windows file name";
#else
    fs::create_directories(root / "pack" / "sub");
    WriteText(root / "pack" / "good.txt", "good");
    WriteText(root / "pack" / "sub" / "a\\b.txt", "bad");
    const std::vector<std::string> before = Listing();
    ArchiveEdit edit(app);
    const Failure f = edit.Add("New/Dir", root / "pack");
    ASSERT_TRUE(f.Failed());
    EXPECT_NE(f.Text().find("a\\b.txt"), std::string::npos) << f.Text();
    EXPECT_FALSE(edit.Pending());
    EXPECT_EQ(edit.PendingFiles(), 0);
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(mainPath));
    EXPECT_TRUE(edit.Commit().Ok());
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(mainPath)), size);
    EXPECT_EQ(Listing(), before);
    // The same edit goes on working.
    ASSERT_FALSE(edit.WriteData("Textures/ok.bin", Bytes("ok")).Failed());
    ASSERT_TRUE(edit.Commit().Ok());
    const std::vector<std::string> after = Listing();
    EXPECT_NE(std::find(after.begin(), after.end(), "Textures/ok.bin=ok"), after.end());
    EXPECT_EQ(after.size(), before.size() + 1);
#endif
}

// A folder of many small files and a few large ones: listed ahead and read ahead on other threads, then
// written in staging order; every file's data lands whole under its path.
TEST_F(EditTest, AManyFileFolderIsReadAheadInOrder) {
    std::vector<std::string> want = Listing();
    std::map<std::string, std::string> files;
    for (int d = 0; d < 4; ++d) {
        const fs::path sub = root / "many" / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < 150; ++f) {
            std::string data = "file " + std::to_string(d) + "/" + std::to_string(f) +
                               std::string(static_cast<std::size_t>(f * 7), 'x');
            if (f == 3) data.append(std::size_t{300} << 10, 'L');  // past a small file's size
            WriteText(sub / ("f" + std::to_string(1000 + f) + ".bin"), data);
            files["many/d" + std::to_string(d) + "/f" + std::to_string(1000 + f) + ".bin"] = data;
        }
    }
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.Add("", root / "many").Failed());
    const EditResult r = edit.Commit();
    ASSERT_TRUE(r.Ok()) << r.failure.Text();
    EXPECT_EQ(r.filesAdded, 600);
    want.push_back("many/");
    for (int d = 0; d < 4; ++d) {
        want.push_back("many/d" + std::to_string(d) + "/");
        for (int f = 0; f < 150; ++f) {
            const std::string path = "many/d" + std::to_string(d) + "/f" + std::to_string(1000 + f) + ".bin";
            want.push_back(path + "=" + files[path]);
        }
    }
    EXPECT_EQ(Listing(), want);
}

// Undo and redo: the earlier tree stays whole in the file, so naming its root again brings it back; once
// another program changed the archive, the switch is refused and writes nothing.
TEST_F(EditTest, AnEarlierRootCanBeNamedAgain) {
    const std::vector<std::string> before = Listing();
    const std::pair<std::int32_t, std::int32_t> oldRoot{app.walk.loaded->rootPos, app.walk.loaded->rootSize};
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.Remove("Textures").Failed());
    ASSERT_FALSE(edit.WriteData("new.bin", Bytes("new")).Failed());
    ASSERT_TRUE(edit.Commit().Ok());
    const std::vector<std::string> after = Listing();
    const std::pair<std::int32_t, std::int32_t> newRoot{app.walk.loaded->rootPos, app.walk.loaded->rootSize};
    ASSERT_FALSE(SwitchRoot(app, oldRoot.first, oldRoot.second).Failed());
    EXPECT_EQ(Listing(), before);
    ASSERT_FALSE(SwitchRoot(app, newRoot.first, newRoot.second).Failed());
    EXPECT_EQ(Listing(), after);

    AppState other;
    ASSERT_TRUE(other.reader.Open(mainPath.string()));
    other.walk = LoadDirectory(other.table, other.reader, WalkServicesOf(s));
    ArchiveEdit theirs(other);
    ASSERT_FALSE(theirs.MakeDirectory("Theirs").Failed());
    ASSERT_TRUE(theirs.Commit().Ok());
    const std::string bytes = ReadText(mainPath);
    const Failure f = SwitchRoot(app, oldRoot.first, oldRoot.second);
    EXPECT_EQ(f.cause, Cause::ArchiveChanged);
    EXPECT_NE(f.Text().find("The archive was changed by another program; open it again"), std::string::npos);
    EXPECT_EQ(ReadText(mainPath), bytes);
}

// A stop asked while a folder is staged takes back what it staged.
TEST_F(EditTest, AStopWhileAFolderIsStagedStagesNothing) {
    for (int d = 0; d < 3; ++d) {
        fs::create_directories(root / "many" / ("d" + std::to_string(d)));
        for (int f = 0; f < 300; ++f)
            WriteText(root / "many" / ("d" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    }
    struct StopAfter final : ProgressSink {
        int asked = 0;
        void Progress(std::int64_t, std::int64_t) override {}
        bool Cancelled() override { return ++asked > 2; }
    } stop;
    ArchiveEdit edit(app);
    const Failure f = edit.Add("New", root / "many", {}, nullptr, &stop);
    EXPECT_TRUE(f.Cancelled());
    EXPECT_GT(stop.asked, 2);
    EXPECT_FALSE(edit.Pending());
    EXPECT_EQ(edit.PendingFiles(), 0);
}

// ---- Random edit scripts against a model of the tree --------------------------------------------------

/// A number below n.
unsigned Roll(std::mt19937& rng, std::size_t n) { return static_cast<unsigned>(rng() % n); }

/// Which 8-bit names a random archive holds besides ASCII ones.
enum class NameKind { Ascii, Utf8, Legacy };

/// The tree an edit script should leave: what a walk gives, in table order, and what each entry's record
/// and bytes hold. Staging calls are mirrored by the rules the edit promises, all or nothing.
class Model {
public:
    struct Node {
        bool dir = false;
        std::string name;    // as a walk gives it: the stored bytes up to the first zero byte
        std::string stored;  // every name byte the entry holds
        std::int32_t typeCode = 0;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> trailer;  // raw, at its full size
        std::int32_t volume = 0, aux4 = 0, aux6 = 0, aux3 = 0;
        FileRecord walked;     // as the last walk read it (a directory's record in the first four fields)
        bool known = false;    // read by a walk: false for an entry made since the last commit
        bool renamed = false;  // since the last commit
        bool replaced = false;
        bool dirty = false;        // a directory something below it changed in
        bool pending = false;      // data staged to be written
        std::int32_t parent = -1;  // -1: removed
        std::vector<std::int32_t> children;
        std::int32_t item = 0;  // its index in the table the batch began with
    };
    /// How new names are stored: as the edit chooses, once, at its first name that is not ASCII.
    struct Namer {
        std::optional<NameEncoding> forced;
        bool chosen = false;
        bool legacy = false;
    };

    std::vector<Node> nodes;
    std::vector<std::int32_t> byItem{0};  // table index -> node, for "#N"
    bool tableUtf8 = false;               // the table's names call for UTF-8 new names
    bool pending = false;
    std::int32_t newVolume = 0;
    std::optional<std::string> typeText;
    Namer namer;

    Model() {
        nodes.emplace_back();
        nodes[0].dir = true;
        nodes[0].parent = 0;
    }

    std::int32_t Add(std::int32_t parent, Node n) {
        n.parent = parent;
        nodes.push_back(std::move(n));
        const auto id = static_cast<std::int32_t>(nodes.size() - 1);
        nodes[static_cast<std::size_t>(parent)].children.push_back(id);
        return id;
    }
    Node& At(std::int32_t n) { return nodes[static_cast<std::size_t>(n)]; }
    const Node& At(std::int32_t n) const { return nodes[static_cast<std::size_t>(n)]; }

    std::string Caption(std::int32_t n) const {
        const Node& x = At(n);
        return x.dir ? x.name : ListCaption(x.name, TypeCodeToText(x.typeCode));
    }
    static std::string Shown(std::string_view raw) { return NameEncoding().ToUtf8(raw); }
    std::string Path(std::int32_t n) const {
        std::string path;
        for (std::int32_t k = n; k != 0; k = At(k).parent) path = Shown(Caption(k)) + (path.empty() ? "" : "/") + path;
        return path;
    }
    bool Alive(std::int32_t n) const {
        for (std::int32_t k = n; k != 0; k = At(k).parent)
            if (At(k).parent < 0) return false;
        return true;
    }
    bool IsBelow(std::int32_t n, std::int32_t ancestor) const {
        for (std::int32_t k = n; k > 0; k = At(k).parent)
            if (k == ancestor) return true;
        return ancestor == 0;
    }
    /// Every live node but the root in table order, with its parent's position in it (0: the root).
    std::vector<std::pair<std::int32_t, std::int32_t>> Flatten() const {
        std::vector<std::pair<std::int32_t, std::int32_t>> out;
        std::vector<std::pair<std::int32_t, std::int32_t>> stack;  // (node, its position)
        const auto push = [&](std::int32_t dir, std::int32_t at) {
            const auto& c = At(dir).children;
            for (auto it = c.rbegin(); it != c.rend(); ++it) stack.push_back({*it, at});
        };
        push(0, 0);
        while (!stack.empty()) {
            const auto [n, parentAt] = stack.back();
            stack.pop_back();
            out.push_back({n, parentAt});
            if (At(n).dir) push(n, static_cast<std::int32_t>(out.size()));
        }
        return out;
    }

    // The rules, as the edit promises them.
    static std::vector<std::string_view> Components(std::string_view path) {
        std::vector<std::string_view> out;
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t slash = path.find('/', start);
            if (slash == std::string_view::npos) slash = path.size();
            if (slash > start) out.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        return out;
    }
    static bool IsIndex(std::string_view path) {
        return path.size() >= 2 && path[0] == '#' &&
               std::all_of(path.begin() + 1, path.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    /// The first child that a path component names (its stored or its shown caption).
    std::optional<std::int32_t> Find(std::int32_t dir, std::string_view component) const {
        for (std::int32_t c : At(dir).children) {
            const std::string raw = Caption(c);
            if (raw == component || (!IsPrintableAscii(raw) && Shown(raw) == component)) return c;
        }
        return std::nullopt;
    }
    std::optional<std::int32_t> FindDirectory(std::int32_t dir, std::string_view component) const {
        const std::optional<std::int32_t> first = Find(dir, component);
        if (!first || At(*first).dir) return first;
        for (std::int32_t c : At(dir).children)
            if (At(c).dir && (Caption(c) == component || Shown(Caption(c)) == component)) return c;
        return std::nullopt;
    }
    std::optional<std::int32_t> Resolve(std::string_view path) const {
        if (IsIndex(path)) {
            const std::size_t i = std::stoul(std::string(path.substr(1)));
            if (i >= byItem.size()) return std::nullopt;
            const std::int32_t n = byItem[i];
            return Alive(n) ? std::optional<std::int32_t>(n) : std::nullopt;
        }
        std::int32_t current = 0;
        const auto parts = Components(path);
        for (std::size_t c = 0; c < parts.size(); ++c) {
            const std::optional<std::int32_t> found =
                c + 1 == parts.size() ? Find(current, parts[c]) : FindDirectory(current, parts[c]);
            if (!found) return std::nullopt;
            current = *found;
        }
        return current;
    }
    std::optional<std::string> Encode(std::string_view utf8) {
        if (namer.forced) return namer.forced->FromUtf8(utf8);
        if (IsPrintableAscii(utf8)) return std::string(utf8);
        if (!namer.chosen) {
            namer.chosen = true;
            namer.legacy = !tableUtf8;
        }
        if (namer.legacy) return platform::Utf8ToLegacy(utf8);
        if (!IsValidUtf8(utf8)) return std::nullopt;
        return std::string(utf8);
    }
    /// A new entry's stored name and type code, or nullopt when the caption breaks a naming rule.
    std::optional<std::pair<std::string, std::int32_t>> NewName(std::string_view caption, bool file,
                                                                const std::optional<std::string>& type) {
        if (caption.empty() || caption == "." || caption == "..") return std::nullopt;
        if (caption.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
        std::string base(caption);
        std::string ext;
        if (file) {
            std::tie(base, ext) = SplitFileName(caption);
            if (type) {
                ext = *type;
            } else if (!ext.empty()) {
                const std::optional<std::string> bytes = Encode(ext);
                if (!bytes || bytes->size() > 4) {
                    base = std::string(caption);
                    ext.clear();
                }
            }
        }
        const std::optional<std::string> nameBytes = Encode(base);
        const std::optional<std::string> typeBytes = Encode(ext);
        if (!nameBytes || !typeBytes || typeBytes->size() > 4) return std::nullopt;
        if (nameBytes->empty() && (!file || typeBytes->empty())) return std::nullopt;
        return std::make_pair(*nameBytes, TypeCodeFromText(*typeBytes));
    }
    /// Whether `dir` holds an item (other than `except`) whose caption equals the new one, stored or shown.
    bool Taken(std::int32_t dir, const std::string& name, std::int32_t typeCode, bool file, std::int32_t except) const {
        const std::string caption = file ? ListCaption(name, TypeCodeToText(typeCode)) : name;
        std::optional<std::int32_t> hit = Find(dir, caption);
        if (!hit && !IsPrintableAscii(caption)) hit = Find(dir, Shown(caption));
        return hit && *hit != except;
    }
    void MarkDirty(std::int32_t dir) {
        pending = true;
        for (std::int32_t d = dir;; d = At(d).parent) {
            At(d).dirty = true;
            if (d == 0) break;
        }
    }
    void Detach(std::int32_t n) {
        const std::int32_t parent = At(n).parent;
        MarkDirty(parent);
        auto& c = At(parent).children;
        c.erase(std::find(c.begin(), c.end(), n));
        At(n).parent = -1;
    }
    void Attach(std::int32_t dir, std::int32_t n) {
        MarkDirty(dir);
        At(dir).children.push_back(n);
        At(n).parent = dir;
    }
    std::int32_t NewEntry(std::int32_t dir, bool isDir, std::string name, std::int32_t typeCode) {
        Node n;
        n.dir = isDir;
        n.name = n.stored = std::move(name);
        n.typeCode = typeCode;
        n.trailer.assign(isDir ? kDirTrailerSize : kFileTrailerSize, 0);
        n.renamed = true;
        n.parent = -1;
        nodes.push_back(std::move(n));
        const auto id = static_cast<std::int32_t>(nodes.size() - 1);
        Attach(dir, id);
        return id;
    }

    /// Puts the tree back as it was before a refused call; the choice of encoding made meanwhile stays.
    void Restore(const Model& before) {
        const Namer kept = namer;
        *this = before;
        namer = kept;
    }

    /// The directory `path` names, made with its missing parents when `make`; nullopt, with the model
    /// as it was, when a rule refuses it.
    std::optional<std::int32_t> Directory(std::string_view path, bool make) {
        if (IsIndex(path)) {
            const std::optional<std::int32_t> n = Resolve(path);
            return n && At(*n).dir ? n : std::nullopt;
        }
        const Model before = *this;
        std::int32_t current = 0;
        for (std::string_view part : Components(path)) {
            std::optional<std::int32_t> found = FindDirectory(current, part);
            if (!found && Find(current, part)) found = -1;  // a file of that caption stands there
            if (found && *found < 0) {
                Restore(before);
                return std::nullopt;
            }
            if (!found) {
                const auto name = make ? NewName(part, false, std::nullopt) : std::nullopt;
                if (!name) {
                    Restore(before);
                    return std::nullopt;
                }
                found = NewEntry(current, true, name->first, 0);
            }
            current = *found;
        }
        return current;
    }

    // The staging calls; false when the edit must refuse (and the model is as it was).
    bool WriteData(std::string_view path, const std::vector<std::uint8_t>& data) {
        const auto parts = Components(path);
        if (parts.empty() || IsIndex(path)) return false;
        const Model before = *this;
        const std::string_view last = parts.back();
        const std::optional<std::int32_t> dir =
            Directory(path.substr(0, static_cast<std::size_t>(last.data() - path.data())), true);
        const auto name = dir ? NewName(last, true, typeText) : std::nullopt;
        if (!name || Taken(*dir, name->first, name->second, true, -1)) {
            Restore(before);
            return false;
        }
        const std::int32_t n = NewEntry(*dir, false, name->first, name->second);
        At(n).data = data;
        At(n).volume = newVolume;
        At(n).pending = true;
        return true;
    }
    bool MakeDirectory(std::string_view path) { return Directory(path, true).has_value(); }
    bool Remove(std::string_view item) {
        const std::optional<std::int32_t> n = Resolve(item);
        if (!n || *n == 0) return false;
        Detach(*n);
        return true;
    }
    bool Replace(std::string_view item, const std::vector<std::uint8_t>& data) {
        const std::optional<std::int32_t> n = Resolve(item);
        if (!n || At(*n).dir) return false;
        At(*n).data = data;
        At(*n).pending = At(*n).replaced = true;
        MarkDirty(At(*n).parent);
        return true;
    }
    bool Move(std::string_view item, std::string_view newPath) {
        const std::optional<std::int32_t> found = Resolve(item);
        if (!found || *found == 0) return false;
        const std::int32_t n = *found;
        const bool file = !At(n).dir;
        std::int32_t target = 0;
        std::string caption;
        if (const std::optional<std::int32_t> onto = Resolve(newPath); onto && At(*onto).dir && *onto != n) {
            target = *onto;
            caption = Shown(Caption(n));
        } else {
            const auto parts = Components(newPath);
            if (parts.empty() || IsIndex(newPath)) return false;
            const std::string_view last = parts.back();
            const std::optional<std::int32_t> dir =
                Directory(newPath.substr(0, static_cast<std::size_t>(last.data() - newPath.data())), false);
            if (!dir) return false;
            target = *dir;
            caption = std::string(last);
        }
        if (!file && IsBelow(target, n)) return false;
        std::string name = At(n).name;
        std::int32_t type = At(n).typeCode;
        const bool same = caption == Shown(Caption(n)) || caption == Caption(n);
        if (!same) {
            const auto renamed = NewName(caption, file, std::nullopt);
            if (!renamed) return false;
            std::tie(name, type) = *renamed;
        }
        if (Taken(target, name, type, file, n)) return false;
        if (target == At(n).parent && same) return true;
        if (target != At(n).parent) {
            Detach(n);
            Attach(target, n);
        } else {
            MarkDirty(target);
        }
        if (!same) {
            At(n).name = At(n).stored = name;
            At(n).typeCode = type;
            At(n).renamed = true;
        }
        return true;
    }
    /// Files and bytes a commit must write: the data staged for live files.
    std::pair<std::int64_t, std::int64_t> Staged() const {
        std::pair<std::int64_t, std::int64_t> n{0, 0};
        for (std::size_t k = 0; k < nodes.size(); ++k)
            if (nodes[k].pending && Alive(static_cast<std::int32_t>(k))) {
                ++n.first;
                n.second += static_cast<std::int64_t>(nodes[k].data.size());
            }
        return n;
    }
};

/// A random archive (several volumes, nested directories, 8-bit names, names with a zero byte inside,
/// aux fields and trailer bytes set) and the model of it.
Model RandomArchive(std::mt19937& rng, NameKind kind, ArchiveBuilder& b) {
    Model m;
    std::vector<std::string> bases = {"grass", "wall", "Door", "moss", "A", "sp ace", "dot.ted", "x"};
    if (kind == NameKind::Utf8) bases.insert(bases.end(), {"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"});
    if (kind == NameKind::Legacy) bases.insert(bases.end(), {"caf\xE9", "\374ber"});
    const char* types[] = {"DDS", "TXT", "", "WAV"};
    int serial = 0;
    const auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (auto& x : v) x = static_cast<std::uint8_t>(rng());
        return v;
    };
    // A name unique in the archive; now and then with a zero byte and more bytes behind it.
    const auto name = [&](Model::Node& n) {
        n.name = bases[Roll(rng, bases.size())] + std::to_string(serial++);
        n.stored = n.name;
        if (Roll(rng, 5) == 0) n.stored += std::string(Roll(rng, 2) ? "\0cd" : "\0\0\0", 3);
    };
    std::vector<std::pair<ArchiveBuilder::DirId, std::int32_t>> dirs{{ArchiveBuilder::kRoot, 0}};
    for (std::size_t d = 0; d < dirs.size(); ++d) {
        const auto [dir, node] = dirs[d];
        const std::size_t depth = [&] {
            std::size_t k = 0;
            for (std::int32_t x = node; x != 0; x = m.At(x).parent) ++k;
            return k;
        }();
        const unsigned count = depth == 0 ? 3 + Roll(rng, 4) : (depth < 3 ? Roll(rng, 5) : 0);
        for (unsigned c = 0; c < count; ++c) {
            Model::Node n;
            n.known = true;
            name(n);
            if (Roll(rng, 10) < 7) n.trailer = bytes(Roll(rng, 3) == 0 ? kDirTrailerSize : kFileTrailerSize);
            if (Roll(rng, 3) == 0) {
                n.dir = true;
                n.aux3 = static_cast<std::int32_t>(rng());
                n.trailer.resize(kDirTrailerSize);
                const ArchiveBuilder::DirId sub = b.AddDir(dir, n.stored);
                b.At(b.EntryOfDir(sub)).aux3 = n.aux3;
                b.At(b.EntryOfDir(sub)).trailer = n.trailer;
                dirs.push_back({sub, m.Add(node, std::move(n))});
            } else {
                const char* type = types[Roll(rng, 4)];
                n.typeCode = TypeCodeOf(type);
                n.volume = std::array{0, 0, 1, 2}[Roll(rng, 4)];
                n.aux4 = static_cast<std::int32_t>(rng());
                n.aux6 = static_cast<std::int32_t>(rng());
                n.data = bytes(Roll(rng, 48));
                n.trailer.resize(kFileTrailerSize);
                const auto e = b.AddFile(dir, n.stored, type, n.data, n.volume);
                b.At(e).aux4 = n.aux4;
                b.At(e).aux6 = n.aux6;
                b.At(e).trailer = n.trailer;
                m.Add(node, std::move(n));
            }
        }
    }
    return m;
}

class EditScriptTest : public EditTest {
protected:
    /// The archive on disk and the table held against the model: the walk, verify --full, each entry's
    /// decoded record, stored name, raw trailer and data; what nothing changed is as the last walk read it.
    /// Then the model takes the records read as those of the next batch (`built`: the first walk).
    void ExpectModel(Model& m, bool built = false) {
        OpenedArchive a(nullptr);
        std::string error;
        ASSERT_TRUE(OpenArchiveForUpkeep(mainPath.string(), a, error)) << error;
        EXPECT_TRUE(a.report.Clean());
        for (const Problem& p : VerifyArchive(a, true)) ADD_FAILURE() << "verify: " << p.item << " " << p.text;
        const auto flat = m.Flatten();
        ASSERT_EQ(a.table.Count(), static_cast<std::int32_t>(flat.size()));
        File main;
        ASSERT_TRUE(main.Open(mainPath, File::Mode::Read));
        std::array<std::uint8_t, kHeaderSize> head{};
        ASSERT_EQ(main.ReadAt(0, head), static_cast<std::int64_t>(kHeaderSize));
        for (std::size_t k = 0; k < kHeaderSize; ++k)
            if (k < 131 || k >= 139) {
                EXPECT_EQ(head[k], header_[k]) << "header byte " << k;
            }
        const BuiltinTransform transform;
        // The table held may list new items after the others: it is compared in its tree's depth-first
        // order, which is the walk's table order.
        const std::vector<std::int32_t> held = TreeOrder(app.table);
        ASSERT_EQ(held.size(), flat.size());
        std::vector<std::int32_t> walkedOf(held.size() + 1, 0);  // held index -> walked index
        for (std::size_t k = 0; k < held.size(); ++k)
            walkedOf[static_cast<std::size_t>(held[k])] = static_cast<std::int32_t>(k + 1);
        m.byItem.assign(static_cast<std::size_t>(app.table.Count()) + 1, 0);
        for (std::size_t k = 0; k < flat.size(); ++k) {
            const auto i = static_cast<std::int32_t>(k + 1);
            Model::Node& n = m.At(flat[k].first);
            SCOPED_TRACE(m.Path(flat[k].first));
            const ItemView v = a.table.At(i);
            const FileRecord r = a.table.RecordAt(i);
            ASSERT_EQ(v.IsDirectory(), n.dir);
            EXPECT_EQ(v.parent, flat[k].second);
            EXPECT_EQ(v.name, n.name);
            if (n.dir) {
                EXPECT_EQ(r.volume, n.aux3);  // a directory's record: dirPos, dirSize, aux3, nameLength
                EXPECT_EQ(r.aux4, static_cast<std::int32_t>(n.stored.size()));
                const auto block = std::pair(r.dataPos, r.dataSize);
                if (built) {
                } else if (n.known && !n.dirty) {
                    EXPECT_EQ(block, std::pair(n.walked.dataPos, n.walked.dataSize));
                } else if (n.children.empty()) {
                    EXPECT_EQ(block, std::pair(0, 0));  // a new empty block is named by no position
                }
            } else {
                EXPECT_EQ(r.typeCode, n.typeCode);
                EXPECT_EQ(r.volume, n.volume);
                EXPECT_EQ(r.aux4, n.aux4);
                EXPECT_EQ(r.aux6, n.aux6);
                EXPECT_EQ(r.nameLength, static_cast<std::int32_t>(n.stored.size()));
                if (!built && n.known && !n.replaced) {
                    EXPECT_EQ(std::pair(r.dataPos, r.dataSize), std::pair(n.walked.dataPos, n.walked.dataSize));
                }
                std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(r.dataSize, 0)));
                File f;
                ASSERT_TRUE(f.Open(a.reader.VolumePath(r.volume), File::Mode::Read));
                EXPECT_EQ(f.ReadAt(r.dataPos, data), r.dataSize);
                EXPECT_EQ(data, n.data);
            }
            // The entry's bytes: the name decoded whole, the trailer raw.
            const std::size_t record = n.dir ? kDirRecordSize : kFileRecordSize;
            std::vector<std::uint8_t> raw(record + n.stored.size() + n.trailer.size());
            ASSERT_EQ(main.ReadAt(v.recordPos, raw), static_cast<std::int64_t>(raw.size()));
            const std::span<std::uint8_t> stored(raw.data() + record, n.stored.size());
            transform.Decode(stored, v.recordPos + static_cast<std::int32_t>(record));
            EXPECT_EQ(std::string(stored.begin(), stored.end()), n.stored);
            EXPECT_EQ(std::vector<std::uint8_t>(raw.end() - static_cast<std::ptrdiff_t>(n.trailer.size()), raw.end()),
                      n.trailer);
            // The table held is the one the walk gives.
            const std::int32_t h = held[k];
            const ItemView hv = app.table.At(h);
            const std::int32_t parent = hv.parent == 0 ? 0 : walkedOf[static_cast<std::size_t>(hv.parent)];
            EXPECT_EQ(std::tuple(parent, hv.recordPos, hv.name, hv.kind),
                      std::tuple(v.parent, v.recordPos, v.name, v.kind));
            EXPECT_EQ(app.table.RecordAt(h), r);

            n.walked = r;
            n.known = true;
            n.renamed = n.replaced = n.dirty = n.pending = false;
            n.item = h;
            m.byItem[static_cast<std::size_t>(h)] = flat[k].first;
        }
        EXPECT_EQ(app.table.Count(), a.table.Count());
        m.At(0).dirty = false;
        m.pending = false;
        m.tableUtf8 = false;
        bool other = false;
        for (const auto& [n, _] : flat) {
            const std::string& name = m.At(n).name;
            if (IsPrintableAscii(name)) continue;
            other = other || !IsValidUtf8(name);
            m.tableUtf8 = m.tableUtf8 || std::any_of(name.begin(), name.end(),
                                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        }
        m.tableUtf8 = m.tableUtf8 && !other;
    }
    void Rebuild(ArchiveBuilder& b) {
        Remake(b);
        File main;
        ASSERT_TRUE(main.Open(mainPath, File::Mode::Read));
        ASSERT_EQ(main.ReadAt(0, header_), static_cast<std::int64_t>(kHeaderSize));
    }

    /// The failures the test has recorded so far.
    static int Failures() {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }
    /// Commits of one random script on one random archive.
    void RunScript(std::uint32_t number);

    std::array<std::uint8_t, kHeaderSize> header_{};
};

/// Random staging calls, some of them breaking a rule, drawn against the model's tree.
class Script {
public:
    Script(std::mt19937& rng, Model& m) : rng_(rng), m_(m) {}

    std::string Caption(bool file) {
        // "über" with octal escapes: a hex escape would take the "b" with it.
        static const char* const bases[] = {"grass",       "wall",         "sky",          "A",      "caf\xC3\xA9",
                                            "\303\274ber", "na\xC3\xAFve", "\xE3\x81\x82", "sp ace", "dot.ted"};
        static const char* const exts[] = {"", ".DDS", ".txt", ".WAV", ".longer"};
        std::string c = bases[Roll(rng_, std::size(bases))];
        if (Roll(rng_, 2)) c += std::to_string(Roll(rng_, 3));
        if (file) c += exts[Roll(rng_, std::size(exts))];
        return c;
    }
    std::string BadCaption() {
        static const char* const bad[] = {"a\\b.txt", "..", ".", "back\\slash"};
        return bad[Roll(rng_, std::size(bad))];
    }
    std::vector<std::int32_t> Live(int want) const {  // want: 0 any, 1 directories (and the root), 2 files
        std::vector<std::int32_t> out;
        if (want == 1) out.push_back(0);
        for (const auto& [n, _] : m_.Flatten())
            if (want == 0 || (want == 1) == m_.At(n).dir) out.push_back(n);
        return out;
    }
    std::int32_t Pick(const std::vector<std::int32_t>& from) { return from[Roll(rng_, from.size())]; }
    /// The path of a node as a user names it: its path, "/" before it, or "#N" when it was in the table.
    std::string Name(std::int32_t n) {
        const unsigned r = Roll(rng_, 10);
        if (r < 2 && m_.At(n).item > 0) return "#" + std::to_string(m_.At(n).item);
        return (r == 2 ? "/" : "") + m_.Path(n);
    }
    static std::string Join(const std::string& dir, const std::string& rest) {
        return dir.empty() ? rest : dir + "/" + rest;
    }
    std::vector<std::uint8_t> Data() {
        std::vector<std::uint8_t> d(Roll(rng_, 200));
        const std::string tag = "data" + std::to_string(serial_++) + ":";
        std::copy_n(tag.begin(), std::min(tag.size(), d.size()), d.begin());
        for (std::size_t k = tag.size(); k < d.size(); ++k) d[k] = static_cast<std::uint8_t>(rng_());
        return d;
    }

    /// One staging call on the edit and the model; false when they disagree on whether it is refused.
    bool Step(ArchiveEdit& edit, std::string& said) {
        const unsigned op = Roll(rng_, 100);
        const auto staged = [&] { return std::tuple(edit.Pending(), edit.PendingFiles(), edit.PendingBytes()); };
        const auto before = staged();
        Failure got;
        bool want = false;
        if (op < 25) {
            const std::int32_t dir = Pick(Live(1));
            std::string path = m_.Path(dir);
            const auto& children = m_.At(dir).children;
            std::string caption = Caption(true);
            if (Roll(rng_, 10) < 3) {
                for (unsigned k = 1 + Roll(rng_, 2); k-- > 0;)
                    path = Join(path, Roll(rng_, 12) ? Caption(false) : BadCaption());
            } else if (!children.empty() && Roll(rng_, 6) == 0) {
                caption = Model::Shown(m_.Caption(children[Roll(rng_, children.size())]));
            }
            if (Roll(rng_, 12) == 0) caption = BadCaption();
            path = Join(path, caption);
            const std::vector<std::uint8_t> data = Data();
            said = "WriteData " + path;
            want = m_.WriteData(path, data);
            got = edit.WriteData(path, data);
        } else if (op < 38) {
            std::string path = m_.Path(Pick(Live(1)));
            for (unsigned k = 1 + Roll(rng_, 3); k-- > 0;) {
                const unsigned r = Roll(rng_, 12);
                std::string part = r == 0 ? BadCaption() : Caption(r == 1);
                if (r == 2) {
                    const std::optional<std::int32_t> there = m_.Resolve(path);
                    if (there && !m_.At(*there).children.empty())
                        part = Model::Shown(m_.Caption(Pick(m_.At(*there).children)));
                }
                path = Join(path, part);
            }
            said = "MakeDirectory " + path;
            want = m_.MakeDirectory(path);
            got = edit.MakeDirectory(path);
        } else if (op < 60) {
            const std::vector<std::int32_t> live = Live(0);
            if (live.empty()) return true;
            const std::int32_t n = Pick(live);
            const std::string item = Name(n);
            std::string to;
            const unsigned r = Roll(rng_, 20);
            if (r < 7) {
                to = Name(Pick(Live(1)));  // into a directory (itself or one below it now and then)
                if (!to.empty() && to.front() == '#') to = m_.Path(Pick(Live(1)));
            } else if (r < 13) {
                to = Join(m_.Path(m_.At(n).parent), r == 12 ? BadCaption() : Caption(!m_.At(n).dir));
            } else if (r < 17) {
                to = Join(m_.Path(Pick(Live(1))), Caption(!m_.At(n).dir));
            } else if (r < 19) {
                const std::vector<std::int32_t> files = Live(2);
                to = files.empty() ? std::string("x") : m_.Path(Pick(files));  // onto a file: taken
            } else {
                to = "no such directory/" + Caption(true);
            }
            said = "Move " + item + " -> " + to;
            want = m_.Move(item, to);
            got = edit.Move(item, to);
        } else if (op < 76) {
            std::string item;
            const unsigned r = Roll(rng_, 20);
            const std::vector<std::int32_t> live = Live(0);
            if (r == 0 || live.empty()) {
                item = r % 2 ? "" : "/";
            } else if (r == 1) {
                // An item removed earlier in the batch, by its index.
                std::vector<std::int32_t> gone;
                for (std::size_t i = 1; i < m_.byItem.size(); ++i)
                    if (!m_.Alive(m_.byItem[i])) gone.push_back(static_cast<std::int32_t>(i));
                item = gone.empty() ? "#" + std::to_string(m_.byItem.size()) : "#" + std::to_string(Pick(gone));
            } else {
                item = Name(Pick(live));
            }
            said = "Remove " + item;
            want = m_.Remove(item);
            got = edit.Remove(item);
        } else if (op < 90) {
            const std::vector<std::int32_t> files = Live(2);
            const std::string item = files.empty() || Roll(rng_, 10) == 0 ? Name(Pick(Live(1))) : Name(Pick(files));
            const std::vector<std::uint8_t> data = Data();
            said = "Replace " + item;
            want = m_.Replace(item, data);
            got = edit.Replace(item, data);
        } else {
            // Moves of a directory into itself or below it.
            std::vector<std::int32_t> dirs = Live(1);
            dirs.erase(dirs.begin());
            if (dirs.empty()) return true;
            const std::int32_t d = Pick(dirs);
            std::vector<std::int32_t> below{d};
            for (std::size_t k = 0; k < below.size(); ++k)
                for (std::int32_t c : m_.At(below[k]).children)
                    if (m_.At(c).dir) below.push_back(c);
            const std::string item = m_.Path(d);
            const std::string to = Join(m_.Path(Pick(below)), Roll(rng_, 2) ? Caption(false) : "");
            said = "Move " + item + " -> " + to;
            want = m_.Move(item, to);
            got = edit.Move(item, to);
        }
        said += want ? " (done)" : " (refused)";
        if (got.Failed() == want) {
            said += got.Failed() ? ": " + got.Text() : "";
            return false;
        }
        if (got.Failed()) {
            if (got.Text().empty()) said += ": a refusal without words";
            if (staged() != before) said += ": the refusal staged something";
            return staged() == before && !got.Text().empty();
        }
        return true;
    }

private:
    std::mt19937& rng_;
    Model& m_;
    int serial_ = 0;
};

// Every commit of a random script walks to the model's tree with verify clean; entries nothing changed
// keep their records, stored names, trailers and data; the table held is the walk's; a refused call
// stages nothing.
TEST_F(EditScriptTest, RandomScriptsWalkToTheModel) {
    for (std::uint32_t number = 1; number <= 24; ++number) {
        SCOPED_TRACE("script " + std::to_string(number));
        RunScript(number);
    }
}

void EditScriptTest::RunScript(std::uint32_t number) {
    const std::optional<NameEncoding> encodings[] = {std::nullopt, std::nullopt, NameEncoding::Named("UTF-8"),
                                                     NameEncoding::Named("WINDOWS-1252")};
    std::mt19937 rng(number);
    ArchiveBuilder b;
    Model m = RandomArchive(rng, static_cast<NameKind>(number % 3), b);
    Rebuild(b);
    const int failures = Failures();
    ExpectModel(m, true);
    if (Failures() != failures) return;
    std::unique_ptr<ArchiveEdit> edit;
    Script script(rng, m);
    for (int commit = 0; commit < 6; ++commit) {
        SCOPED_TRACE("commit " + std::to_string(commit));
        if (!edit || Roll(rng, 2)) {
            EditOptions options;
            options.volume = std::array{0, 0, 1, 3}[Roll(rng, 4)];
            options.encoding = encodings[Roll(rng, std::size(encodings))];
            if (Roll(rng, 6) == 0) options.typeText = "BIN";
            edit = std::make_unique<ArchiveEdit>(app, options);
            ASSERT_FALSE(edit->Refusal().Failed()) << edit->Refusal().Text();
            m.newVolume = options.volume;
            m.typeText = options.typeText;
            m.namer = {options.encoding, false, false};
        }
        std::string log;
        for (unsigned step = 1 + Roll(rng, 6); step-- > 0;) {
            std::string said;
            ASSERT_TRUE(script.Step(*edit, said)) << log << said;
            log += said + "\n";
            ASSERT_EQ(edit->Pending(), m.pending) << log;
            ASSERT_EQ(std::pair(edit->PendingFiles(), edit->PendingBytes()), m.Staged()) << log;
        }
        const auto [files, bytes] = m.Staged();
        const std::uintmax_t mainSize = fs::file_size(mainPath);
        const EditResult r = edit->Commit();
        ASSERT_TRUE(r.Ok()) << log << r.failure.Text();
        EXPECT_EQ(std::pair(r.filesAdded, r.bytesAdded), std::pair(files, bytes)) << log;
        if (!m.pending) {
            EXPECT_EQ(fs::file_size(mainPath), mainSize) << log;  // nothing staged: nothing written
        }
        ExpectModel(m);
        ASSERT_EQ(Failures(), failures) << log;
        // Now and then a replacement through the table the commit left.
        const std::vector<std::int32_t> live = script.Live(2);
        if (Roll(rng, 4) == 0 && !live.empty()) {
            const std::int32_t n = script.Pick(live);
            const std::vector<std::uint8_t> data = script.Data();
            WriteText(root / "chosen.bin", std::string(data.begin(), data.end()));
            ASSERT_EQ(ReplaceItemData(app, m.At(n).item, (root / "chosen.bin").string()).Text(), "");
            m.At(n).data = data;
            m.At(n).replaced = true;
        }
    }
}

// ---- The rules, case by case -----------------------------------------------------------------------

// Textures/{grass.DDS, wall.DDS, Detail/moss.DDS}, Sounds/door.WAV (volume 1), readme.TXT, notes (no type).
class EditRulesTest : public EditTest {
protected:
    void Build(ArchiveBuilder& b) override {
        const auto tex = b.AddDir(ArchiveBuilder::kRoot, "Textures");
        b.AddFile(tex, "grass", "DDS", "grass-data");
        b.AddFile(tex, "wall", "DDS", "wall-data");
        b.AddFile(b.AddDir(tex, "Detail"), "moss", "DDS", "moss-data");
        b.AddFile(b.AddDir(ArchiveBuilder::kRoot, "Sounds"), "door", "WAV", "door-data", 1);
        b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", "hello");
        b.AddFile(ArchiveBuilder::kRoot, "notes", "", "n");
    }
    std::int32_t Item(std::string_view path) const { return *ItemNames(app.table, app.encoding).Resolve(path); }
    /// The stored name of the item at `path` in a fresh walk; "<none>" when no item is there.
    std::string StoredName(std::string_view path) {
        OpenedArchive a(nullptr);
        std::string error;
        EXPECT_TRUE(OpenArchiveForUpkeep(mainPath.string(), a, error)) << error;
        const std::optional<std::int32_t> i = ItemNames(a.table, NameEncoding()).Resolve(path);
        return i ? std::string(a.table.At(*i).name) +
                       (a.table.At(*i).IsFile() ? "|" + std::string(a.table.At(*i).typeText) : "")
                 : "<none>";
    }
    const std::vector<std::string> kListing = {"Textures/",
                                               "Textures/grass.DDS=grass-data",
                                               "Textures/wall.DDS=wall-data",
                                               "Textures/Detail/",
                                               "Textures/Detail/moss.DDS=moss-data",
                                               "Sounds/",
                                               "Sounds/door.WAV=door-data",
                                               "readme.TXT=hello",
                                               "notes=n"};
};

struct RuleCase {
    const char* label;
    std::function<Failure(ArchiveEdit&)> call;
    std::string rule;  // the refusal's words
};

// A call that breaks a rule says which and stages nothing: the commit after it writes nothing.
TEST_F(EditRulesTest, RefusedCallsStageNothing) {
    const std::string taken = "An item of that name is already in the directory";
    const std::string separator = "A name cannot hold \"/\", \"\\\" or a zero byte";
    const std::string empty = "A name cannot be empty, \".\" or \"..\"";
    const std::string itself = "A directory cannot be moved into itself";
    const RuleCase cases[] = {
        {"FileOfATakenCaption", [](ArchiveEdit& e) { return e.WriteData("Textures/grass.DDS", Bytes("x")); }, taken},
        {"FileWhereADirectoryIs", [](ArchiveEdit& e) { return e.WriteData("Textures", Bytes("x")); }, taken},
        {"DirectoryWhereAFileIs", [](ArchiveEdit& e) { return e.MakeDirectory("notes"); },
         "A file stands where a directory is named"},
        {"DirectoryBelowAFile", [](ArchiveEdit& e) { return e.MakeDirectory("readme.TXT/x/y"); },
         "A file stands where a directory is named"},
        {"FileMovedOntoAFile", [](ArchiveEdit& e) { return e.Move("readme.TXT", "Textures/grass.DDS"); }, taken},
        {"DirectoryRenamedAsAFile", [](ArchiveEdit& e) { return e.Move("Sounds", "notes"); }, taken},
        {"BackslashInAFile", [](ArchiveEdit& e) { return e.WriteData("New/Dir/a\\b.DDS", Bytes("x")); }, separator},
        {"BackslashInADirectory", [](ArchiveEdit& e) { return e.MakeDirectory("New/x\\y/z"); }, separator},
        {"BackslashInARename", [](ArchiveEdit& e) { return e.Move("readme.TXT", "read\\me.TXT"); }, separator},
        {"DotDotAsAFile", [](ArchiveEdit& e) { return e.WriteData("New/..", Bytes("x")); }, empty},
        {"DotAsADirectory", [](ArchiveEdit& e) { return e.MakeDirectory("New/./x"); }, empty},
        {"DotDotAsARename", [](ArchiveEdit& e) { return e.Move("readme.TXT", "Textures/.."); }, empty},
        {"NoPathForAFile", [](ArchiveEdit& e) { return e.WriteData("/", Bytes("x")); }, "A new file needs a path"},
        {"IndexForAFile", [](ArchiveEdit& e) { return e.WriteData("#2", Bytes("x")); }, "A new file needs a path"},
        {"DirectoryIntoItself", [](ArchiveEdit& e) { return e.Move("Textures", "Textures/Inner"); }, itself},
        {"DirectoryBelowItself", [](ArchiveEdit& e) { return e.Move("Textures", "Textures/Detail"); }, itself},
        {"DirectoryBelowItselfByIndex", [](ArchiveEdit& e) { return e.Move("#1", "Textures/Detail/x"); }, itself},
        {"RootRemoved", [](ArchiveEdit& e) { return e.Remove("/"); }, "The root cannot be removed"},
        {"RootRemovedByEmptyPath", [](ArchiveEdit& e) { return e.Remove(""); }, "The root cannot be removed"},
        {"RootRemovedByIndex", [](ArchiveEdit& e) { return e.Remove("#0"); }, "The root cannot be removed"},
        {"RootMoved", [](ArchiveEdit& e) { return e.Move("/", "Sounds"); }, "The root cannot be moved"},
        {"NoSuchItem", [](ArchiveEdit& e) { return e.Remove("Textures/sky.DDS"); }, "No such item"},
        {"NoSuchIndex", [](ArchiveEdit& e) { return e.Remove("#10"); }, "No such item"},
        {"NoSuchTarget", [](ArchiveEdit& e) { return e.Move("readme.TXT", "Models/readme.TXT"); }, "No such directory"},
        {"DirectoryReplaced", [](ArchiveEdit& e) { return e.Replace("Sounds", Bytes("x")); }, "Not a file item"},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto before = Files();
        ArchiveEdit edit(app);
        const Failure f = c.call(edit);
        EXPECT_EQ(f.cause, Cause::Other);
        EXPECT_EQ(f.detail, c.rule);
        EXPECT_FALSE(edit.Pending());
        EXPECT_EQ(std::pair(edit.PendingFiles(), edit.PendingBytes()), std::pair(std::int64_t{0}, std::int64_t{0}));
        EXPECT_TRUE(edit.Commit().Ok());
        EXPECT_EQ(Files(), before);
        // The edit goes on: what it stages next is committed alone.
        ASSERT_FALSE(edit.WriteData("after.bin", Bytes("after")).Failed());
        ASSERT_TRUE(edit.Commit().Ok());
        std::vector<std::string> want = kListing;
        want.push_back("after.bin=after");
        EXPECT_EQ(Listing(), want);
        Restart();
    }
}

/// Each staging call and the commit of an edit that is refused as a whole: they all give its refusal.
void ExpectRefusedWhole(AppState& app, const std::string& rule) {
    ArchiveEdit edit(app);
    EXPECT_EQ(edit.Refusal().detail, rule);
    EXPECT_EQ(edit.Refusal().subject, app.reader.Path());
    const Failure calls[] = {edit.WriteData("new.bin", Bytes("x")),
                             edit.MakeDirectory("New"),
                             edit.Remove("#1"),
                             edit.Move("#1", "moved"),
                             edit.Replace("#1", Bytes("x")),
                             edit.Add("", app.reader.Path(), "copy.rez"),
                             edit.Commit().failure};
    for (const Failure& f : calls) EXPECT_EQ(f.Text(), edit.Refusal().Text());
    EXPECT_FALSE(edit.Pending());
}

// An archive whose walk met damage or a bad item type, or did not end, and one open for reading only,
// take no edit: the archive stays as it was.
TEST_F(EditRulesTest, ArchivesThatTakeNoEdit) {
    const struct {
        const char* label;
        std::function<void(ArchiveBuilder&)> build;
        std::string rule;
    } cases[] = {
        {"BadItemType",
         [](ArchiveBuilder& b) {
             const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
             b.AddFile(d, "B", "TXT", "b");
             b.AddBadKind(d, 2);
             b.AddFile(ArchiveBuilder::kRoot, "E", "TXT", "e");
         },
         text::kEditAfterBadType},
        {"Cycle",
         [](ArchiveBuilder& b) {
             const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
             b.AddFile(d, "B", "TXT", "b");
             b.PointDirAt(d, ArchiveBuilder::kRoot);
         },
         text::kEditAfterDamage},
        {"CutOff",
         [](ArchiveBuilder& b) {
             b.AddFile(ArchiveBuilder::kRoot, "A", "TXT", "a");
             b.AddFile(ArchiveBuilder::kRoot, "B", "TXT", "b");
             b.SetDirSizeDelta(ArchiveBuilder::kRoot, 30);
         },
         text::kEditAfterDamage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveBuilder b;
        c.build(b);
        Remake(b);
        ASSERT_FALSE(app.walk.Clean());
        const auto before = Files();
        ExpectRefusedWhole(app, c.rule);
        EXPECT_EQ(Files(), before);
    }

    // A walk that did not keep what it read, or was not run to its end.
    Restart();
    const auto before = Files();
    app.walk.loaded.reset();
    ExpectRefusedWhole(app, text::kEditPartialWalk);
    EXPECT_EQ(Files(), before);
}

TEST_F(EditRulesTest, PosixReadOnlyArchive) {
#if defined(_WIN32)
    GTEST_SKIP() << "file modes are POSIX only";
#else
    app.reader.Close();
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(arc, fs::perms::all);
    for (const auto& e : fs::directory_iterator(arc))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = Files();
    const std::string failure = AsPlainUser([&]() -> std::string {
        AppState ro;
        FakeServices f;
        if (!ro.reader.Open(mainPath.string())) return "not opened: " + ro.reader.OpenError();
        if (ro.reader.Writable()) return "opened for writing";
        ro.walk = LoadDirectory(ro.table, ro.reader, WalkServicesOf(f.Bundle()));
        if (!ro.walk.Clean() || !ro.walk.loaded) return "not walked";
        ExpectRefusedWhole(ro, text::kReadOnlyArchive);
        return ::testing::Test::HasFailure() ? "see the failures above" : "";
    });
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Files(), before);
#endif
}

// Positions are signed 32-bit: a commit that would take a file past 2^31-1 bytes is refused before
// anything is written. The files are made that long sparsely, after they were built.
TEST_F(EditRulesTest, AFileWouldPassTwoGiB) {
    constexpr std::int64_t kMax = 2'147'483'647;
    const auto heads = [&] {  // each file's size, its first bytes and its last
        std::map<std::string, std::string> seen;
        for (const auto& e : fs::directory_iterator(arc)) {
            File f;
            EXPECT_TRUE(f.Open(e.path(), File::Mode::Read));
            const std::int64_t size = f.Size();
            std::string bytes(4096, '\0');
            std::string tail(4096, '\0');
            const auto span = [](std::string& t) {
                return std::span(reinterpret_cast<std::uint8_t*>(t.data()), t.size());
            };
            bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, f.ReadAt(0, span(bytes)))));
            tail.resize(static_cast<std::size_t>(
                std::max<std::int64_t>(0, f.ReadAt(std::max<std::int64_t>(0, size - 4096), span(tail)))));
            seen[GenericUtf8(e.path().filename())] = std::to_string(size) + "|" + bytes + "|" + tail;
        }
        return seen;
    };
    const struct {
        const char* label;
        std::int32_t volume;  // the file made long
        std::int64_t size;    // its length
        std::int32_t addTo;   // the volume new data goes to
        std::function<Failure(ArchiveEdit&)> call;
        bool volumeRefused;  // refused for the volume's limit, not the main file's
    } cases[] = {
        {"DataIntoTheMainFile", 0, kMax - 3000, 0,
         [](ArchiveEdit& e) { return e.WriteData("big.bin", std::vector<std::uint8_t>(3000, 'b')); }, false},
        {"BlocksPastTheEnd", 0, kMax - 40, 1, [](ArchiveEdit& e) { return e.WriteData("Textures/b.bin", Bytes("b")); },
         false},
        {"ReplacementInTheMainFile", 0, kMax - 10, 1,
         [](ArchiveEdit& e) { return e.Replace("readme.TXT", std::vector<std::uint8_t>(11, 'r')); }, false},
        {"DataIntoAVolume", 1, kMax - 10, 1,
         [](ArchiveEdit& e) { return e.WriteData("big.bin", std::vector<std::uint8_t>(11, 'b')); }, true},
        {"ReplacementInAVolume", 1, kMax - 5, 0,
         [](ArchiveEdit& e) { return e.Replace("Sounds/door.WAV", Bytes("longer")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Restart();
        CloseArchive(app.table, app.reader, fake, fake);
        fs::resize_file(c.volume == 0 ? mainPath : fs::path(VolumePathOf(mainPath.string(), c.volume)),
                        static_cast<std::uintmax_t>(c.size));
        Walk();
        ASSERT_TRUE(app.walk.Clean());
        const auto before = heads();
        EditOptions options;
        options.volume = c.addTo;
        ArchiveEdit edit(app, options);
        ASSERT_FALSE(c.call(edit).Failed());
        const EditResult r = edit.Commit();
        ASSERT_FALSE(r.Ok());
        EXPECT_FALSE(r.tailLeft);
        if (!c.volumeRefused) {
            EXPECT_EQ(r.failure.Text(), text::kMainFilePast2GiB);
        } else {
            EXPECT_EQ(r.failure.subject, app.reader.VolumePath(c.volume));
            EXPECT_NE(r.failure.detail.find("2 GiB"), std::string::npos) << r.failure.detail;
        }
        EXPECT_EQ(heads(), before);
    }

    // What fits goes in: the data to a volume, the blocks to the end of the main file, right up to its limit.
    Restart();
    CloseArchive(app.table, app.reader, fake, fake);
    fs::resize_file(mainPath, static_cast<std::uintmax_t>(kMax - 4096));
    Walk();
    EditOptions options;
    options.volume = 1;
    ArchiveEdit edit(app, options);
    ASSERT_FALSE(edit.WriteData("big.bin", std::vector<std::uint8_t>(8192, 'b')).Failed());
    const EditResult r = edit.Commit();
    ASSERT_TRUE(r.Ok()) << r.failure.Text();
    std::vector<std::string> want = kListing;
    want.push_back("big.bin=" + std::string(8192, 'b'));
    EXPECT_EQ(Listing(), want);
}

// New names are stored in the encoding given, else in UTF-8 when the archive's names that are not
// ASCII are all valid UTF-8 (and there are some), else in the ANSI code page (Windows-1252 here).
TEST_F(EditRulesTest, NewNamesFollowTheArchivesEncoding) {
    const std::string utf8Name = "\xC3\xA9t\xC3\xA9";  // "été" in UTF-8
    const std::string ansiName = "caf\xE9";            // "café" in Windows-1252
    const struct {
        const char* label;
        std::vector<std::string> held;  // names the archive holds besides its ASCII ones
        const char* encoding;           // given; "" for none
        const char* caption;
        std::string want;  // the new entry's stored name and type text, or the refusal
    } cases[] = {
        {"AsciiArchive", {}, "", "\xC3\xA9.txt", "\xE9|txt"},
        {"Utf8Archive", {utf8Name}, "", "\xC3\xA9.txt", "\xC3\xA9|txt"},
        {"MixedArchive", {utf8Name, ansiName}, "", "\xC3\xA9.txt", "\xE9|txt"},
        {"AnsiArchive", {ansiName}, "", "\xC3\xA9.txt", "\xE9|txt"},
        {"Utf8Given", {}, "UTF-8", "\xC3\xA9.txt", "\xC3\xA9|txt"},
        {"AnsiGiven", {utf8Name}, "WINDOWS-1252", "\xC3\xA9.txt", "\xE9|txt"},
        {"Cp932Given", {}, "CP932", "\xE3\x81\x82.txt", "\x82\xA0|txt"},
        {"AnsiCannotHoldIt", {}, "", "\xE3\x81\x82.txt", "The name cannot be stored in the ANSI code page"},
        {"Utf8HoldsIt", {utf8Name}, "", "\xE3\x81\x82.txt", "\xE3\x81\x82|txt"},
        {"TypeTextEncodedToo", {}, "", "x.\xC3\xA9", "x|\xE9"},
        {"TypeTooLongOnceEncoded", {utf8Name}, "", "x.\xC3\xA9\xC3\xA9\xC3\xA9", "x.\xC3\xA9\xC3\xA9\xC3\xA9|"},
        {"AsciiAsItIs", {ansiName}, "CP932", "plain.txt", "plain|txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ArchiveBuilder b;
        Build(b);
        for (const std::string& name : c.held) b.AddFile(ArchiveBuilder::kRoot, name, "TXT", "held");
        Remake(b);
        EditOptions options;
        if (*c.encoding) options.encoding = NameEncoding::Named(c.encoding);
        ArchiveEdit edit(app, options);
        const Failure f = edit.WriteData(std::string("Textures/") + c.caption, Bytes("new"));
        if (f.Failed()) {
            EXPECT_EQ(f.detail, c.want);
            EXPECT_FALSE(edit.Pending());
            continue;
        }
        ASSERT_TRUE(edit.Commit().Ok());
        // The new file is the last entry of Textures.
        OpenedArchive a(nullptr);
        std::string error;
        ASSERT_TRUE(OpenArchiveForUpkeep(mainPath.string(), a, error)) << error;
        std::int32_t last = 0;
        for (std::int32_t i = a.table.FirstChild(1); i != 0; i = a.table.NextSibling(i)) last = i;
        EXPECT_EQ(std::string(a.table.At(last).name) + "|" + std::string(a.table.At(last).typeText), c.want);
    }

    // A rename follows the same rule.
    Restart();
    ArchiveEdit edit(app);
    ASSERT_FALSE(edit.Move("readme.TXT", "r\xC3\xA9sum\xC3\xA9.TXT").Failed());
    ASSERT_TRUE(edit.Commit().Ok());
    EXPECT_EQ(StoredName("r\xC3\xA9sum\xC3\xA9.TXT"), "r\xE9sum\xE9|TXT");
}

// EditOptions::typeText gives new files their type text in place of the one their names give.
TEST_F(EditRulesTest, TypeTextGiven) {
    WriteText(root / "leaf.png", "leaf");
    const struct {
        const char* label;
        const char* type;
        std::function<Failure(ArchiveEdit&)> call;
        const char* path;  // where the item is looked up afterwards
        std::string want;  // its stored name and type text, or the refusal
    } cases[] = {
        {"InPlaceOfTheExtension", "DDS", [](ArchiveEdit& e) { return e.WriteData("sky.png", Bytes("s")); }, "sky.DDS",
         "sky|DDS"},
        {"ToABareName", "WAV", [](ArchiveEdit& e) { return e.WriteData("Sounds/bell", Bytes("b")); }, "Sounds/bell.WAV",
         "bell|WAV"},
        {"BesideALongExtension", "BIN", [](ArchiveEdit& e) { return e.WriteData("x.longer", Bytes("x")); },
         "x.longer.BIN", "x.longer|BIN"},
        {"ToAnAddedFile", "DDS", [&](ArchiveEdit& e) { return e.Add("Textures", root / "leaf.png"); },
         "Textures/leaf.DDS", "leaf|DDS"},
        {"NotToARename", "DDS", [](ArchiveEdit& e) { return e.Move("readme.TXT", "readme.md"); }, "readme.md",
         "readme|md"},
        {"TooLong", "TOOLONG", [](ArchiveEdit& e) { return e.WriteData("x.bin", Bytes("x")); }, "",
         "A type text holds at most 4 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Restart();
        EditOptions options;
        options.typeText = c.type;
        ArchiveEdit edit(app, options);
        const Failure f = c.call(edit);
        if (f.Failed()) {
            EXPECT_EQ(f.detail, c.want);
            EXPECT_FALSE(edit.Pending());
            continue;
        }
        ASSERT_TRUE(edit.Commit().Ok());
        EXPECT_EQ(StoredName(c.path), c.want);
    }
}

// Another program's write since the table was read (an edit, a replacement, a volume grown): an edit
// and a replacement from the stale table refuse and change nothing. Opened again, the archive takes both.
TEST_F(EditRulesTest, AStaleTableRefuses) {
    const fs::path chosen = root / "chosen.bin";
    WriteText(chosen, "chosen");
    const struct {
        const char* label;
        std::function<bool(AppState&)> write;
        std::string added;  // the listing line the other write made
    } cases[] = {
        {"AnotherEdit",
         [](AppState& other) {
             ArchiveEdit e(other);
             return !e.WriteData("other.bin", Bytes("other")).Failed() && e.Commit().Ok();
         },
         "other.bin=other"},
        {"AnotherEditIntoAVolume",
         [](AppState& other) {
             EditOptions options;
             options.volume = 1;
             ArchiveEdit e(other, options);
             return !e.WriteData("other.bin", Bytes("other")).Failed() && e.Commit().Ok();
         },
         "other.bin=other"},
        {"AnotherReplacement",
         [&](AppState& other) {
             return !ReplaceItemData(other, *ItemNames(other.table, other.encoding).Resolve("notes"), chosen.string())
                         .Failed();
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Restart();
        ArchiveEdit mine(app);
        ASSERT_FALSE(mine.WriteData("mine.bin", Bytes("mine")).Failed());  // staged from the table read now

        AppState other;
        ASSERT_TRUE(other.reader.Open(mainPath.string()));
        other.walk = LoadDirectory(other.table, other.reader, WalkServicesOf(s));
        ASSERT_TRUE(c.write(other));
        other.reader.Close();
        const auto before = Files();

        const EditResult r = mine.Commit();
        EXPECT_EQ(r.failure.Text(), app.reader.Path() + ": " + text::kArchiveChanged);
        EXPECT_FALSE(r.tailLeft);
        EXPECT_EQ(Files(), before);
        const std::string detail = ReplaceItemData(app, Item("readme.TXT"), chosen.string()).Text();
        EXPECT_NE(detail.find(text::kArchiveChanged), std::string::npos) << detail;
        EXPECT_EQ(Files(), before);

        Walk();
        ArchiveEdit again(app);
        ASSERT_FALSE(again.WriteData("mine.bin", Bytes("mine")).Failed());
        ASSERT_TRUE(again.Commit().Ok());
        ASSERT_EQ(ReplaceItemData(app, Item("readme.TXT"), chosen.string()).Text(), "");
        std::vector<std::string> want = kListing;
        want[7] = "readme.TXT=chosen";
        if (c.added.empty()) want[8] = "notes=chosen";
        if (!c.added.empty()) want.push_back(c.added);
        want.push_back("mine.bin=mine");
        EXPECT_EQ(Listing(), want);
    }

    // A volume that another program made longer.
    Restart();
    ArchiveEdit mine(app);
    ASSERT_FALSE(mine.Replace("Sounds/door.WAV", Bytes("new door")).Failed());
    {
        std::ofstream grow(VolumePathOf(mainPath.string(), 1), std::ios::binary | std::ios::app);
        grow << "appended by another program";
    }
    const auto before = Files();
    EXPECT_EQ(mine.Commit().failure.cause, Cause::ArchiveChanged);
    const std::string detail = ReplaceItemData(app, Item("Sounds/door.WAV"), chosen.string()).Text();
    EXPECT_NE(detail.find(text::kArchiveChanged), std::string::npos) << detail;
    EXPECT_EQ(Files(), before);
}

/// Asks to stop once the data told of reaches a count.
class StopAfter : public ProgressSink {
public:
    explicit StopAfter(std::int64_t bytes) : limit_(bytes) {}
    void Progress(std::int64_t done, std::int64_t) override { done_ = done; }
    bool Cancelled() override { return done_ >= limit_; }

private:
    std::int64_t limit_;
    std::int64_t done_ = 0;
};

// A stop at any moment of a commit leaves every file as it was and no volume made; the edit keeps what
// it staged, and a commit after it writes that.
TEST_F(EditRulesTest, CancelLeavesTheArchiveAsItWas) {
    const std::string large(3 << 20, 'L');  // read from its file in pieces, asked between them
    WriteText(root / "large.bin", large);
    const std::int64_t small = 100'000;
    const std::int64_t total = 2 * small + static_cast<std::int64_t>(large.size()) + 5;
    for (const std::int64_t after :
         {std::int64_t{0}, std::int64_t{1}, small, small + 1, 2 * small + (1 << 20), total - 1, total}) {
        SCOPED_TRACE(after);
        Restart();
        const auto before = Files();
        EditOptions options;
        options.volume = 3;  // a volume the commit makes
        ArchiveEdit edit(app, options);
        ASSERT_FALSE(edit.WriteData("Textures/a.bin", std::vector<std::uint8_t>(small, 'a')).Failed());
        ASSERT_FALSE(edit.Add("Models", root / "large.bin").Failed());
        ASSERT_FALSE(edit.WriteData("b.bin", std::vector<std::uint8_t>(small, 'b')).Failed());
        ASSERT_FALSE(edit.Replace("readme.TXT", Bytes("fresh")).Failed());  // into the main file
        ASSERT_FALSE(edit.Remove("Sounds").Failed());
        ASSERT_EQ(edit.PendingBytes(), total);
        StopAfter stop(after);
        const EditResult r = edit.Commit(&stop);
        EXPECT_TRUE(r.failure.Cancelled()) << r.failure.Text();
        EXPECT_FALSE(r.tailLeft);
        EXPECT_EQ(Files(), before);
        EXPECT_FALSE(fs::exists(VolumePathOf(mainPath.string(), 3)));

        ASSERT_TRUE(edit.Commit().Ok());
        const std::vector<std::string> want = {"Textures/",
                                               "Textures/grass.DDS=grass-data",
                                               "Textures/wall.DDS=wall-data",
                                               "Textures/Detail/",
                                               "Textures/Detail/moss.DDS=moss-data",
                                               "Textures/a.bin=" + std::string(small, 'a'),
                                               "readme.TXT=fresh",
                                               "notes=n",
                                               "Models/",
                                               "Models/large.bin=" + large,
                                               "b.bin=" + std::string(small, 'b')};
        EXPECT_EQ(Listing(), want);
    }
}

// Every write and flush of a commit fails in turn, once or from then on. Once: the cut back restores
// every file byte for byte and makes no volume. From then on (the cut back fails too): the archive is
// the old tree or the new one, whole, with verify clean.
TEST_F(EditRulesTest, FaultAtEveryWriteAndFlush) {
    const std::vector<std::string> old = Listing();
    const std::vector<std::string> fresh = {"Textures/",
                                            "Textures/grass.DDS=grass-data",
                                            "Textures/wall.DDS=wall-data",
                                            "Textures/Detail/",
                                            "Textures/Detail/moss.DDS=moss-data",
                                            "Textures/sky.DDS=" + std::string(5000, 's'),
                                            "Sounds/",
                                            "Sounds/door.WAV=new door",
                                            "Sounds/readme.TXT=hello",
                                            "notes=n",
                                            "Models/",
                                            "Models/Trees/"};
    for (const std::int32_t volume : {0, 4}) {
        for (const bool persistent : {false, true}) {
            SCOPED_TRACE(std::string(persistent ? "persistent" : "once") + ", volume " + std::to_string(volume));
            int faults = 0;
            for (int n = 1;; ++n) {
                ASSERT_LT(n, 40);
                SCOPED_TRACE(n);
                Restart();
                const auto before = Files();
                EditOptions options;
                options.volume = volume;
                ArchiveEdit edit(app, options);
                ASSERT_FALSE(edit.WriteData("Textures/sky.DDS", std::vector<std::uint8_t>(5000, 's')).Failed());
                ASSERT_FALSE(edit.Replace("Sounds/door.WAV", Bytes("new door")).Failed());  // volume 1
                ASSERT_FALSE(edit.Move("readme.TXT", "Sounds").Failed());
                ASSERT_FALSE(edit.MakeDirectory("Models/Trees").Failed());
                int count = 0;
                File::SetFaultHook([&](const char*) {
                    ++count;
                    return persistent ? count < n : count != n;
                });
                const EditResult r = edit.Commit();
                File::SetFaultHook({});
                if (count < n) {  // ran through without meeting the fault
                    ASSERT_TRUE(r.Ok()) << r.failure.Text();
                    EXPECT_EQ(Listing(), fresh);
                    break;
                }
                ++faults;
                ASSERT_FALSE(r.Ok());
                EXPECT_EQ(r.failure.cause, Cause::WriteFailed) << r.failure.Text();
                EXPECT_NE(r.failure.Text().find("Input/output error"), std::string::npos) << r.failure.Text();
                if (!persistent) {
                    EXPECT_FALSE(r.tailLeft);
                    EXPECT_EQ(Files(), before);
                    continue;
                }
                const std::vector<std::string> now = Listing();  // verify --full clean
                EXPECT_TRUE(now == old || now == fresh) << ::testing::PrintToString(now);
                if (now == old && !r.tailLeft) {
                    EXPECT_EQ(Files(), before);
                }
            }
            EXPECT_GE(faults, 4);  // the data, the blocks, the flushes, the root's write and its flush
        }
    }
}

}  // namespace
}  // namespace qm::testing
