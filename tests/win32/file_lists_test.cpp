// The file lists the system hands over: a drop's or the clipboard's, the open dialog's multiple choice, and
// the watch over files opened for editing.
#include <gtest/gtest.h>

#include <fstream>

#include "FileLists.h"

namespace qm::testing {
namespace {

using Paths = std::vector<std::string>;

TEST(FileListsTest, DropListComesBackInOrderWithNamesBeyondAnyCodePage) {
    const Paths paths = {"C:\\a.txt", "D:\\\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\\b c.dds", "\\\\server\\share\\dir"};
    HGLOBAL list = win32::MakeDropList(paths);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(win32::FilesOfDrop(static_cast<HDROP>(list)), paths);
    GlobalFree(list);
    HGLOBAL empty = win32::MakeDropList({});
    EXPECT_TRUE(win32::FilesOfDrop(static_cast<HDROP>(empty)).empty());
    GlobalFree(empty);
    EXPECT_TRUE(win32::FilesOfDrop(nullptr).empty());
}

TEST(FileListsTest, MultipleChoiceGivesWholePaths) {
    struct Case {
        std::wstring answer;  // with its zeros, ended by two
        Paths paths;
    };
    const Case cases[] = {
        {std::wstring(L"C:\\one\\a.txt\0\0", 15), {"C:\\one\\a.txt"}},
        {std::wstring(L"C:\\dir\0a.txt\0b.wav\0\0", 20), {"C:\\dir\\a.txt", "C:\\dir\\b.wav"}},
        {std::wstring(L"C:\\\0a\0\0", 7), {"C:\\a"}},  // a drive's root ends with its separator already
        {std::wstring(L"C:\\dir\0D:\\x\\y.bin\0z\0\0", 21), {"D:\\x\\y.bin", "C:\\dir\\z"}},
        {std::wstring(L"\0\0", 2), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(win32::SplitMultiSelect(c.answer.c_str()), c.paths);
}

TEST(FileListsTest, WatchReportsEachSaveOnceAndNotAFileThatIsGone) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::string path = win32::Utf8(folder) + "qm_file_watch_test.txt";
    const std::wstring wide = win32::Wide(path);
    auto write = [&](const char* text) { std::ofstream(wide.c_str(), std::ios::binary) << text; };
    write("first");
    win32::FileWatch watch;
    watch.Watch(path);
    EXPECT_TRUE(watch.Changed().empty());
    const std::vector<HANDLE> notifications = watch.Notifications();
    ASSERT_EQ(notifications.size(), 1u);
    write("second, longer");  // the size differs, whatever the clock's grain
    // The folder's notification wakes a loop that waits on it.
    EXPECT_EQ(WaitForSingleObject(notifications[0], 30000), WAIT_OBJECT_0);
    watch.Rearm(notifications[0]);
    EXPECT_EQ(watch.Changed(), Paths{path});
    EXPECT_TRUE(watch.Changed().empty());
    DeleteFileW(wide.c_str());
    EXPECT_TRUE(watch.Changed().empty());
    write("back again");  // a save that replaced the file
    EXPECT_EQ(watch.Changed(), Paths{path});
    watch.Forget(path);
    write("after it was forgotten, longer still");
    EXPECT_TRUE(watch.Changed().empty());
    EXPECT_TRUE(watch.Empty());
    DeleteFileW(wide.c_str());
}

TEST(FileListsTest, WatchOfAFolderThatWentNeitherSpinsNorFails) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qm_file_watch_gone";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\a.txt";
    std::ofstream(file.c_str(), std::ios::binary) << "a";
    win32::FileWatch watch;
    watch.Watch(win32::Utf8(file));
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
    // However often it is signalled now, it is rearmed or dropped: a loop waiting on it ends soon.
    int wakes = 0;
    for (std::vector<HANDLE> n = watch.Notifications(); !n.empty() && wakes < 1000; n = watch.Notifications()) {
        if (WaitForSingleObject(n[0], 2000) != WAIT_OBJECT_0) break;
        watch.Rearm(n[0]);
        ++wakes;
    }
    EXPECT_LT(wakes, 1000);
    EXPECT_TRUE(watch.Changed().empty());
}

}  // namespace
}  // namespace qm::testing
