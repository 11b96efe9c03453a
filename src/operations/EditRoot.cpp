// The header's root fields: written by a commit's switch and by SwitchRoot.
#include <array>

#include "archive/ArchiveWriter.h"
#include "base/File.h"
#include "base/Texts.h"
#include "operations/Edit.h"
#include "operations/EditModel.h"
#include "platform/Platform.h"

namespace qm {

namespace {

/// Where the header's root fields lie: position, size and rootDirAux, the 12 bytes an edit's switch writes.
constexpr std::int64_t kRootFieldsAt = 131;

}  // namespace

namespace edit {

bool WriteRootFields(File& main, const ArchiveHeader& header, std::int32_t pos, std::int32_t size) {
    std::array<std::uint8_t, 12> root{};
    StoreLE32(root.data(), pos);
    StoreLE32(root.data() + 4, size);
    StoreLE32(root.data() + 8, header.rootDirAux);
    return main.WriteAt(kRootFieldsAt, root);
}

}  // namespace edit

using edit::Refused;
using edit::WriteRootFields;

Failure SwitchRoot(AppState& app, std::int32_t rootPos, std::int32_t rootSize) {
    if (!app.reader.IsOpen()) return Refused({}, "No archive is open");
    const std::string path = app.reader.Path();
    if (!app.walk.loaded) return Refused(path, text::kEditPartialWalk);
    if (!app.reader.Writable()) return Refused(path, text::kReadOnlyArchive);
    File main;
    if (!main.Open(path, File::Mode::ReadWrite)) return {Cause::Other, path, main.LastError()};
    if (!main.SameFileAs(app.reader.MainFile())) return {Cause::ArchiveChanged, path};
    if (!app.reader.LockForWriting(app.lockWaitMs)) return {Cause::Other, path, app.reader.MainFile().LastError()};
    struct Unlock {
        ArchiveReader& reader;
        ~Unlock() { reader.Unlock(); }
    } unlock{app.reader};
    if (CurrentState(app.reader, *app.walk.loaded) != *app.walk.loaded) return {Cause::ArchiveChanged, path};
    if (!WriteRootFields(main, app.reader.Header(), rootPos, rootSize) || !main.Flush()) {
        const Failure why{Cause::WriteFailed, path, main.LastError()};
        // The old root back, so that the table held stays the archive's.
        (void)WriteRootFields(main, app.reader.Header(), app.walk.loaded->rootPos, app.walk.loaded->rootSize);
        (void)main.Flush();
        return why;
    }
    app.reader.SetRootDir(rootPos, rootSize);
    app.reader.DiscardBuffer();
    app.walk.loaded->rootPos = rootPos;
    app.walk.loaded->rootSize = rootSize;
    return {};
}

}  // namespace qm
