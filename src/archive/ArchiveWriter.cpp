#include "archive/ArchiveWriter.h"

#include <algorithm>
#include <cctype>

#include "archive/ArchiveReader.h"

namespace qm {

std::int64_t EntrySize(ItemKind kind, std::size_t nameLength) {
    const auto n = static_cast<std::int64_t>(nameLength);
    return kind == ItemKind::Directory
               ? static_cast<std::int64_t>(kKindWordSize + kDirRecordSize + kDirTrailerSize) + n
               : static_cast<std::int64_t>(kKindWordSize + kFileRecordSize + kFileTrailerSize) + n;
}

std::optional<DirectoryLayout> LayOutDirectory(std::span<const WriterItem> items, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<DirectoryLayout> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::size_t n = items.size();
    DirectoryLayout layout;
    layout.entryOffset.assign(n, 0);
    layout.blockPos.assign(n, 0);
    layout.blockSize.assign(n, 0);
    // Block sizes first: every entry adds its size to its parent's block.
    for (std::size_t i = 0; i < n; ++i) {
        const WriterItem& item = items[i];
        const std::int32_t parent = item.parent;
        if (parent < 0 || static_cast<std::size_t>(parent) > i ||
            (parent > 0 && items[static_cast<std::size_t>(parent - 1)].kind != ItemKind::Directory))
            return fail("Item " + std::to_string(i + 1) + " has no directory as its parent");
        if (item.name.size() > static_cast<std::size_t>(kMaxOffset)) return fail("A name is too long");
        (parent == 0 ? layout.rootSize : layout.blockSize[static_cast<std::size_t>(parent - 1)]) +=
            EntrySize(item.kind, item.name.size());
    }
    // The root's block after the header, then the other directories' blocks in table order.
    std::int64_t at = static_cast<std::int64_t>(kHeaderSize);
    layout.rootPos = at;
    at += layout.rootSize;
    for (std::size_t i = 0; i < n; ++i) {
        if (items[i].kind != ItemKind::Directory) continue;
        layout.blockPos[i] = at;
        at += layout.blockSize[i];
        if (at > kMaxOffset) break;
    }
    if (at > kMaxOffset) return fail("The directory would reach past the largest offset an archive can hold");
    layout.end = at;
    // Each entry behind the previous one of its block.
    std::vector<std::int64_t> next(n, 0);
    std::int64_t rootNext = layout.rootPos;
    for (std::size_t i = 0; i < n; ++i) {
        if (items[i].kind == ItemKind::Directory) next[i] = layout.blockPos[i];
        const std::int32_t parent = items[i].parent;
        std::int64_t& slot = parent == 0 ? rootNext : next[static_cast<std::size_t>(parent - 1)];
        layout.entryOffset[i] = slot;
        slot += EntrySize(items[i].kind, items[i].name.size());
    }
    return layout;
}

void EncodeEntry(std::span<std::uint8_t> out, std::int64_t base, std::int64_t p, std::int32_t kindWord,
                 std::span<const std::uint8_t> record, std::span<const std::uint8_t> name,
                 const RecordTransform& transform) {
    auto put = [&](std::int64_t at, std::span<const std::uint8_t> field) {
        if (field.empty()) return;
        std::span<std::uint8_t> dest = out.subspan(static_cast<std::size_t>(at - base), field.size());
        std::copy(field.begin(), field.end(), dest.begin());
        transform.Encode(dest, static_cast<std::int32_t>(at));
    };
    std::array<std::uint8_t, kKindWordSize> kind{};
    StoreLE32(kind.data(), kindWord);
    put(p, kind);
    put(p + static_cast<std::int64_t>(kKindWordSize), record);
    put(p + static_cast<std::int64_t>(kKindWordSize + record.size()), name);
}

std::vector<std::uint8_t> EncodeDirectory(std::span<const WriterItem> items, const DirectoryLayout& layout,
                                          ArchiveHeader header, const RecordTransform& transform) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(layout.end), 0);
    header.rootDirPos = static_cast<std::int32_t>(layout.rootPos);
    header.rootDirSize = static_cast<std::int32_t>(layout.rootSize);
    const auto h = header.Serialize();
    std::copy(h.begin(), h.end(), out.begin());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const WriterItem& item = items[i];
        const auto nameLength = static_cast<std::int32_t>(item.name.size());
        const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(item.name.data()),
                                                 item.name.size());
        if (item.kind == ItemKind::Directory) {
            const auto rec = DirRecord{static_cast<std::int32_t>(layout.blockPos[i]),
                                       static_cast<std::int32_t>(layout.blockSize[i]), item.aux3, nameLength}
                                 .Serialize();
            EncodeEntry(out, 0, layout.entryOffset[i], 1, rec, name, transform);
        } else {
            FileRecord r = item.file;
            r.nameLength = nameLength;
            const auto rec = r.Serialize();
            EncodeEntry(out, 0, layout.entryOffset[i], 0, rec, name, transform);
        }
    }
    return out;
}

