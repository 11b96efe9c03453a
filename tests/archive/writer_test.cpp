// The writer: a directory laid out and encoded by it walks back as the same items under either
// transform, with the blocks side by side after the header and zero trailers.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/ArchiveTestUtil.h"
#include "archive/ArchiveWriter.h"

namespace qm::testing {
namespace {

// Items are numbered from 1 in list order and parent 0 is the root, so the item at index i is item
// i + 1. D is item 2, the unnamed directory is item 4, and deep names 4 as its parent. Tests below
// address entries by both numbering schemes, so reordering or inserting here breaks their indices
// and expected counts.
std::vector<WriterItem> SampleItems() {
    // Leaves kind at its default, which the tests below rely on being a file; only the dir helper
    // sets it.
    auto file = [](std::int32_t parent, std::string name, std::int32_t type, std::int32_t volume, std::int32_t pos,
                   std::int32_t size) {
        WriterItem w;
        w.parent = parent;
        w.name = std::move(name);
        w.file = FileRecord{pos, size, volume, 0x1234, type, -7, 0};
        return w;
    };
    auto dir = [](std::int32_t parent, std::string name, std::int32_t aux3) {
        WriterItem w;
        w.parent = parent;
        w.kind = ItemKind::Directory;
        w.name = std::move(name);
        w.aux3 = aux3;
        return w;
    };
    // Depth first: D's items right behind it, then the root's next entries.
    return {file(0, "A", TypeCodeOf("DDS"), 0, 500, 10),
            dir(0, "D", 42),
            file(2, "B", TypeCodeOf("TXT"), 1, 0, 3),
            dir(2, "", 0),
            file(4, "deep", 0, 2, 9, 0),
            file(2, "C", TypeCodeOf("WAVE"), 1, 3, 4),
            dir(0, "Empty", -1),
            file(0, "", 0, 0, 0, 0)};
}

// The parameter picks the transform: false for the built-in one, true for the one loaded from the
// library at QM_OTHER_TRANSFORM.
class WriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(WriterTest, DirectoryWalksBackAsTheSameItems) {
    std::shared_ptr<const RecordTransform> transform = std::make_shared<BuiltinTransform>();
    if (GetParam()) {
        TransformChoice c = LoadTransformLibrary(QM_OTHER_TRANSFORM);
        // An assertion rather than an expectation, since everything after it would work through a
        // null transform.
        ASSERT_TRUE(c.transform) << c.error;
        transform = c.transform;
    }
    const std::vector<WriterItem> items = SampleItems();
    const WriterList list(items);
    ASSERT_TRUE(list.Valid());
    const std::optional<DirectoryLayout> layout = LayOutDirectory(list);
    ASSERT_TRUE(layout);
    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
    // Distinctive values in otherwise unused spots, looked up again after reading to show that
    // these header fields survive the round trip.
    header.bytes2[5] = 0xAB;
    header.aux159 = 77;
    const std::vector<std::uint8_t> bytes = EncodeDirectory(list, *layout, header, *transform);

