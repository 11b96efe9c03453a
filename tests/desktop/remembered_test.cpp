// What the desktop programs remember, over an in-memory store: the recent archives shared by two windows,
// and the view's state read back.
#include "desktop/Remembered.h"

#include <gtest/gtest.h>

#include <map>

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// Texts and lists sit in separate maps, so a key stored in one is not found through the other. The
// maps are public so that a test can plant a value without going through the code it is testing.
class MemoryStore final : public SettingsStore {
public:
    // The transparent comparator lets find take a string_view as it is, without building a string
    // for each lookup.
    std::map<std::string, std::string, std::less<>> texts;
    std::map<std::string, Lines, std::less<>> lists;
    int writes = 0;

    std::optional<std::string> Text(std::string_view key) const override {
        const auto it = texts.find(key);
        // A missing key gives nullopt and a stored empty text gives an empty string, so the two
        // stay distinct for the caller.
        return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void SetText(std::string_view key, std::string_view value) override {
        texts[std::string(key)] = std::string(value);
        ++writes;
    }
    Lines List(std::string_view key) const override {
        const auto it = lists.find(key);
        return it == lists.end() ? Lines() : it->second;
    }
    void SetList(std::string_view key, const Lines& values) override {
        lists[std::string(key)] = values;
        ++writes;
    }
    // Bytes share the texts map with Text, so a key must not be used for both. Here a missing key
    // and empty bytes look the same.
    std::string Bytes(std::string_view key) const override { return Text(key).value_or(""); }
    void SetBytes(std::string_view key, std::string_view bytes) override { SetText(key, bytes); }
};

TEST(RecentArchivesTest, MostRecentFirstOnceEachAtMostEight) {
    MemoryStore store;
    RecentArchives recent(&store);
    // The first three notes give c, b, a. Noting a again moves it to the front instead of adding a
    // second entry: a, c, b.
    for (const char* p : {"/a.rez", "/b.rez", "/c.rez", "/a.rez"}) recent.Note(p);
    EXPECT_EQ(recent.List(), (Lines{"/a.rez", "/c.rez", "/b.rez"}));
    EXPECT_EQ(store.List(setting::kRecent), recent.List());  // stored at once
    // Ten more notes push out the three archives above and also m0 and m1, which leaves m9 down to
    // m2.
    for (int i = 0; i < 10; ++i) recent.Note("/m" + std::to_string(i) + ".rez");
    ASSERT_EQ(recent.List().size(), std::size_t(kRecentMax));
    EXPECT_EQ(recent.List().front(), "/m9.rez");
    EXPECT_EQ(recent.List().back(), "/m2.rez");
    recent.Clear();
    EXPECT_TRUE(recent.List().empty());
    EXPECT_TRUE(store.List(setting::kRecent).empty());
}

// Two windows on one store: what the other one added stays, below the archive just opened.
TEST(RecentArchivesTest, AnotherWindowsAdditionsAreKept) {
    MemoryStore store;
    RecentArchives first(&store), second(&store);
    first.Note("/a.rez");
    second.Load();
    second.Note("/b.rez");
    // The first window never loads again, so b can only appear here if Note takes in the stored
    // list before it adds c and writes.
    first.Note("/c.rez");
    EXPECT_EQ(first.List(), (Lines{"/c.rez", "/b.rez", "/a.rez"}));
}

TEST(RecentArchivesTest, LoadCutsAnOverlongListAndNoStoreKeepsItInMemory) {
    MemoryStore store;
    Lines many;
    for (int i = 0; i < 12; ++i) many.push_back("/x" + std::to_string(i));
    // Planted straight into the map, because twelve entries could not get there through Note.
    // Loading must keep the front of the list, where the most recent ones are.
    store.lists[setting::kRecent] = many;
    RecentArchives recent(&store);
    recent.Load();
    EXPECT_EQ(recent.List(), Lines(many.begin(), many.begin() + kRecentMax));

    RecentArchives alone;
    alone.Load();
    alone.Note("/only.rez");
    EXPECT_EQ(alone.List(), (Lines{"/only.rez"}));
}

TEST(RememberedViewTest, RoundTripAndDefaults) {
    MemoryStore store;
    const RememberedView defaults = LoadView(store);
    EXPECT_FALSE(defaults.table);
    EXPECT_FALSE(defaults.preview);
    EXPECT_EQ(defaults.splitter, -1);
    EXPECT_TRUE(defaults.geometry.empty());

    RememberedView v;
    v.table = true;
    v.preview = true;
    v.openFolder = "/archives";
    v.saveFolder = "/out";
    v.splitter = 150;
    // The length is given because the bytes hold a zero: built from the literal alone, the string
    // would end after its first byte.
    v.geometry = std::string("\x01\x00\xff", 3);
    v.listSplit = "split";
    SaveView(store, v);
    const RememberedView back = LoadView(store);
    EXPECT_TRUE(back.table);
    EXPECT_TRUE(back.preview);
    EXPECT_EQ(back.openFolder, "/archives");
    EXPECT_EQ(back.saveFolder, "/out");
    EXPECT_EQ(back.splitter, 150);
    EXPECT_EQ(back.geometry, v.geometry);
    EXPECT_EQ(back.listSplit, "split");
}

TEST(RememberedViewTest, UnreadableSplitterIsNoneRemembered) {
    // The whole text must be a number that fits: 12px is refused although it starts with digits,
    // and 99999999999 is beyond a 32-bit integer.
    for (const char* text : {"", "x", "-3", "12px", "99999999999"}) {
        MemoryStore store;
        store.texts[setting::kSplitter] = text;
        EXPECT_EQ(LoadView(store).splitter, -1) << text;
    }
    MemoryStore store;
    store.texts[setting::kSplitter] = "5000";  // beyond the window: the window pulls it in
    EXPECT_EQ(LoadView(store).splitter, 5000);
}

}  // namespace
}  // namespace qm::testing
