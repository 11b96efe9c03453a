// create: a folder's tree packed into a new archive.
#include <algorithm>
#include <map>

#include "archive/ArchiveWriter.h"
#include "archive/Texts.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

namespace {

// The packed tree in table order: ~36 bytes an item beside its two names (as stored, and as the folder
// names it), so that a million files fit in little memory.
class PackList final : public WriterSource {
public:
    struct Item {
        std::uint32_t name;
        std::uint32_t fsName;
        std::uint16_t nameLength;
        std::uint16_t fsNameLength;
        bool directory;
        std::int32_t firstChild;
        std::int32_t next;
        std::int32_t typeCode;
        std::int32_t volume;
        std::int32_t dataPos;
        std::int32_t size;
    };

    /// Appends an item as the last child of `parent` (0: the root) and returns its index.
    std::int32_t Add(std::int32_t parent, bool directory, std::string_view name, std::string_view fsName,
                     std::int32_t typeCode, std::int32_t size) {
        Item item{static_cast<std::uint32_t>(names_.size()),
                  static_cast<std::uint32_t>(fsNames_.size()),
                  static_cast<std::uint16_t>(name.size()),
                  static_cast<std::uint16_t>(fsName.size()),
                  directory,
                  0,
                  0,
                  typeCode,
                  0,
                  0,
                  size};
        names_.append(name);
        fsNames_.append(fsName);
        items_.push_back(item);
        const auto i = static_cast<std::int32_t>(items_.size());
        if (lastChild_.size() <= static_cast<std::size_t>(i)) lastChild_.resize(static_cast<std::size_t>(i) + 1, 0);
        std::int32_t& last = lastChild_[static_cast<std::size_t>(parent)];
        if (last == 0)
            (parent == 0 ? rootFirst_ : At(parent).firstChild) = i;
        else
            At(last).next = i;
        last = i;
        return i;
    }
    /// Drops what only the building needed.
    void DoneAdding() { std::vector<std::int32_t>().swap(lastChild_); }
    Item& At(std::int32_t i) { return items_[static_cast<std::size_t>(i - 1)]; }
    const Item& At(std::int32_t i) const { return items_[static_cast<std::size_t>(i - 1)]; }
    std::string_view FsName(std::int32_t i) const { return {fsNames_.data() + At(i).fsName, At(i).fsNameLength}; }
    /// The stored names would pass what the arenas' 32-bit offsets address.
    bool Full() const { return names_.size() > 0xF0000000u || fsNames_.size() > 0xF0000000u; }

    std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
    ItemKind Kind(std::int32_t i) const override { return At(i).directory ? ItemKind::Directory : ItemKind::File; }
    std::string_view Name(std::int32_t i) const override { return {names_.data() + At(i).name, At(i).nameLength}; }
    FileRecord FileFields(std::int32_t i) const override {
        const Item& it = At(i);
        return FileRecord{it.dataPos, it.size, it.volume, 0, it.typeCode, 0, 0};
    }
    std::int32_t Aux3(std::int32_t) const override { return 0; }
    std::int32_t FirstChild(std::int32_t d) const override { return d == 0 ? rootFirst_ : At(d).firstChild; }
    std::int32_t NextSibling(std::int32_t i) const override { return At(i).next; }

private:
    std::vector<Item> items_;
    std::string names_;
    std::string fsNames_;
    std::vector<std::int32_t> lastChild_;  // by directory index, while adding
    std::int32_t rootFirst_ = 0;
};

struct Scan {
    const CreateOptions& options;
    PackList& list;
    std::vector<std::string>& skipped;
    const std::vector<FileId>& own;  // OUT and its volumes as they stand: never packed into themselves
    Failure error;

    std::string Shown(const std::string& rel) const { return platform::PathToUtf8(options.folder / rel); }

    bool Fail(Failure why) {
        error = std::move(why);
        return false;
    }
    bool Fail(const std::string& rel, std::string why) { return Fail({Cause::Other, Shown(rel), std::move(why)}); }

    bool BadName(const std::string& path) {
        const std::string encoding = options.encoding.Name().empty() ? "UTF-8" : options.encoding.Name();
        return Fail(path, "The name cannot be stored in " + encoding);
    }

