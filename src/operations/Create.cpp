// create: a folder's tree packed into a new archive.
#include <algorithm>

#include "archive/ArchiveWriter.h"
#include "archive/Texts.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"

namespace qm {

namespace {

// Where a file item's data comes from: its name in its folder and the size seen when it was listed.
struct Source {
    std::string fsName;
    std::int64_t size = 0;
};

struct Scan {
    const CreateOptions& options;
    std::vector<WriterItem>& items;
    std::vector<Source>& sources;  // per item
    std::vector<std::string>& skipped;
    std::string error;
    std::string cause;

    std::string Shown(const std::string& rel) const { return (options.folder / rel).string(); }

    bool Fail(std::string e, std::string c = {}) {
        error = std::move(e);
        cause = std::move(c);
        return false;
    }

    // Lists `dir` (below FOLDER at `rel`) into items under `parent`, depth first.
    bool Walk(Directory& dir, std::int32_t parent, const std::string& rel, std::int32_t depth) {
        std::vector<Directory::Listed> entries;
        if (!dir.List(entries)) return Fail(Shown(rel) + ": " + dir.LastError());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const Directory::Listed& e : entries) {
            const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
            if (e.kind == Directory::Listed::Kind::Link || e.kind == Directory::Listed::Kind::Other) {
                skipped.push_back(path);
                continue;
            }
            WriterItem w;
            w.parent = parent;
            if (e.kind == Directory::Listed::Kind::Folder) {
                w.kind = ItemKind::Directory;
                std::optional<std::string> name = options.encoding.FromUtf8(e.name);
                if (!name || name->find('\0') != std::string::npos) return BadName(path);
                w.name = std::move(*name);
            } else {
                w.kind = ItemKind::File;
                if (e.size > kMaxOffset)
                    return Fail(Shown(path) + ": Larger than " + std::to_string(kMaxOffset) + " bytes");
                if (options.volumeSize > 0 && e.size > options.volumeSize)
                    return Fail(Shown(path) + ": Larger than the volume size (" + std::to_string(options.volumeSize) +
                                " bytes)");
                auto [base, type] = SplitFileName(e.name);
                std::optional<std::string> name = options.encoding.FromUtf8(base);
                std::optional<std::string> typeBytes = options.encoding.FromUtf8(type);
                // A type that takes more than the type code's four bytes stays part of the name.
                if (typeBytes && (typeBytes->size() > 4 || typeBytes->find('\0') != std::string::npos)) {
                    name = options.encoding.FromUtf8(e.name);
                    typeBytes = std::string();
                }
                if (!name || !typeBytes || name->find('\0') != std::string::npos) return BadName(path);
                w.name = std::move(*name);
                w.file.typeCode = TypeCodeFromText(*typeBytes);
            }
            items.push_back(std::move(w));
            sources.push_back({e.name, e.size});
            if (e.kind != Directory::Listed::Kind::Folder) continue;
            if (depth + 1 >= kMaxWalkDepth)
                return Fail(Shown(path) + ": Folders lie deeper than " + std::to_string(kMaxWalkDepth) + " levels");
            Directory child;
            if (!child.OpenExistingChild(dir, e.name)) return Fail(Shown(path) + ": " + child.LastError());
            if (!Walk(child, static_cast<std::int32_t>(items.size()), path, depth + 1)) return false;
        }
        return true;
    }

    bool BadName(const std::string& path) {
        const std::string encoding = options.encoding.Name().empty() ? "UTF-8" : options.encoding.Name();
        return Fail(Shown(path) + ": The name cannot be stored in " + encoding);
    }
};

}  // namespace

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

