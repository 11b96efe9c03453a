// Drag-out without extracting first: which files a drag gives and under what names, and their bytes read
// from the archive on demand, in the reader's own sizes, with short and missing volumes refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "desktop/DragStream.h"
#include "desktop/FakeWorkView.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

// A window whose commands do nothing. Only WindowServices does work: it bundles the test's fake
// services with `work`, so a box raised through those services ends up in a log the tests can
// read.
class QuietWindow final : public DesktopWindow {
public:
    explicit QuietWindow(FakeServices& fake) : fake_(fake) {}
    // Stays null until SetUp points it at the desktop's LongWork. It cannot be a constructor
    // argument, because the window must exist before the Desktop that is built from it.
    LongWork* work = nullptr;
    Services WindowServices() override { return fake_.Bundle(work); }
    void CloseWindow() override {}
    void ShowProperties(const std::vector<std::string>&) override {}
    void TogglePreviewPane() override {}
    void ClearRecentArchives() override {}
    void RunUpkeep(Command) override {}

private:
    FakeServices& fake_;
};

// The i / 251 term keeps the bytes from repeating every 256: byte 0 is 0, while byte 256 is (7936
// + 1) & 0xFF = 1. A block read from the wrong offset therefore shows up in a comparison.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
}

// All of a file, `chunk` bytes a read at most.
std::string ReadAll(StreamedFileReader& reader, std::size_t chunk) {
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const std::int64_t got = reader.Read(buffer);
        if (got <= 0) {
            // Zero is the one good way out. A negative result is reported here but still ends the
            // loop, and the caller then compares whatever had been collected.
            EXPECT_EQ(got, 0);
            return out;
        }
        EXPECT_LE(got, static_cast<std::int64_t>(chunk));
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
}

class DragStreamTest : public ::testing::Test {
protected:
    // 1 a.TXT, 2 big.BIN (volume 1), 3 a.TXT again, 4 empty.DAT, 5 D/, 6 D/inner.TXT
    void SetUp() override {
        folder = MakeTempFolder("qm-dragstream-");
        ASSERT_FALSE(folder.empty());
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("first"));
        // The one item added with a volume argument, so a test can cut and delete its data file.
        // Its size makes every reader need many reads.
        b.AddFile(ArchiveBuilder::kRoot, "big", "BIN", Pattern(300000), 1);
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("second a"));
        b.AddFile(ArchiveBuilder::kRoot, "empty", "DAT", std::string_view());
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d, "inner", "TXT", std::string_view("in"));
        archive = GenericUtf8(folder / "t.rez");
        ASSERT_TRUE(b.Write(archive));
        // Done before the first OpenArchive, so that services asked for from then on carry the
        // desktop's LongWork and not null.
        window.work = &desktop.Work();
        desktop.OpenArchive(archive);
        ASSERT_TRUE(app.reader.IsOpen());
        ASSERT_EQ(app.table.Count(), 6);
        // Drops what opening the archive logged, so the message checks see the drag's own messages
        // only.
        fake.log.clear();
    }
    void TearDown() override {
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // the test.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fs::path folder;
    std::string archive;
    ArchiveBuilder b;
    AppState app;
    FakeServices fake;
    FakeWorkView view;
    QuietWindow window{fake};
    // Declared last because it is built from app, window and view: they must exist before it and
    // be destroyed after it.
    Desktop desktop{app, window, view};
};

TEST_F(DragStreamTest, FileItemsEachNameOnceWithTheLaterData) {
    // Item 5 is a directory and gives no file; 0 and 99 lie outside 1 to 6 and are passed over
    // without a failure. Items 1 and 3 are both a.TXT: the name keeps its first place in the list
    // but takes the later item's data, hence 8 bytes ("second a") and not 5 ("first"). Item 6 lies
    // in D, yet is named without its folder.
    const StreamedDrag drag = StreamedFilesOf(app, {5, 1, 2, 3, 4, 6, 0, 99});
    EXPECT_EQ(drag.failure, "");
    std::vector<std::string> names;
    for (const StreamedFile& f : drag.files) names.push_back(f.name + "|" + std::to_string(f.size));
    EXPECT_EQ(names, (std::vector<std::string>{"a.TXT|8", "big.BIN|300000", "empty.DAT|0", "inner.TXT|2"}));
    const std::map<std::string, std::string> bytes = {
        {"a.TXT", "second a"}, {"big.BIN", Pattern(300000)}, {"empty.DAT", ""}, {"inner.TXT", "in"}};
    for (const StreamedFile& f : drag.files) {
        StreamedFileReader reader(f);
        ASSERT_TRUE(reader.Open()) << f.name << ": " << reader.LastError();
        // 300000 is 73 full reads of 4096 bytes and a last one of 992, so big.BIN also covers a
        // short final read.
        EXPECT_EQ(ReadAll(reader, 4096), bytes.at(f.name)) << f.name;
    }
}

