// The drag-out's data object as a drop target sees it: the formats it offers, the file descriptors, and
// each file's bytes read through its stream in the target's own sizes; a short volume gives no stream.
#include "DragOut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/Lifecycle.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using win32::DragFilesOut;
using win32::NewDragDataObject;

// Byte i is the low eight bits of i * 31 + i / 251: 0 for i = 0, 31 for i = 1, 102 for i = 251
// (7781 + 1 = 7782). The second term matters: i * 31 alone repeats every 256 bytes, so a read from
// an offset wrong by 4096 or 65536 would still compare equal.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return s;
}

// Registering a name again gives the same number back, so these formats match the ones the data
// object offers. Index -1 asks for the format as a whole; file contents are asked for by file,
// counted from 0.
FORMATETC Format(const wchar_t* name, DWORD tymed, LONG index = -1) {
    return FORMATETC{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name)), nullptr, DVASPECT_CONTENT, index, tymed};
}

// Each test gets a fresh archive in a temporary folder, opened into app, and a data object over
// its four files. The index a test passes is the file's place among those four, not its node
// number: node 5 is index 3.
class DragDataObjectTest : public ::testing::Test {
protected:
    // 1 a.TXT, 2 big.BIN (volume 1), 3 empty.DAT, 4 D/, 5 D/Ünïcode.TXT
    void SetUp() override {
        // Registering a drop target needs OLE set up on this thread; CoInitialize alone is not
        // enough. TearDown undoes it last, after data is released.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        folder = MakeTempFolder("qm-windrag-");
        ASSERT_FALSE(folder.empty());
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("alpha"));
        b.AddFile(ArchiveBuilder::kRoot, "big", "BIN", Pattern(700000), 1);
        b.AddFile(ArchiveBuilder::kRoot, "empty", "DAT", std::string_view());
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        b.AddFile(d,
                  "\xC3\x9Cn\xC3\xAF"
                  "code",
                  "TXT", std::string_view("wide"));
        ASSERT_TRUE(b.Write(folder / "t.rez"));
        Services s = fake.Bundle();
        OpenArchive(app, s, GenericUtf8(folder / "t.rez"));
        ASSERT_TRUE(app.reader.IsOpen());
        const StreamedDrag drag = StreamedFilesOf(app, {1, 2, 3, 4, 5});
        ASSERT_EQ(drag.failure, "");
        // Five nodes give four files: directory 4 has no entry of its own, and node 5, selected
        // both itself and through its directory, comes once.
        ASSERT_EQ(drag.files.size(), 4u);
        data = NewDragDataObject(drag.files);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT stopped SetUp, so data may still be null here.
        if (data) data->Release();
        app.reader.Close();
        // The folder goes after the reader is closed, as Windows can refuse to delete an open
        // file. An error lands in ec and does not fail the test.
        std::error_code ec;
        fs::remove_all(folder, ec);
        OleUninitialize();
    }

    // File `index`'s bytes through its stream, `chunk` bytes a read.
    std::string Contents(LONG index, ULONG chunk, HRESULT* result = nullptr) {
        // Both media are allowed here, as a target may do; the object has to choose the stream.
        FORMATETC f = Format(CFSTR_FILECONTENTS, TYMED_ISTREAM | TYMED_HGLOBAL, index);
        STGMEDIUM medium{};
        const HRESULT got = data->GetData(&f, &medium);
        if (result) *result = got;
        // The marker keeps a refused stream apart from an empty file, which gives "".
        if (FAILED(got)) return "<failed>";
        EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
        std::string out;
        std::vector<char> buffer(chunk);
        for (;;) {
            ULONG read = 0;
            const HRESULT r = medium.pstm->Read(buffer.data(), chunk, &read);
            EXPECT_TRUE(r == S_OK || r == S_FALSE);
            out.append(buffer.data(), read);
            // A short read marks the end: "wide" in pieces of 3 comes as 3 bytes, then 1. A length
            // that is a multiple of chunk takes one more read, which gives 0 bytes.
            if (read < chunk) break;
        }
        STATSTG stat{};
        EXPECT_EQ(medium.pstm->Stat(&stat, STATFLAG_NONAME), S_OK);
        // The size the stream reports must equal what was really read from it.
        EXPECT_EQ(stat.cbSize.QuadPart, out.size());
        ReleaseStgMedium(&medium);
        return out;
    }

    fs::path folder;
    AppState app;
    FakeServices fake;
    IDataObject* data = nullptr;
};