UpkeepResult CreateArchive(const CreateOptions& options, const UpkeepControl& control) {
    UpkeepResult result;
    auto fail = [&](std::string error, std::string cause) {
        result.error = std::move(error);
        result.cause = std::move(cause);
        return result;
    };
    const std::string failed = "Failed to create " + options.out.string();
    const std::shared_ptr<const RecordTransform> transform =
        options.transform ? options.transform : std::make_shared<BuiltinTransform>();
    if (options.volumeSize < 0 || options.volumeSize > kMaxOffset)
        return fail(failed, "The volume size must lie between 1 and " + std::to_string(kMaxOffset) + " bytes");

    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
    std::vector<FileId> protect;
    if (!options.headerFrom.empty()) {
        ArchiveReader from(transform);
        if (!from.Open(options.headerFrom)) return fail(text::kFailedToOpenFile, options.headerFrom + ": " + from.OpenError());
        header = from.Header();
        if (auto id = from.MainFile().Identity()) protect.push_back(*id);
    }

    // Everything is listed and checked before a byte is written.
    Directory top;
    if (!top.OpenChosen(options.folder, false)) return fail(failed, options.folder.string() + ": " + top.LastError());
    std::vector<WriterItem> items;
    std::vector<Source> sources;
    Scan scan{options, items, sources, result.skipped, {}, {}};
    if (!scan.Walk(top, 0, "", 0)) return fail(failed, scan.error);
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(items, &why);
    if (!layout) return fail(failed, why);

    // Data behind the directory in the main file, or volume after volume; a file without data lies in the
    // main file, which always exists, at a position other than 0 so that it reads as an empty file.
    std::map<std::int32_t, std::int64_t> volumeEnd{{0, layout->end}};
    std::int32_t volume = options.volumeSize > 0 ? 1 : 0;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        WriterItem& w = items[i];
        if (w.kind != ItemKind::File) continue;
        ++result.files;
        const std::int64_t size = sources[i].size;
        total += size;
        std::int32_t v = volume;
        if (size == 0 && v != 0) {
            v = 0;
        } else if (v != 0) {
            const auto used = volumeEnd.find(v);
            if (used != volumeEnd.end() && used->second + size > options.volumeSize) v = ++volume;
        }
        std::int64_t& end = volumeEnd[v];
        if (end + size > kMaxOffset)
            return fail(failed, "The data would reach past the largest offset an archive can hold (" +
                                    std::to_string(total) + " bytes of data)");
        w.file.volume = v;
        w.file.dataPos = static_cast<std::int32_t>(end);
        w.file.dataSize = static_cast<std::int32_t>(size);
        end += size;
    }
    result.items = static_cast<std::int64_t>(items.size());
    result.bytesBefore = total;

    std::vector<std::int32_t> volumes;
    for (const auto& [v, end] : volumeEnd) volumes.push_back(v);
    ArchiveOutput output;
    if (!output.Begin(options.out, volumes, options.force, protect)) return fail(failed, output.Error());
    const std::vector<std::uint8_t> directory = EncodeDirectory(items, *layout, header, *transform);
    File& main = *output.Volume(0);
    if (!main.WriteAt(0, directory)) return fail(failed, output.PathOf(0).string() + ": " + main.LastError());

    // The tree again, each folder opened below its parent without following a link.
    std::int64_t done = 0;
    const auto onBytes = [&](std::int64_t n) {
        done += n;
        if (control.progress) control.progress->Progress(done, total);
    };
    std::vector<std::pair<std::int32_t, Directory>> open;  // the folders on the current path
    std::vector<std::string> openPath;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (control.Cancelled()) {
            result.cancelled = true;
            return fail("Cancelled", "");
        }
        const WriterItem& w = items[i];
        while (!open.empty() && open.back().first != w.parent) {
            open.pop_back();
            openPath.pop_back();
        }
        Directory& parent = open.empty() ? top : open.back().second;
        std::string rel;
        for (const std::string& p : openPath) rel += p + "/";
        rel += sources[i].fsName;
        const std::string shown = (options.folder / rel).string();
        if (w.kind == ItemKind::Directory) {
            Directory d;
            if (!d.OpenExistingChild(parent, sources[i].fsName)) return fail(failed, shown + ": " + d.LastError());
            open.emplace_back(static_cast<std::int32_t>(i + 1), std::move(d));
            openPath.push_back(sources[i].fsName);
            continue;
        }
        File in;
        if (!parent.OpenFile(sources[i].fsName, in))
            return fail(failed, shown + ": " + parent.LastError());
        if (in.Size() != sources[i].size) return fail(failed, shown + ": It changed while the folder was packed");
        File& dest = *output.Volume(w.file.volume);
        switch (CopyDataTo(in, 0, sources[i].size, dest, w.file.dataPos, onBytes)) {
            case CopyResult::Ok:
                break;
            case CopyResult::Short:
                return fail(failed, shown + ": It changed while the folder was packed");
            case CopyResult::ReadError:
                return fail(failed, shown + ": Reading failed");
            case CopyResult::WriteError:
                return fail(failed, output.PathOf(w.file.volume).string() + ": " + dest.LastError());
        }
    }
    for (const auto& [v, end] : volumeEnd) result.bytesAfter += end;
    if (control.Cancelled()) {
        result.cancelled = true;
        return fail("Cancelled", "");
    }
    if (!output.Commit()) return fail(failed, output.Error());
    result.ok = true;
    return result;
}

}  // namespace qm
