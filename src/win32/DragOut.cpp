/*
 * Offers archive files to a drop target through OLE drag and drop and reads their bytes when the
 * target asks for them. DragFilesOut wraps the file list in a data object and runs the drag with a
 * drop source that decides when it ends. The target takes one descriptor block with the names and
 * sizes, then asks for contents by a file's index in that block, and each such request opens its
 * own reader and stream. Descriptors and contents agree because both index the same unchanged
 * list. The COM objects start with one reference and delete themselves when the last is released.
 */
#include "DragOut.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace qm::win32 {

namespace {

// The id of a registered format is fixed for the session, so it is looked up once and kept.
// QueryGetData, GetData and EnumFormatEtc compare or publish the same value.
UINT DescriptorFormat() {
    static const UINT format = RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW);
    return format;
}

UINT ContentsFormat() {
    static const UINT format = RegisterClipboardFormatW(CFSTR_FILECONTENTS);
    return format;
}

// One file's bytes: each read goes to the volume for no more than the caller asked.
class FileStream final : public IStream {
public:
    // Expects a reader that is already open, as Contents hands it over; the stream owns it from
    // here on.
    explicit FileStream(StreamedFileReader reader) : reader_(std::move(reader)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Asks the reader again after a short read, until the buffer is full or the reader gives 0 for
    // the end. With 100 bytes left, a request for 4096 returns S_FALSE and a count of 100.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        // Zeroed first, so a read that fails halfway reports no bytes even if some reached the
        // buffer.
        if (read) *read = 0;
        if (!buffer) return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        while (done < size) {
            const std::int64_t got = reader_.Read(std::span<std::uint8_t>(bytes + done, size - done));
            if (got < 0) return STG_E_READFAULT;
            if (got == 0) break;
            done += static_cast<ULONG>(got);
        }
        if (read) *read = done;
        return done < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    // Turns the origin and the signed distance into an absolute offset for the reader. In a stream
    // of 1000 bytes, STREAM_SEEK_END with -200 asks for offset 800. The reader decides whether the
    // target offset is acceptable, and its refusal becomes STG_E_INVALIDFUNCTION.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = reader_.Offset();
        else if (origin == STREAM_SEEK_END)
            base = reader_.Size();
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        if (!reader_.Seek(base + move.QuadPart)) return STG_E_INVALIDFUNCTION;
        if (position) position->QuadPart = static_cast<ULONGLONG>(reader_.Offset());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = static_cast<ULONGLONG>(reader_.Size());
        stat->grfMode = STGM_READ;
        // The name is optional because it costs an allocation. It comes from CoTaskMemAlloc since
        // the caller frees it with CoTaskMemFree, and its size counts the terminator.
        if (!(flags & STATFLAG_NONAME)) {
            const std::wstring name = Wide(reader_.File().name);
            const std::size_t bytes = (name.size() + 1) * sizeof(wchar_t);
            stat->pwcsName = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
            if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
            std::memcpy(stat->pwcsName, name.c_str(), bytes);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    StreamedFileReader reader_;
};

// Holds the dragged files and renders them on request. It answers two formats: the descriptor
// block in global memory and the contents of one file as a stream.
class DragDataObject final : public IDataObject {
public:
    explicit DragDataObject(std::vector<StreamedFile> files) : files_(std::move(files)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDataObject) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // QueryGetData does the checking, so both methods refuse the same requests. The medium is
    // cleared first, which leaves pUnkForRelease null: the receiver then frees the memory or
    // releases the stream itself through ReleaseStgMedium.
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        *medium = STGMEDIUM{};
        const HRESULT can = QueryGetData(format);
        if (can != S_OK) return can;
        if (format->cfFormat == DescriptorFormat()) return Descriptors(*medium);
        return Contents(format->lindex, *medium);
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        if (format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
        // tymed is a bit mask of the media the caller accepts, so it is tested for the bit rather
        // than for equality.
        if (format->cfFormat == DescriptorFormat()) return (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
        if (format->cfFormat == ContentsFormat()) {
            if (!(format->tymed & TYMED_ISTREAM)) return DV_E_TYMED;
            // -1 asks whether there are contents at all.
            if (format->lindex != -1 &&
                (format->lindex < 0 || static_cast<std::size_t>(format->lindex) >= files_.size()))
                return DV_E_LINDEX;
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    // Lists the formats for targets that enumerate instead of asking, and should match what
    // QueryGetData accepts. Only the reading direction exists, as SetData takes nothing.
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        FORMATETC formats[] = {
            {static_cast<CLIPFORMAT>(DescriptorFormat()), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
            {static_cast<CLIPFORMAT>(ContentsFormat()), nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM},
        };
        return SHCreateStdEnumFmtEtc(2, formats, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    HRESULT Descriptors(STGMEDIUM& medium) const {
        // FILEGROUPDESCRIPTORW already contains one descriptor, so three files need the structure
        // plus two more. The test for an empty list keeps the unsigned subtraction from wrapping.
        const std::size_t bytes =
            sizeof(FILEGROUPDESCRIPTORW) + (files_.empty() ? 0 : files_.size() - 1) * sizeof(FILEDESCRIPTORW);
        // The zero fill matters twice: descriptor fields that are not set below stay zero, and the
        // last character of each name stays the terminator that wcsncpy may leave out.
        HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        if (!global) return E_OUTOFMEMORY;
        auto* group = static_cast<FILEGROUPDESCRIPTORW*>(GlobalLock(global));
        group->cItems = static_cast<UINT>(files_.size());
        for (std::size_t i = 0; i < files_.size(); ++i) {
            FILEDESCRIPTORW& d = group->fgd[i];
            d.dwFlags = FD_FILESIZE | FD_ATTRIBUTES | FD_PROGRESSUI | FD_UNICODE;
            d.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
            const auto size = static_cast<ULONGLONG>(files_[i].size);
            // The 64-bit size is split into two halves: 5 GB, 0x140000000, gives 1 in the high
            // part and 0x40000000 in the low part.
            d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
            d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
            // A longer name is no file name on Windows (255 at most): the target refuses it, cut or not.
            const std::wstring name = Wide(files_[i].name);
            wcsncpy(d.cFileName, name.c_str(), MAX_PATH - 1);
        }
        GlobalUnlock(global);
        // From here the block belongs to whoever receives the medium.
        medium.tymed = TYMED_HGLOBAL;
        medium.hGlobal = global;
        return S_OK;
    }

    // The index is checked again because QueryGetData lets -1 through as a general question, while
    // actual contents need a real file.
    HRESULT Contents(LONG index, STGMEDIUM& medium) const {
        if (index < 0 || static_cast<std::size_t>(index) >= files_.size()) return DV_E_LINDEX;
        StreamedFileReader reader(files_[static_cast<std::size_t>(index)]);
        // A volume that is gone or too short gives the target no file rather than a short one.
        if (!reader.Open()) return E_FAIL;
        medium.tymed = TYMED_ISTREAM;
        // The stream's first reference passes to the medium, so there is no AddRef or Release
        // here.
        medium.pstm = new FileStream(std::move(reader));
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    std::vector<StreamedFile> files_;
};

// Steers the drag for DoDragDrop, which calls it as the keys and the mouse change.
class DropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDropSource) {
            *out = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        // Esc is tested before the button, so pressing it cancels even when the button is let go
        // at the same moment. The drag is tied to the left button alone.
        if (escape) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

IDataObject* NewDragDataObject(std::vector<StreamedFile> files) { return new DragDataObject(std::move(files)); }

// Needs OLE initialised on the calling thread, as DoDragDrop does. An empty list starts no drag.
void DragFilesOut(std::vector<StreamedFile> files) {
    if (files.empty()) return;
    IDataObject* data = NewDragDataObject(std::move(files));
    IDropSource* source = new DropSource;
    DWORD effect = DROPEFFECT_NONE;
    (void)DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    // These give up the references from creation. A target that still holds the data object keeps
    // it alive beyond this call.
    source->Release();
    data->Release();
}

}  // namespace qm::win32
