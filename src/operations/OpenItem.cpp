#include "operations/OpenItem.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "operations/DataCopy.h"
#include "operations/Extract.h"

namespace qm {

std::string MakeUniqueTempPath() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::string path = (dir / "quillmarsh-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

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
    const std::string target = temp + "." + *tail;

    File volume;
    if (!volume.Open(app.reader.VolumePath(record.volume), File::Mode::Read)) return;
    if (!DataInside(volume, record.dataPos, record.dataSize)) return;
    File out;
    if (!out.CreateExclusive(target)) return;
    const CopyResult result = CopyData(volume, record.dataPos, record.dataSize, out);
    out.Close();
    if (result != CopyResult::Ok) {
        std::error_code ec;
        std::filesystem::remove(target, ec);
        return;
    }
    s.shell.ShellOpen(target);
}

}  // namespace qm