TEST_F(DragDataObjectTest, OffersDescriptorsAndContents) {
    IEnumFORMATETC* formats = nullptr;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    std::vector<std::pair<CLIPFORMAT, DWORD>> offered;
    // The null count passed to Next is allowed only because one element is asked for at a time.
    FORMATETC f{};
    while (formats->Next(1, &f, nullptr) == S_OK) offered.emplace_back(f.cfFormat, f.tymed);
    formats->Release();
    FORMATETC descriptor = Format(CFSTR_FILEDESCRIPTORW, TYMED_HGLOBAL);
    FORMATETC contents = Format(CFSTR_FILECONTENTS, TYMED_ISTREAM);
    // The order counts too: the descriptors come before the contents.
    EXPECT_EQ(offered, (std::vector<std::pair<CLIPFORMAT, DWORD>>{{descriptor.cfFormat, TYMED_HGLOBAL},
                                                                  {contents.cfFormat, TYMED_ISTREAM}}));
    EXPECT_EQ(data->QueryGetData(&descriptor), S_OK);
    EXPECT_EQ(data->QueryGetData(&contents), S_OK);
    // Each row has one thing wrong and the rest right, so the error code shows which check refused
    // it. Index 4 is one past the last file.
    const struct {
        FORMATETC format;
        HRESULT result;
    } refused[] = {
        {Format(CFSTR_FILEDESCRIPTORW, TYMED_ISTREAM), DV_E_TYMED},
        {Format(CFSTR_FILECONTENTS, TYMED_HGLOBAL, 0), DV_E_TYMED},
        {Format(CFSTR_FILECONTENTS, TYMED_ISTREAM, 4), DV_E_LINDEX},
        {FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, DV_E_FORMATETC},
    };
    // Each row is copied, since both calls take a pointer to a non-const FORMATETC. Asking and
    // fetching must refuse with the same code.
    for (auto c : refused) {
        EXPECT_EQ(data->QueryGetData(&c.format), c.result);
        STGMEDIUM medium{};
        EXPECT_EQ(data->GetData(&c.format, &medium), c.result);
    }
}

TEST_F(DragDataObjectTest, DescriptorsNameEachFileWithItsSize) {
    FORMATETC f = Format(CFSTR_FILEDESCRIPTORW, TYMED_HGLOBAL);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&f, &medium), S_OK);
    ASSERT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // The pointer holds only until GlobalUnlock, so names and sizes are copied out first. fgd is
    // declared with one element but runs on for cItems.
    const auto* group = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(medium.hGlobal));
    ASSERT_EQ(group->cItems, 4u);
    std::vector<std::wstring> names;
    std::vector<ULONGLONG> sizes;
    for (UINT i = 0; i < group->cItems; ++i) {
        const FILEDESCRIPTORW& d = group->fgd[i];
        // Without this flag a target may not rely on the size fields.
        EXPECT_TRUE(d.dwFlags & FD_FILESIZE);
        names.push_back(d.cFileName);
        sizes.push_back((static_cast<ULONGLONG>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    }
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    // Names carry no directory: the file inside D comes as a bare name. Their order is the order
    // of the stream indexes.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.TXT", L"big.BIN", L"empty.DAT", L"\u00DCn\u00EFcode.TXT"}));
    EXPECT_EQ(sizes, (std::vector<ULONGLONG>{5, 700000, 0, 4}));
}

TEST_F(DragDataObjectTest, StreamsGiveEachFilesBytes) {
    EXPECT_EQ(Contents(0, 4096), "alpha");
    // Ten full reads of 65536 bytes, then one of 44640.
    EXPECT_EQ(Contents(1, 65536), Pattern(700000));
    EXPECT_EQ(Contents(1, 1000), Pattern(700000));  // a size that does not divide the file
    EXPECT_EQ(Contents(2, 4096), "");
    EXPECT_EQ(Contents(3, 3), "wide");
}

TEST_F(DragDataObjectTest, StreamSeeksWithinTheFile) {
    FORMATETC f = Format(CFSTR_FILECONTENTS, TYMED_ISTREAM, 1);
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&f, &medium), S_OK);
    IStream* stream = medium.pstm;
    LARGE_INTEGER move{};
    ULARGE_INTEGER at{};
    move.QuadPart = -10;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 699990u);
    char tail[32] = {};
    ULONG read = 0;
    // 32 bytes are asked for but 10 are left, so the read succeeds with S_FALSE and read is 10.
    // The position is then 700000, the end.
    EXPECT_EQ(stream->Read(tail, sizeof tail, &read), S_FALSE);
    EXPECT_EQ(std::string(tail, read), Pattern(700000).substr(699990));
    move.QuadPart = 1;
    EXPECT_NE(stream->Seek(move, STREAM_SEEK_CUR, &at), S_OK);  // past the end
    move.QuadPart = 0;
    // A refused seek must leave the stream usable: it goes back to the start, and a read that is
    // filled completely gives S_OK.
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(stream->Read(tail, 5, &read), S_OK);
    EXPECT_EQ(std::string(tail, read), Pattern(5));
    ReleaseStgMedium(&medium);
}