    // Lists `dir` (below FOLDER at `rel`) under `parent`, depth first, each folder's entries in name order.
    bool Walk(Directory& dir, std::int32_t parent, const std::string& rel, std::int32_t depth) {
        std::vector<Directory::Listed> entries;
        if (!dir.List(entries)) return Fail(rel, dir.LastError());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const Directory::Listed& e : entries) {
            const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
            if (e.kind == Directory::Listed::Kind::Link || e.kind == Directory::Listed::Kind::Other) {
                skipped.push_back(path);
                continue;
            }
            if (list.Full()) return Fail({Cause::Other, {}, "Too many names to pack"});
            if (e.name.size() > 0xFFFF) return BadName(path);
            if (e.kind == Directory::Listed::Kind::Folder) {
                const std::optional<std::string> name = options.encoding.FromUtf8(e.name);
                if (!name || name->find('\0') != std::string::npos || name->size() > 0xFFFF) return BadName(path);
                if (depth + 1 >= kMaxWalkDepth)
                    return Fail(path, "Folders lie deeper than " + std::to_string(kMaxWalkDepth) + " levels");
                const std::int32_t index = list.Add(parent, true, *name, e.name, 0, 0);
                Directory child;
                if (!child.OpenExistingChild(dir, e.name)) return Fail(path, child.LastError());
                if (!Walk(child, index, path, depth + 1)) return false;
                continue;
            }
            if (std::find(own.begin(), own.end(), e.id) != own.end()) continue;
            if (e.size > kMaxOffset) return Fail(path, "Larger than " + std::to_string(kMaxOffset) + " bytes");
            if (options.volumeSize > 0 && e.size > options.volumeSize)
                return Fail(path, "Larger than the volume size (" + std::to_string(options.volumeSize) + " bytes)");
            auto [base, type] = SplitFileName(e.name);
            std::optional<std::string> name = options.encoding.FromUtf8(base);
            std::optional<std::string> typeBytes = options.encoding.FromUtf8(type);
            // A type that takes more than the type code's four bytes stays part of the name.
            if (typeBytes && (typeBytes->size() > 4 || typeBytes->find('\0') != std::string::npos)) {
                name = options.encoding.FromUtf8(e.name);
                typeBytes = std::string();
            }
            if (!name || !typeBytes || name->find('\0') != std::string::npos || name->size() > 0xFFFF)
                return BadName(path);
            list.Add(parent, false, *name, e.name, TypeCodeFromText(*typeBytes), static_cast<std::int32_t>(e.size));
        }
        return true;
    }
};

// Copies the data of every file below directory d, the folders reopened below their parents without
// following a link.
struct Pack {
    const CreateOptions& options;
    const PackList& list;
    ArchiveOutput& output;
    ProgressSink* progress;  // may be null
    const std::function<void(std::int64_t)>& onBytes;
    Failure error;

    static constexpr std::int64_t kSmall = 64 * 1024;
    static constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::vector<std::uint8_t> pending_;
    std::int32_t pendingVolume_ = -1;
    std::int64_t pendingPos_ = 0;

