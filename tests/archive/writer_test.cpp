// The writer: a directory laid out and encoded by it walks back as the same items under either
// transform, with the blocks side by side after the header and zero trailers.
#include <gtest/gtest.h>

#include <fstream>

#include "archive/ArchiveTestUtil.h"
#include "archive/ArchiveWriter.h"

namespace qm::testing {
namespace {

std::vector<WriterItem> SampleItems() {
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

class WriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(WriterTest, DirectoryWalksBackAsTheSameItems) {
    std::shared_ptr<const RecordTransform> transform = std::make_shared<BuiltinTransform>();
    if (GetParam()) {
        TransformChoice c = LoadTransformLibrary(QM_OTHER_TRANSFORM);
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
    header.bytes2[5] = 0xAB;
    header.aux159 = 77;
    const std::vector<std::uint8_t> bytes = EncodeDirectory(list, *layout, header, *transform);

    // Root block right after the header, every block behind the previous one, nothing in between.
    EXPECT_EQ(layout->rootPos, 168);
    std::int64_t blocks = layout->rootSize;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == ItemKind::Directory) blocks += layout->blockSize[i + 1];
    EXPECT_EQ(layout->end, 168 + blocks);
    ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), layout->end);

    TempDir dir;
    const auto path = dir / "w.rez";
    {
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
        const std::size_t trailer = w.kind == ItemKind::File ? 34 : 1;
        for (std::size_t k = 0; k < trailer; ++k) EXPECT_EQ(bytes.at(static_cast<std::size_t>(trailerAt) + k), 0) << i;
        if (w.kind == ItemKind::File) {
            FileRecord expected = w.file;
            expected.nameLength = static_cast<std::int32_t>(w.name.size());
            EXPECT_EQ(v.fileRecord(), expected) << i;
        } else {
            EXPECT_EQ(v.dirRecord().aux3, w.aux3) << i;
            EXPECT_EQ(v.dirRecord().dirPos, layout->blockPos[static_cast<std::size_t>(i)]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transforms, WriterTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Library" : "Builtin"; });

TEST(WriterLayoutTest, ParentMustBeAnEarlierDirectory) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> parents;  // item i's parent; item 1 is a file, item 2 a directory
    };
    const Case cases[] = {{"FileAsParent", {0, 0, 1}}, {"LaterParent", {0, 3, 0}}, {"Negative", {0, -1, 0}}};
    for (const Case& c : cases) {
        std::vector<WriterItem> items(3);
        items[1].kind = ItemKind::Directory;
        for (std::size_t i = 0; i < 3; ++i) items[i].parent = c.parents[i];
        const WriterList list(items);
        EXPECT_FALSE(list.Valid()) << c.name;
        std::string error;
        EXPECT_FALSE(LayOutDirectory(list, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace qm::testing
