// The Windows program's store of what it remembers, in a registry key of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RegistryStore.h"

namespace qm::testing {
namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    // A key per test: the tests run in parallel shards against one registry.
    static std::wstring OwnKey() {
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return L"Software\\QuillmarshTest\\" + std::wstring(name, name + std::strlen(name));
    }
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kRoot); }
    const std::wstring root_ = OwnKey();
    const wchar_t* const kRoot = root_.c_str();
    win32::RegistryStore store{kRoot};
};

// A missing text is nullopt, apart from a stored empty one; a missing list or missing bytes simply
// read as empty.
TEST_F(RegistryStoreTest, NothingStoredReadsAsNothing) {
    EXPECT_EQ(store.Text("window/splitter"), std::nullopt);
    EXPECT_TRUE(store.List("recent/archives").empty());
    EXPECT_EQ(store.Bytes("window/geometry"), "");
}

TEST_F(RegistryStoreTest, TextsListsAndBytesComeBackAsWritten) {
    const std::string japanese = "C:\\\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\a.rez";  // "データ", beyond any code page
    store.SetText("dialogs/openFolder", japanese);
    store.SetText("view/mode", "");
    store.SetList("recent/archives", {japanese, "D:\\b & c.rez"});
    // The length is given because the bytes begin with a NUL, where a plain literal would end.
    const std::string bytes("\0\x01\xff\0z", 5);
    store.SetBytes("window/geometry", bytes);
    win32::RegistryStore again{kRoot};  // as the next run reads it
    EXPECT_EQ(again.Text("dialogs/openFolder"), japanese);
    EXPECT_EQ(again.Text("view/mode"), "");
    EXPECT_EQ(again.List("recent/archives"), (std::vector<std::string>{japanese, "D:\\b & c.rez"}));
    EXPECT_EQ(again.Bytes("window/geometry"), bytes);
    store.SetList("recent/archives", {});
    EXPECT_TRUE(again.List("recent/archives").empty());
    // A value of another type under the name is not taken for ours.
    EXPECT_EQ(again.Text("window/geometry"), std::nullopt);
}

TEST_F(RegistryStoreTest, TheRememberedViewAndRecentArchivesRoundTrip) {
    RememberedView v;
    v.table = true;
    v.splitter = 321;
    v.openFolder = "C:\\in";
    v.saveFolder = "C:\\out";
    v.geometry = std::string(44, '\x07');
    SaveView(store, v);
    RecentArchives recent(&store);
    // Each Note has to reach the store by itself, as nothing saves the list afterwards. The newest
    // comes first and the two oldest drop out: with a9 the last one noted, a0 and a1 are gone and
    // eight remain.
    for (int i = 0; i < kRecentMax + 2; ++i) recent.Note("C:\\a" + std::to_string(i) + ".rez");
    const RememberedView back = LoadView(win32::RegistryStore{kRoot});
    EXPECT_TRUE(back.table);
    EXPECT_EQ(back.splitter, 321);
    EXPECT_EQ(back.openFolder, "C:\\in");
    EXPECT_EQ(back.saveFolder, "C:\\out");
    EXPECT_EQ(back.geometry, v.geometry);
    win32::RegistryStore next{kRoot};
    RecentArchives loaded(&next);
    loaded.Load();
    ASSERT_EQ(loaded.List().size(), static_cast<std::size_t>(kRecentMax));
    EXPECT_EQ(loaded.List().front(), "C:\\a9.rez");
}

}  // namespace
}  // namespace qm::testing