    bool Copy(Directory& dir, std::int32_t d, const std::string& rel) {
        for (std::int32_t c = list.FirstChild(d); c != 0; c = list.NextSibling(c)) {
            if (CancelRequested(progress)) return Fail({Cause::Cancelled});
            const std::string fsName(list.FsName(c));
            // Made only for a message: a million files need no million paths.
            const auto shown = [&] {
                return platform::PathToUtf8(options.folder / (rel.empty() ? fsName : rel + "/" + fsName));
            };
            if (list.Kind(c) == ItemKind::Directory) {
                Directory child;
                if (!child.OpenExistingChild(dir, fsName)) return Fail({Cause::Other, shown(), child.LastError()});
                if (!Copy(child, c, rel.empty() ? fsName : rel + "/" + fsName)) return false;
                continue;
            }
            const PackList::Item& item = list.At(c);
            if (item.size == 0) continue;  // nothing to copy: an empty file
            File in;
            std::int64_t size = -1;
            if (!dir.OpenFile(fsName, in, &size)) return Fail({Cause::Other, shown(), dir.LastError()});
            if (size != item.size) return Fail({Cause::Changed, shown()});
            // The data lies in pack order: small files gather in one buffer, written when it fills.
            if (pendingVolume_ != item.volume ||
                pendingPos_ + static_cast<std::int64_t>(pending_.size()) != item.dataPos) {
                if (!FlushPending()) return false;
                pendingVolume_ = item.volume;
                pendingPos_ = item.dataPos;
            }
            if (item.size <= kSmall) {
                const std::size_t at = pending_.size();
                pending_.resize(at + static_cast<std::size_t>(item.size));
                const std::int64_t got =
                    in.ReadAt(0, std::span(pending_.data() + at, static_cast<std::size_t>(item.size)));
                if (got != item.size) return Fail({got < 0 ? Cause::ReadFailed : Cause::Changed, shown()});
                if (onBytes) onBytes(item.size);
                if (pending_.size() >= kBuffer && !FlushPending()) return false;
                continue;
            }
            if (!FlushPending()) return false;
            File& dest = *output.Volume(item.volume);
            switch (CopyDataTo(in, 0, item.size, dest, item.dataPos, onBytes)) {
                case CopyResult::Ok:
                    break;
                case CopyResult::Short:
                    return Fail({Cause::Changed, shown()});
                case CopyResult::ReadError:
                    return Fail({Cause::ReadFailed, shown()});
                case CopyResult::WriteError:
                    return WriteFailed(item.volume, dest);
            }
            pendingPos_ = static_cast<std::int64_t>(item.dataPos) + item.size;
        }
        return true;
    }

    bool FlushPending() {
        if (pending_.empty()) return true;
        File& dest = *output.Volume(pendingVolume_);
        if (!dest.WriteAt(pendingPos_, pending_)) return WriteFailed(pendingVolume_, dest);
        pendingPos_ += static_cast<std::int64_t>(pending_.size());
        pending_.clear();
        return true;
    }

    bool WriteFailed(std::int32_t volume, const File& dest) {
        return Fail({Cause::WriteFailed, platform::PathToUtf8(output.PathOf(volume)), dest.LastError()});
    }

    bool Fail(Failure why) {
        error = std::move(why);
        return false;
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

    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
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
    // The files an earlier run left at OUT and its volumes (numbered on while they exist), by identity:
    // under any name inside the folder they are left out.
    std::vector<FileId> own;
    for (std::int32_t v = 0;; ++v) {
        const std::optional<FileId> id =
            IdentityOf(options.out.parent_path() / VolumePathOf(platform::PathToUtf8(options.out.filename()), v));
        if (!id) break;
        own.push_back(*id);
    }
    PackList list;
    Scan scan{options, list, result.skipped, own, {}};
    if (!scan.Walk(top, 0, "", 0)) return fail(failed, scan.error);
    list.DoneAdding();
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(list, &why);
    if (!layout) return fail(failed, {Cause::Other, {}, why});

    // Data behind the directory in the main file, or volume after volume; a file without data lies in the
    // main file, which always exists, at a position other than 0 so that it reads as an empty file.
    std::map<std::int32_t, std::int64_t> volumeEnd{{0, layout->end}};
    std::int32_t volume = options.volumeSize > 0 ? 1 : 0;
    std::int64_t total = 0;
    for (std::int32_t i = 1; i <= list.Count(); ++i) {
        PackList::Item& item = list.At(i);
        if (item.directory) continue;
        ++result.files;
        const std::int64_t size = item.size;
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
            return fail(failed, {Cause::PastLargestOffset, {}, std::to_string(total) + " bytes of data so far"});
        item.volume = v;
        item.dataPos = static_cast<std::int32_t>(end);
        end += size;
    }
    result.items = list.Count();
    result.bytesBefore = total;

    std::vector<std::int32_t> volumes;
    for (const auto& [v, end] : volumeEnd) volumes.push_back(v);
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
    Pack pack{options, list, output, progress, onBytes, {}, {}, -1, 0};
    if (!pack.Copy(top, 0, "") || !pack.FlushPending()) return fail(failed, pack.error);
    for (const auto& [v, end] : volumeEnd) result.bytesAfter += end;
    if (CancelRequested(progress)) return fail(failed, {Cause::Cancelled});
    if (!output.Commit()) return fail(failed, {Cause::Other, {}, output.Error()});
    result.ok = true;
    return result;
}

}  // namespace qm