// A volume cut after the drag began: that file's stream is refused, the others still come.
TEST_F(DragDataObjectTest, ShortVolumeGivesNoStream) {
    // This is the volume that holds big.BIN. The data object already exists, so the cut has to be
    // noticed when the stream is asked for.
    fs::resize_file(folder / "t_1.rez", 1000);
    HRESULT result = S_OK;
    EXPECT_EQ(Contents(1, 4096, &result), "<failed>");
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(Contents(0, 4096), "alpha");
}

// A drop target of the test's own, as Explorer takes a drop: the descriptors, then each file's stream read
// in pieces of 64 KiB.
class RecordingTarget final : public IDropTarget {
public:
    // Name and bytes of each dropped file, in descriptor order; a refused stream is recorded as
    // "<no stream>".
    std::vector<std::pair<std::wstring, std::string>> files;
    int drops = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDropTarget) {
            *out = static_cast<IDropTarget*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant and nothing deletes the object, so it must outlive its registration:
    // the test revokes the window before target goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    // The effect is given again on every move; an answer of DROPEFFECT_NONE would end the drag
    // without a Drop.
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        // Counted before anything can fail, so a drop that returns E_FAIL still shows.
        ++drops;
        *effect = DROPEFFECT_COPY;
        FORMATETC f = Format(CFSTR_FILEDESCRIPTORW, TYMED_HGLOBAL);
        STGMEDIUM medium{};
        if (data->GetData(&f, &medium) != S_OK) return E_FAIL;
        const auto* group = static_cast<const FILEGROUPDESCRIPTORW*>(GlobalLock(medium.hGlobal));
        std::vector<std::wstring> names;
        for (UINT i = 0; i < group->cItems; ++i) names.push_back(group->fgd[i].cFileName);
        GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
            FORMATETC c = Format(CFSTR_FILECONTENTS, TYMED_ISTREAM, i);
            STGMEDIUM stream{};
            std::string bytes = "<no stream>";
            if (data->GetData(&c, &stream) == S_OK) {
                bytes.clear();
                std::vector<char> buffer(65536);
                ULONG read = 0;
                // The last piece may come with S_FALSE and still hold bytes, so read > 0 keeps it.
                // For an empty file nothing is appended and the loop ends.
                while (stream.pstm->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read) == S_OK || read > 0) {
                    bytes.append(buffer.data(), read);
                    if (read < buffer.size()) break;
                }
                ReleaseStgMedium(&stream);
            }
            files.emplace_back(names[static_cast<std::size_t>(i)], std::move(bytes));
        }
        return S_OK;
    }
};

// The whole drag through the system's drag and drop, onto a window under the mouse that takes drops; the
// button is up, so the drag drops at once. Needs a display (the test runs again under Xvfb for it).
TEST_F(DragDataObjectTest, DropTargetReceivesTheFiles) {
    WNDCLASSW type{};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"QmDropTest";
    RegisterClassW(&type);
    // The window covers 400 by 300 pixels from the screen's corner and stays on top, so the cursor
    // at (200, 150) is over its middle.
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QmDropTest", L"drop", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                  nullptr, type.hInstance, nullptr);
    if (!window) GTEST_SKIP() << "no display";
    RecordingTarget target;
    ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
    SetCursorPos(200, 150);
    // Messages already waiting are handled first, without blocking, so the window is up to date
    // when the drag starts.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    const StreamedDrag drag = StreamedFilesOf(app, {1, 2, 3, 5});
    DragFilesOut(drag.files);
    // Revoked while the window still exists, since the call needs a valid handle.
    RevokeDragDrop(window);
    DestroyWindow(window);
    EXPECT_EQ(target.drops, 1);
    const std::vector<std::pair<std::wstring, std::string>> want = {
        {L"a.TXT", "alpha"}, {L"big.BIN", Pattern(700000)}, {L"empty.DAT", ""}, {L"\u00DCn\u00EFcode.TXT", "wide"}};
    // Compared as one bool, so a failure does not print the 700000 bytes.
    EXPECT_TRUE(target.files == want);
}

}  // namespace
}  // namespace qm::testing