bool HasArchiveExtension(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".rez";
}

bool ArchiveOutput::Fail(std::string why) {
    error_ = std::move(why);
    Abandon();
    return false;
}

std::filesystem::path ArchiveOutput::PathOf(std::int32_t n) const {
    return folderPath_ / VolumePathOf(mainName_, n);
}

bool ArchiveOutput::Protected(const std::string& name) const {
    std::optional<FileId> followed;
    const std::optional<FileId> id = folder_.EntryIdentity(name, &followed);
    auto in = [&](const std::optional<FileId>& f) {
        return f && std::find(protect_.begin(), protect_.end(), *f) != protect_.end();
    };
    return in(id) || in(followed);
}

bool ArchiveOutput::Begin(const std::filesystem::path& out, const std::vector<std::int32_t>& volumes, bool force,
                          std::vector<FileId> protect) {
    Abandon();
    error_.clear();
    protect_ = std::move(protect);
    mainName_ = out.filename().string();
    folderPath_ = out.parent_path();
    if (!HasArchiveExtension(mainName_) || mainName_ == ".rez") return Fail("The name does not end in .rez");
    if (!folder_.OpenChosen(folderPath_.empty() ? std::filesystem::path(".") : folderPath_, false))
        return Fail(folderPath_.string() + ": " + folder_.LastError());
    std::vector<std::int32_t> all{0};
    for (std::int32_t v : volumes)
        if (v != 0 && std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
    // Every name is checked before any file is made.
    for (std::int32_t v : all) {
        const std::string name = VolumePathOf(mainName_, v);
        if (Protected(name)) return Fail(PathOf(v).string() + ": It is a file of the archive being read");
        if (!force && folder_.EntryIdentity(name)) return Fail(PathOf(v).string() + ": It exists already");
    }
    for (std::int32_t v : all) {
        Directory::NewFile file;
        if (!folder_.CreateTemporary(VolumePathOf(mainName_, v), file))
            return Fail(PathOf(v).string() + ": " + folder_.LastError());
        files_.emplace(v, std::move(file));
    }
    return true;
}

File* ArchiveOutput::Volume(std::int32_t n) {
    const auto it = files_.find(n);
    return it == files_.end() ? nullptr : &it->second.Data();
}

bool ArchiveOutput::Commit() {
    for (auto& [v, file] : files_)
        if (!file.Data().Flush()) return Fail(PathOf(v).string() + ": " + file.Data().LastError());
    for (const auto& [v, file] : files_)
        if (Protected(VolumePathOf(mainName_, v)))
            return Fail(PathOf(v).string() + ": It is a file of the archive being read");
    // An old main file goes first, so that no moment shows it beside new volumes; the new one comes last.
    if (!folder_.RemoveEntry(mainName_)) return Fail(PathOf(0).string() + ": " + folder_.LastError());
    for (auto& [v, file] : files_) {
        if (v == 0) continue;
        if (!file.Commit()) return Fail(PathOf(v).string() + ": " + file.LastError());
    }
    Directory::NewFile& main = files_.at(0);
    if (!main.Commit()) return Fail(PathOf(0).string() + ": " + main.LastError());
    files_.clear();
    (void)folder_.Sync();
    folder_.Close();
    return true;
}

void ArchiveOutput::Abandon() {
    files_.clear();  // each NewFile removes its temporary file
    folder_.Close();
}

}  // namespace qm
