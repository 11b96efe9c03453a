// extract, cat and replace: the item operations on the command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/File.h"
#include "archive/Texts.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"
#include "operations/Replace.h"

namespace qm::cli {

namespace {

/// "Failed to extract NAME item" with the 8-bit name, as the operations show it.
std::string ItemMessage(const Session& s, std::int32_t i) { return ItemFailedText(s.app.table.At(i).name); }

/// Files and bytes below the chosen items, for the progress line.
ExtractTotals Plan(const ItemTable& table, const std::vector<std::int32_t>& items) {
    ExtractTotals total;
    for (std::int32_t i : items) {
        if (i != 0 && table.At(i).IsFile()) {
            total.files += 1;
            total.bytes += std::max(0, table.At(i).fileRecord().dataSize);
        } else {
            const ExtractTotals t = CountTree(table, i);
            total.files += t.files;
            total.bytes += t.bytes;
        }
    }
    return total;
}

}  // namespace

int RunExtract(Session& s) {
    std::vector<std::int32_t> items;
    for (const std::string& name : s.inv.items) {
        const std::optional<std::int32_t> i = s.Resolve(name);
        if (!i) return kExitFailed;
        items.push_back(*i);
    }
    const bool whole = items.empty();
    if (whole) items.push_back(0);

    std::error_code ec;
    // The chosen folder itself may be new. Its name is UTF-8 text, on Windows too.
    std::filesystem::create_directories(std::filesystem::path(std::u8string(s.inv.folder.begin(), s.inv.folder.end())),
                                        ec);
    s.console.SetFolderAnswer(s.inv.folder);
    const ExtractTotals plan = Plan(s.app.table, items);
    s.console.StartProgress(plan.files, plan.bytes);

    for (std::int32_t i : items) {
        std::string folder = s.inv.folder;
        s.console.NextPart();
        if (i != 0 && s.app.table.At(i).IsFile()) {
            // As Extract Selected: the file straight into the folder.
            Failure failure;
            if (!ExtractItem(s.app, s.services, i, folder, &failure)) {
                s.services.messages.ShowDetailedMessage(ItemMessage(s, i), text::kError, MB_ICONERROR, failure.Text());
                return kExitFailed;
            }
        } else if (Failure failure; !ExtractDirectory(s.app, s.services, i, folder, &failure)) {
            s.services.messages.ShowDetailedMessage(text::kFailedToExtract, text::kError, MB_ICONERROR, failure.Text());
            return kExitFailed;
        }
    }
    ShowExtracted(s.app, s.services.messages, plan.files);
    return kExitOk;
}

int RunCat(Session& s) {
    const std::optional<std::int32_t> index = s.Resolve(s.inv.item);
    if (!index) return kExitFailed;
    if (*index == 0 || !s.app.table.At(*index).IsFile()) {
        s.Error(std::string(kNotAFile) + s.inv.item);
        return kExitFailed;
    }
    const ItemView item = s.app.table.At(*index);
    const FileRecord& r = item.fileRecord();
    auto fail = [&](const std::string& cause) {
        s.services.messages.ShowDetailedMessage(ItemMessage(s, *index), text::kError, MB_ICONERROR, cause);
        return kExitFailed;
    };
    if (r.dataPos == 0 && r.dataSize == 0) return kExitOk;  // an empty entry holds no data
    File volume;
    const std::string volumePath = s.app.reader.VolumePath(r.volume);
    if (!volume.Open(volumePath, File::Mode::Read)) return fail(volumePath + ": " + volume.LastError());
    // A volume that ends before the data does fails before a byte is written.
    if (!DataInside(volume, r.dataPos, r.dataSize)) return fail(FixedText(Cause::VolumeShort));
    std::vector<std::uint8_t> chunk(std::size_t{1} << 18);
    std::int64_t pos = r.dataPos;
    std::int64_t left = r.dataSize;
    while (left > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
        const std::int64_t got = volume.ReadAt(pos, std::span(chunk.data(), want));
        if (got <= 0) return fail(FixedText(Cause::VolumeShort));  // it shrank meanwhile
        if (!WriteStandardOutput(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got))))
            return kExitFailed;
        pos += got;
        left -= got;
    }
    return FlushStandardOutput() ? kExitOk : kExitFailed;
}

int RunReplace(Session& s) {
    const std::optional<std::int32_t> index = s.Resolve(s.inv.item);
    if (!index) return kExitFailed;
    if (*index == 0 || !s.app.table.At(*index).IsFile()) {
        s.Error(std::string(kNotAFile) + s.inv.item);
        return kExitFailed;
    }
    std::string detail;
    if (!ReplaceItemData(s.app, *index, s.inv.file, &detail)) {
        s.services.messages.ShowDetailedMessage(text::kFalied, text::kError, MB_ICONERROR, detail);
        return kExitFailed;
    }
    s.services.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    return kExitOk;
}

}  // namespace qm::cli