    // Root block right after the header, every block behind the previous one, nothing in between.
    EXPECT_EQ(layout->rootPos, 168);
    std::int64_t blocks = layout->rootSize;
    // blockSize is indexed by item number, hence i + 1, and the root's size is counted apart. For
    // the sample, the root takes 67 + 22 + 26 + 66 = 181 bytes, D 155, the unnamed directory 70
    // and Empty 0, so the end is 168 + 406 = 574.
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == ItemKind::Directory) blocks += layout->blockSize[i + 1];
    EXPECT_EQ(layout->end, 168 + blocks);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), layout->end);

    TempDir dir;
    const auto path = dir / "w.rez";
    {
        // The inner scope closes the stream, so all bytes are flushed to disk before the reader
        // opens the same path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ArchiveReader reader(transform);
    ASSERT_TRUE(reader.Open(path.string()));
    EXPECT_EQ(reader.Header().bytes2[5], 0xAB);
    EXPECT_EQ(reader.Header().aux159, 77);
    ItemTable table;
    FakeServices fake;
    const WalkReport report = LoadDirectory(table, reader, WalkServices{fake, fake, fake, nullptr});
    EXPECT_TRUE(report.Clean());
    // Must stop the test on a mismatch, because the loop below uses the table's count to index
    // items.
    ASSERT_EQ(table.Count(), static_cast<std::int32_t>(items.size()));
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView v = table.At(i);
        const WriterItem& w = items[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(v.parent, w.parent) << i;
        EXPECT_EQ(v.kind, w.kind) << i;
        EXPECT_EQ(v.name, w.name) << i;
        // The trailer behind the name is zero bytes.
        const std::int64_t trailerAt =
            v.recordPos + (w.kind == ItemKind::File ? 28 : 16) + static_cast<std::int64_t>(w.name.size());
        // An entry is 4 bytes ahead of the record, the record of 28 or 16 bytes, the name, then
        // this trailer. File A therefore takes 4 + 28 + 1 + 34 = 67 bytes and directory D takes 4
        // + 16 + 1 + 1 = 22.
        const std::size_t trailer = w.kind == ItemKind::File ? 34 : 1;
        for (std::size_t k = 0; k < trailer; ++k) EXPECT_EQ(bytes.at(static_cast<std::size_t>(trailerAt) + k), 0) << i;
        if (w.kind == ItemKind::File) {
            FileRecord expected = w.file;
            // The walked record carries the byte count of its name, so it is filled in before the
            // comparison: 4 for deep, 0 for the unnamed file.
            expected.nameLength = static_cast<std::int32_t>(w.name.size());
            EXPECT_EQ(v.fileRecord(), expected) << i;
        } else {
            EXPECT_EQ(v.dirRecord().aux3, w.aux3) << i;
            // An empty directory gets a position too. Empty's block has no bytes and comes last,
            // so its position equals the end of the layout.
            EXPECT_EQ(v.dirRecord().dirPos, layout->blockPos[static_cast<std::size_t>(i)]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, WriterTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Library" : "Builtin"; });

// Passes everything through to another transform and counts the Encode calls, which tells a reused
// entry from one encoded afresh when the bytes are the same. The wrapped transform is held by
// reference and must outlive this object.
class CountingTransform final : public RecordTransform {
public:
    explicit CountingTransform(const RecordTransform& inner) : inner_(inner) {}
    void Decode(std::span<std::uint8_t> field, std::int32_t key) const override { inner_.Decode(field, key); }
    void Encode(std::span<std::uint8_t> field, std::int32_t key) const override {
        ++encoded;
        inner_.Encode(field, key);
    }
    std::string Describe() const override { return inner_.Describe(); }
    // Mutable because Encode is const in the interface, yet has to count.
    mutable int encoded = 0;

private:
    const RecordTransform& inner_;
};

// Items given by a list, each stored where a walk of an earlier file found it.
class StoredList final : public WriterSource {
public:
    StoredList(const WriterList& list, const ItemTable& walked) : list_(list), walked_(walked) {}
    std::int32_t Count() const override { return list_.Count(); }
    ItemKind Kind(std::int32_t i) const override { return list_.Kind(i); }
    std::string_view Name(std::int32_t i) const override { return list_.Name(i); }
    FileRecord FileFields(std::int32_t i) const override { return list_.FileFields(i); }
    std::int32_t Aux3(std::int32_t i) const override { return list_.Aux3(i); }
    std::int32_t FirstChild(std::int32_t d) const override { return list_.FirstChild(d); }
    std::int32_t NextSibling(std::int32_t i) const override { return list_.NextSibling(i); }
    // Pairs items with walked entries by number alone, so a case may alter items but must keep
    // their order. Items past the walked count get a default Stored. The position is that of the
    // whole entry, which begins 4 bytes before its record.
    Stored StoredEntry(std::int32_t i) const override {
        if (i > walked_.Count()) return {};
        const ItemView v = walked_.At(i);
        return {v.recordPos - 4, v.fileRecord()};
    }

private:
    const WriterList& list_;
    const ItemTable& walked_;
};

// Entries read back from the file they were walked from come out as encoding them gives, whatever
// changed around them: records, names that move what follows, trailers that were not zero, a file cut short.
TEST_P(WriterTest, StoredEntriesComeOutAsEncodingGivesThem) {
    std::shared_ptr<const RecordTransform> transform = std::make_shared<BuiltinTransform>();
    if (GetParam()) {
        TransformChoice c = LoadTransformLibrary(QM_OTHER_TRANSFORM);
        ASSERT_TRUE(c.transform) << c.error;
        transform = c.transform;
    }
    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
    struct Case {
        const char* name;
        std::function<void(std::vector<WriterItem>&)> change;                      // the items written now
        std::function<void(std::vector<std::uint8_t>&, const ItemTable&)> damage;  // the stored file after the walk
        // An entry costs three Encode calls, or two when its name is empty. The eight sample
        // items, two of them unnamed, make 8 * 3 - 2 = 22, so 22 means that nothing was reused and
        // 0 that everything was.
        int encoded;  // fields encoded again; the rest are read from the stored file
        // Comes last with a default that does nothing, so that cases storing the plain sample can
        // leave it out.
        std::function<void(std::vector<WriterItem>&)> prior = [](auto&) {};  // the items stored
    };
    // Finds the first trailer byte of walked item i in the stored file: past its record and its
    // name. Takes an item number, not an index into the items.
    const auto trailerOf = [](const ItemTable& t, std::int32_t i) {
        const ItemView v = t.At(i);
        return static_cast<std::size_t>(v.recordPos + (v.IsFile() ? 28 : 16)) + v.name.size();
    };
    // Changing C or D alone re-encodes that one entry, 3 calls. Shortening deep costs 3 for it, 2
    // for its unnamed directory, whose size changes, and 3 for Empty, whose block starts a byte
    // earlier. Cutting 40 bytes reaches only into deep's 70 byte entry at the end, yet no entry at
    // all is reused. The string with a zero byte needs its explicit length, or it would stop at
    // "de".
    const std::vector<Case> cases = {
        {"unchanged", [](auto&) {}, [](auto&, const ItemTable&) {}, 0},
        {"trailers not zero", [](auto&) {},
         [&](std::vector<std::uint8_t>& f, const ItemTable& t) {
             f[trailerOf(t, 3)] = 0x55;       // B, a file
             f[trailerOf(t, 4) + 0] = 0x66;   // the unnamed directory
             f[trailerOf(t, 6) + 33] = 0x77;  // C's last trailer byte
         },
         0},
        {"a file's data moved", [](auto& items) { items[5].file.dataPos = 11; }, [](auto&, const ItemTable&) {}, 3},
        {"a directory's aux3", [](auto& items) { items[1].aux3 = 43; }, [](auto&, const ItemTable&) {}, 3},
        {"a longer name moves the rest", [](auto& items) { items[0].name = "AAAA"; }, [](auto&, const ItemTable&) {},
         22},
        {"a shorter name in a later block", [](auto& items) { items[4].name = "dee"; }, [](auto&, const ItemTable&) {},
         8},  // deep; its directory's size and the next block's position
        {"the stored file cut short", [](auto&) {},
         [](std::vector<std::uint8_t>& f, const ItemTable&) { f.resize(f.size() - 40); }, 22},
        // Stored as "de", a zero byte and "p": the walk keeps "de", which is written with its own length.
        {"a name read up to a zero byte", [](auto& items) { items[4].name = "de"; }, [](auto&, const ItemTable&) {}, 8,
         [](auto& items) { items[4].name = std::string("de\0p", 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WriterItem> before = SampleItems();
        c.prior(before);
        const WriterList oldList(before);
        const std::vector<std::uint8_t> old = EncodeDirectory(oldList, *LayOutDirectory(oldList), header, *transform);
        TempDir dir;
        const auto path = dir / "old.rez";
        // The stream is local, so each call has closed and flushed the file by the time it
        // returns.
        const auto save = [&](const std::vector<std::uint8_t>& bytes) {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };
        save(old);
        ArchiveReader reader(transform);
        ASSERT_TRUE(reader.Open(path.string()));
        ItemTable table;
        FakeServices fake;
        // The walk must come before the damage: the table then describes the intact file, while
        // the emitter later reads the damaged one.
        ASSERT_TRUE(LoadDirectory(table, reader, WalkServices{fake, fake, fake, nullptr}).Clean());
        std::vector<std::uint8_t> stored = old;
        c.damage(stored, table);
        save(stored);

        std::vector<WriterItem> after = SampleItems();
        c.change(after);
        const WriterList list(after);
        const std::optional<DirectoryLayout> layout = LayOutDirectory(list);
        ASSERT_TRUE(layout);
        // The reference result is encoded from scratch without any stored file, so its trailers
        // are zero even where the stored ones were damaged.
        const std::vector<std::uint8_t> expected = EncodeDirectory(list, *layout, header, *transform);
        File file;
        ASSERT_TRUE(file.Open(path, File::Mode::Read));
        std::vector<std::uint8_t> got;
        const CountingTransform counting(*transform);
        ASSERT_TRUE(EmitDirectory(
            StoredList(list, table), *layout, header, counting,
            [&](std::int64_t at, std::span<const std::uint8_t> b) {
                // Output must arrive in order and without gaps, starting at offset 0 with the
                // header; otherwise appending would not rebuild the file.
                EXPECT_EQ(at, static_cast<std::int64_t>(got.size()));
                got.insert(got.end(), b.begin(), b.end());
                return true;
            },
            &file));
        EXPECT_EQ(got, expected);
        // Equal bytes alone would also come from encoding everything again; the count proves which
        // entries were taken from the stored file.
        EXPECT_EQ(counting.encoded, c.encoded);
    }
}

// Stretches split at any directory meet without a gap and make up the whole, header included.
TEST(WriterBlocksTest, BlocksSplitAtADirectoryMakeUpTheWhole) {
    const BuiltinTransform transform;
    const std::vector<WriterItem> items = SampleItems();
    const WriterList list(items);
    const std::optional<DirectoryLayout> layout = LayOutDirectory(list);
    ASSERT_TRUE(layout);
    ArchiveHeader header;
    header.version = 1;
    header.aux163 = 5;
    const std::vector<std::uint8_t> whole = EncodeDirectory(list, *layout, header, transform);
    // Emits the blocks of directories from first up to, but not including, end. Offsets are
    // absolute in the whole file, so the second stretch has to append to the same buffer as the
    // first. With a null stored file, every entry is encoded.
    const auto stretch = [&](std::int32_t first, std::int32_t end, std::vector<std::uint8_t>& out) {
        return EmitDirectoryBlocks(
            list, *layout, header, transform,
            [&](std::int64_t at, std::span<const std::uint8_t> b) {
                EXPECT_EQ(at, static_cast<std::int64_t>(out.size()));
                out.insert(out.end(), b.begin(), b.end());
                return true;
            },
            nullptr, first, end);
    };
    for (const std::int32_t d : layout->blockPos.Items()) {
        SCOPED_TRACE(d);
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(stretch(0, d, got));
        // The first stretch ends exactly where directory d's block begins: 168 + 181 = 349 for D,
        // then 504 for the unnamed directory. For Empty it is already the full 574, and the second
        // stretch adds nothing.
        EXPECT_EQ(static_cast<std::int64_t>(got.size()), layout->blockPos[static_cast<std::size_t>(d)]);
        ASSERT_TRUE(stretch(d, list.Count() + 1, got));
        EXPECT_EQ(got, whole);
    }
}

TEST(WriterLayoutTest, ParentMustBeAnEarlierDirectory) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> parents;  // item i's parent; item 1 is a file, item 2 a directory
    };
    // In turn: item 3 sits under item 1, a file; item 2 names item 3, which comes after it; item 2
    // has a parent below the root's 0.
    const Case cases[] = {{"FileAsParent", {0, 0, 1}}, {"LaterParent", {0, 3, 0}}, {"Negative", {0, -1, 0}}};
    for (const Case& c : cases) {
        std::vector<WriterItem> items(3);
        items[1].kind = ItemKind::Directory;
        for (std::size_t i = 0; i < 3; ++i) items[i].parent = c.parents[i];
        const WriterList list(items);
        EXPECT_FALSE(list.Valid()) << c.name;
        std::string error;
        // Layout refuses an invalid list by returning no value and filling in the error text, so
        // callers need not ask Valid first.
        EXPECT_FALSE(LayOutDirectory(list, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace qm::testing
