/*
 * Opens the first selected row's file from a temporary copy. Selection, item kind and name are
 * checked first, then the stored range within the volume, so that a bad record leaves no file
 * behind.
 */
#include "operations/OpenItem.h"

#include "operations/DataCopy.h"
#include "operations/OutputNames.h"
#include "platform/Platform.h"

namespace qm {

void OpenSelectedItem(AppState& app, const OpenServices& s) {
    const std::vector<std::int32_t> rows = s.list.SelectedRows();
    if (rows.empty()) return;
    const std::int32_t i = s.list.RowData(rows.front());
    if (i < 1 || i > app.table.Count()) return;
    const ItemView item = app.table.At(i);
    if (!item.IsFile()) return;
    // The copy must stay in the temporary folder.
    const std::optional<std::string> tail = ItemComponent(app.encoding, item);
    if (!tail) return;
    const FileRecord record = item.fileRecord();

    const std::string temp = s.shell.UniqueTempPath();
    if (temp.empty()) return;
    // The name goes last, so "t1" and "a.txt" give "t1.a.txt", whose extension still selects the
    // program.
    const std::string target = temp + "." + *tail;

    File volume;
    if (!volume.Open(app.reader.VolumePath(record.volume), File::Mode::Read)) return;
    if (!DataInside(volume, record.dataPos, record.dataSize)) return;
    File out;
    if (!out.CreateExclusive(target)) return;
    const CopyResult result = CopyData(volume, record.dataPos, record.dataSize, out);
    // Closed first, so that neither the removal nor the opened program meets a file still held
    // here.
    out.Close();
    if (result != CopyResult::Ok) {
        (void)platform::RemoveFile(target);
        return;
    }
    s.shell.ShellOpen(target);
}

}  // namespace qm