TEST_F(DragStreamTest, ReadsInTheCallersSizesAndSeeks) {
    const StreamedDrag drag = StreamedFilesOf(app, {2});
    ASSERT_EQ(drag.files.size(), 1u);
    StreamedFileReader reader(drag.files[0]);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(ReadAll(reader, 7), Pattern(300000));  // a size that never divides the file
    EXPECT_EQ(reader.Offset(), 300000);
    // Seeking back works after the end was reached. Ten bytes are left from here, so the 64-byte
    // buffer below is filled only in part and Read returns 10.
    EXPECT_TRUE(reader.Seek(299990));
    std::vector<std::uint8_t> tail(64);
    EXPECT_EQ(reader.Read(tail), 10);
    EXPECT_EQ(std::string(tail.begin(), tail.begin() + 10), Pattern(300000).substr(299990));
    EXPECT_FALSE(reader.Seek(300001));
    EXPECT_FALSE(reader.Seek(-1));
    // Both refused seeks leave the position where the tail read ended.
    EXPECT_EQ(reader.Offset(), 300000);
}

// Names no extracted file could have stop the drag before anything is handed over, with the message.
TEST_F(DragStreamTest, RefusedNamesStopTheDrag) {
    // CON is a reserved device name on Windows, a trailing dot is dropped there, and ".." means
    // the parent folder. The last case shows that a backslash is refused even when the separator
    // is '/'.
    const struct {
        const char* name;
        char separator;
    } cases[] = {{"CON", '\\'}, {"x.", '\\'}, {"..", '/'}, {"a\\b", '/'}};
    for (const auto& c : cases) {
        ArchiveBuilder bad;
        bad.AddFile(ArchiveBuilder::kRoot, "ok", "TXT", std::string_view("ok"));
        bad.AddFile(ArchiveBuilder::kRoot, c.name, "", std::string_view("x"));
        const std::string path = GenericUtf8(folder / "bad.rez");
        ASSERT_TRUE(bad.Write(path));
        desktop.OpenArchive(path);
        ASSERT_TRUE(app.reader.IsOpen());
        fake.log.clear();
        const StreamedDrag drag = StreamedFilesOf(app, {1, 2}, c.separator);
        // Item 1 has a good name, but one refused name empties the whole list.
        EXPECT_TRUE(drag.files.empty()) << c.name;
        EXPECT_EQ(drag.failure, std::string("Failed to extract ") + c.name + " item");
        EXPECT_EQ(PrepareStreamedDragOut(desktop, app, {1, 2}, c.separator), std::nullopt);
        // Exactly one message, although both functions met the bad name: StreamedFilesOf only
        // returns the failure text, and PrepareStreamedDragOut is the one that shows it.
        EXPECT_EQ(fake.Messages(),
                  (std::vector<std::string>{"message|Error|16|Failed to extract " + std::string(c.name) + " item"}))
            << c.name;
    }
}

TEST_F(DragStreamTest, NothingToDrag) {
    EXPECT_EQ(PrepareStreamedDragOut(desktop, app, {5}), std::nullopt);  // a directory only
    EXPECT_EQ(PrepareStreamedDragOut(desktop, app, {}), std::nullopt);
    // Item 1 is refused while a WithServices callback is running, yet accepted by the same call
    // right after it. None of these refusals may raise a box.
    desktop.WithServices([&](Services&) { EXPECT_EQ(PrepareStreamedDragOut(desktop, app, {1}), std::nullopt); });
    const auto files = PrepareStreamedDragOut(desktop, app, {1});
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 1u);
    EXPECT_TRUE(fake.Messages().empty());
}

// A volume cut before the data ends, or gone, gives no bytes at all rather than a short file.
TEST_F(DragStreamTest, ShortOrMissingVolumeIsRefused) {
    // The list is made while the volume is still whole, so the refusals below come from the
    // reader's Open and not from building the drag.
    const StreamedDrag drag = StreamedFilesOf(app, {2});
    ASSERT_EQ(drag.files.size(), 1u);
    const fs::path volume = Utf8Path(drag.files[0].volume);
    ASSERT_TRUE(fs::exists(volume));
    fs::resize_file(volume, 1000);
    StreamedFileReader shortVolume(drag.files[0]);
    EXPECT_FALSE(shortVolume.Open());
    EXPECT_EQ(shortVolume.LastError(), "The volume ends before the item's data does");
    std::vector<std::uint8_t> buffer(16);
    // Reading after a failed Open gives -1 and not 0, so a caller cannot take the item for an
    // empty file.
    EXPECT_EQ(shortVolume.Read(buffer), -1);
    fs::remove(volume);
    StreamedFileReader missing(drag.files[0]);
    EXPECT_FALSE(missing.Open());
    EXPECT_TRUE(missing.LastError().starts_with("Cannot read the volume")) << missing.LastError();
}

}  // namespace
}  // namespace qm::testing
