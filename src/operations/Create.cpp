// create: a folder's tree packed into a new archive: the folders listed ahead (CreateLister), the tree
// scanned and checked (CreateScan) into the packed list (CreatePackList), the data placed, the directory
// written and the files' data copied by the readers (CreatePack).
#include <map>
#include <memory>

#include "archive/ArchiveWriter.h"
#include "base/Texts.h"
#include "operations/CreateLister.h"
#include "operations/CreatePack.h"
#include "operations/CreatePackList.h"
#include "operations/CreateScan.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

std::pair<std::string, std::string> SplitFileName(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {std::string(fileName), {}};
    const std::string_view ext = fileName.substr(dot + 1);
    std::size_t characters = 0;
    for (char c : ext)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;  // UTF-8 lead bytes
    if (characters < 1 || characters > 4) return {std::string(fileName), {}};
    return {std::string(fileName.substr(0, dot)), std::string(ext)};
}

std::int32_t TypeCodeFromText(std::string_view type) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < type.size() && i < 4; ++i) code = (code << 8) | static_cast<std::uint8_t>(type[i]);
    return static_cast<std::int32_t>(code);
}

namespace {

// The header of a new archive: the four checked bytes and version 1, or those of --header-from.
ArchiveHeader NewHeader() {
    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
    return header;
}

// The files an earlier run left at OUT and its volumes (numbered on while they exist), by identity:
// under any name inside the folder they are left out.
std::vector<FileId> OwnFiles(const std::filesystem::path& out) {
    std::vector<FileId> own;
    for (std::int32_t v = 0;; ++v) {
        const std::optional<FileId> id =
            IdentityOf(out.parent_path() / VolumePathOf(platform::PathToUtf8(out.filename()), v));
        if (!id) break;
        own.push_back(*id);
    }
    return own;
}

// Places the data behind the directory in the main file, or volume after volume; a file without data lies
// in the main file, which always exists, at a position other than 0 so that it reads as an empty file.
// The end of each volume's data, or the failure; counts the files and their bytes in `result`.
std::optional<std::map<std::int32_t, std::int64_t>> PlaceData(PackList& list, std::int64_t directoryEnd,
                                                              std::int64_t volumeSize, UpkeepResult& result,
                                                              Failure& why) {
    std::map<std::int32_t, std::int64_t> volumeEnd{{0, directoryEnd}};
    std::int32_t volume = volumeSize > 0 ? 1 : 0;
    std::int64_t total = 0;
    for (std::int32_t i = 1; i <= list.Count(); ++i) {
        PackList::Item& item = list.At(i);
        if (item.directory()) continue;
        ++result.files;
        const std::int64_t size = item.size;
        total += size;
        std::int32_t v = volume;
        if (size == 0 && v != 0) {
            v = 0;
        } else if (v != 0) {
            const auto used = volumeEnd.find(v);
            if (used != volumeEnd.end() && used->second + size > volumeSize) v = ++volume;
        }
        std::int64_t& end = volumeEnd[v];
        if (end + size > kMaxOffset) {
            why = {Cause::PastLargestOffset, {}, std::to_string(total) + " bytes of data so far"};
            return std::nullopt;
        }
        item.volume = v;
        item.dataPos = static_cast<std::int32_t>(end);
        end += size;
    }
    result.bytesBefore = total;
    return volumeEnd;
}

}  // namespace

UpkeepResult CreateArchive(const CreateOptions& options, ProgressSink* progress) {
    UpkeepResult result;
    auto fail = [&](std::string error, const Failure& why) { return result.Fail(std::move(error), why); };
    const std::string failed = "Failed to create " + platform::PathToUtf8(options.out);
    const std::shared_ptr<const RecordTransform> transform =
        options.transform ? options.transform : std::make_shared<BuiltinTransform>();
    if (options.volumeSize < 0 || options.volumeSize > kMaxOffset)
        return fail(
            failed,
            {Cause::Other, {}, "The volume size must lie between 1 and " + std::to_string(kMaxOffset) + " bytes"});

    ArchiveHeader header = NewHeader();
    std::vector<FileId> protect;
    if (!options.headerFrom.empty()) {
        ArchiveReader from(transform);
        if (!from.Open(options.headerFrom))
            return fail(text::kFailedToOpenFile, {Cause::Other, options.headerFrom, from.OpenError()});
        header = from.Header();
        if (auto id = from.MainFile().Identity()) protect.push_back(*id);
    }

    // Everything is listed and checked before a byte is written.
    Directory top;
    if (!top.OpenChosen(options.folder, false))
        return fail(failed, {Cause::Other, platform::PathToUtf8(options.folder), top.LastError()});
    // Volumes of OUT that an earlier run left without their main file are none of the folder's files.
    if (std::string lone; !RemoveLoneVolumes(options.out, protect, lone)) return fail(failed, {Cause::Other, {}, lone});
    const std::vector<FileId> own = OwnFiles(options.out);
    PackList list;
    auto shared = std::make_shared<Directory>();
    if (!shared->OpenSame(top))
        return fail(failed, {Cause::Other, platform::PathToUtf8(options.folder), shared->LastError()});
    {
        FolderLister lister;
        FolderScan scan{options, list, result.skipped, lister, own, progress, {}};
        const std::shared_ptr<FolderLister::Node> root = lister.Top(shared);
        if (!root->error.empty()) {
            (void)scan.Fail("", root->error);
            return fail(failed, scan.error);
        }
        if (!scan.Walk(*root, 0, "", 0)) return fail(failed, scan.error);
    }
    list.DoneAdding();
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(list, &why);
    if (!layout) return fail(failed, {Cause::Other, {}, why});
    Failure placing;
    const auto volumeEnd = PlaceData(list, layout->end, options.volumeSize, result, placing);
    if (!volumeEnd) return fail(failed, placing);
    result.items = list.Count();
    const std::int64_t total = result.bytesBefore;

    std::vector<std::int32_t> volumes;
    for (const auto& [v, end] : *volumeEnd) volumes.push_back(v);
    ArchiveOutput output;
    if (!output.Begin(options.out, volumes, options.force, protect))
        return fail(failed, {Cause::Other, {}, output.Error()});
    File& main = *output.Volume(0);
    const bool written = EmitDirectory(
        list, *layout, header, *transform,
        [&main](std::int64_t at, std::span<const std::uint8_t> bytes) { return main.WriteAt(at, bytes); });
    if (!written) return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(0)), main.LastError()});

    std::int64_t done = 0;
    const std::function<void(std::int64_t)> onBytes = [&](std::int64_t n) {
        done += n;
        if (progress) progress->Progress(done, total);
    };
    {
        Packer pack(options, list, output, progress, onBytes);
        if (!pack.Run(shared)) return fail(failed, pack.Error());
    }
    for (const auto& [v, end] : *volumeEnd) result.bytesAfter += end;
    if (CancelRequested(progress)) return fail(failed, {Cause::Cancelled});
    if (!output.Commit()) return fail(failed, {Cause::Other, {}, output.Error()});
    result.ok = true;
    return result;
}

}  // namespace qm
