/*
 * Turns a tree of items into the bytes of an archive's directory, and puts an archive's files
 * under their final names as a set. LayOutDirectory walks the source once and gives each
 * directory's block its offset. EmitDirectoryBlocks walks it again in the same order and hands
 * finished pieces to a sink. The source must not change between the two walks, because an entry's
 * offset is also its encoding key. ArchiveOutput works apart from them: Begin makes temporary
 * files, the caller fills them through Volume, and Commit renames them; a failure in Begin or
 * Commit drops the temporary files still held.
 */
#include "archive/ArchiveWriter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "archive/ArchiveReader.h"
#include "base/Failure.h"
#include "platform/Platform.h"

namespace qm {

// Summed in 64 bits, so that LayOutDirectory can compare totals with kMaxOffset before narrowing
// them. A directory named "Maps" takes 21 + 4 = 25 bytes.
std::int64_t EntrySize(ItemKind kind, std::size_t nameLength) {
    const auto n = static_cast<std::int64_t>(nameLength);
    return kind == ItemKind::Directory
               ? static_cast<std::int64_t>(kKindWordSize + kDirRecordSize + kDirTrailerSize) + n
               : static_cast<std::int64_t>(kKindWordSize + kFileRecordSize + kFileTrailerSize) + n;
}

// Links each parent's children in list order in one pass, with `last` holding the newest child of
// each parent. Parents 0, 1, 0 (item 1 a directory) give first_[0] = 1, first_[1] = 2 and next_[1]
// = 3.
WriterList::WriterList(std::vector<WriterItem> items) : items_(std::move(items)) {
    const std::size_t n = items_.size();
    first_.assign(n + 1, 0);
    next_.assign(n + 1, 0);
    std::vector<std::int32_t> last(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto i = static_cast<std::int32_t>(k + 1);
        const std::int32_t p = items_[k].parent;
        // A parent must come before its child, which rules out cycles and items that are their own
        // parent. The range tests stand first because they guard the lookup at p - 1.
        if (p < 0 || p >= i || (p > 0 && items_[static_cast<std::size_t>(p - 1)].kind != ItemKind::Directory)) {
            valid_ = false;
            continue;  // in no children list: the layout refuses the list
        }
        const auto pp = static_cast<std::size_t>(p);
        // 0 can mean "no child yet" because item indices start at 1.
        if (last[pp] == 0)
            first_[pp] = i;
        else
            next_[static_cast<std::size_t>(last[pp])] = i;
        last[pp] = i;
    }
}

// A binary search, so it depends on Add having been called in ascending order. A result of 0 does
// not prove that the item is no directory: an empty directory's block size is 0 too.
std::int32_t DirectoryValues::operator[](std::size_t item) const {
    const auto at = std::lower_bound(items_.begin(), items_.end(), static_cast<std::int64_t>(item),
                                     [](std::int32_t a, std::int64_t b) { return a < b; });
    return at != items_.end() && *at == static_cast<std::int64_t>(item)
               ? values_[static_cast<std::size_t>(at - items_.begin())]
               : 0;
}

// With a root that holds a file "a" (67 bytes) and a directory "b" (22 bytes), rootSize is 89 and
// b's block starts at kHeaderSize + 89.
std::optional<DirectoryLayout> LayOutDirectory(const WriterSource& source, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<DirectoryLayout> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const std::int32_t n = source.Count();
    DirectoryLayout layout;
    // A directory's block holds its children's entries; each item must stand in exactly one list.
    std::int64_t listed = 0;
    std::int64_t at = static_cast<std::int64_t>(kHeaderSize);
    for (std::int32_t d = 0; d <= n; ++d) {
        if (d > 0 && source.Kind(d) != ItemKind::Directory) continue;
        std::int64_t size = 0;
        for (std::int32_t c = source.FirstChild(d); c != 0; c = source.NextSibling(c)) {
            // A child's index must exceed its directory's, so no directory can lie below itself.
            // The range is tested before Kind(c) and Name(c) are asked for, and the running count
            // stops a sibling list that loops.
            if (c <= d || c > n || ++listed > n) return fail("The items do not form a tree");
            size += EntrySize(source.Kind(c), source.Name(c).size());
            // Leaving early cannot cause the wrong error: `at` passes the limit below, and that
            // check returns before the count of listed items is compared.
            if (size > kMaxOffset) break;
        }
        if (d == 0) {
            layout.rootPos = at;
            layout.rootSize = size;
        } else {
            // The clamp only matters for a block that is too large, and the check below refuses
            // that layout, so no clamped value reaches a caller.
            layout.blockPos.Add(d, static_cast<std::int32_t>(std::min(at, kMaxOffset)));
            layout.blockSize.Add(d, static_cast<std::int32_t>(std::min(size, kMaxOffset)));
        }
        at += size;
        if (at > kMaxOffset) return fail("The directory would reach past the largest offset an archive can hold");
    }
    // Catches items that no list reaches, such as a WriterList item whose parent was refused.
    if (listed != n) return fail("The items do not form a tree");
    layout.end = at;
    return layout;
}

// Each field is encoded on its own, keyed by its offset in the main file and not in `out`. With
// base 1000 and p 1100 the kind word goes to out[100] with key 1100, and the record to out[104]
// with key 1104.
void EncodeEntry(std::span<std::uint8_t> out, std::int64_t base, std::int64_t p, std::int32_t kindWord,
                 std::span<const std::uint8_t> record, std::span<const std::uint8_t> name,
                 const RecordTransform& transform) {
    auto put = [&](std::int64_t at, std::span<const std::uint8_t> field) {
        if (field.empty()) return;
        std::span<std::uint8_t> dest = out.subspan(static_cast<std::size_t>(at - base), field.size());
        // Copied first because Encode works in place; the caller's record and name stay as they
        // were.
        std::copy(field.begin(), field.end(), dest.begin());
        transform.Encode(dest, static_cast<std::int32_t>(at));
    };
    std::array<std::uint8_t, kKindWordSize> kind{};
    StoreLE32(kind.data(), kindWord);
    put(p, kind);
    put(p + static_cast<std::int64_t>(kKindWordSize), record);
    put(p + static_cast<std::int64_t>(kKindWordSize + record.size()), name);
}

bool EmitDirectory(const WriterSource& source, const DirectoryLayout& layout, ArchiveHeader header,
                   const RecordTransform& transform,
                   const std::function<bool(std::int64_t, std::span<const std::uint8_t>)>& sink, const File* stored) {
    // `end` is exclusive, so Count() + 1 takes in a directory that is the last item.
    return EmitDirectoryBlocks(source, layout, header, transform, sink, stored, 0, source.Count() + 1);
}

// Throughout, base + buffer.size() is the main file's offset of the next entry; this holds because
// blocks lie side by side in index order. `first` must be 0 or a directory, since blockPos answers
// 0 for a file and the stretch would start at the wrong offset. After false the sink may already
// have taken some pieces.
bool EmitDirectoryBlocks(const WriterSource& source, const DirectoryLayout& layout, ArchiveHeader header,
                         const RecordTransform& transform,
                         const std::function<bool(std::int64_t, std::span<const std::uint8_t>)>& sink,
                         const File* stored, std::int32_t first, std::int32_t end) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::uint8_t> buffer;
    // An entry is appended whole before the size is tested, so the buffer runs past kPiece; the
    // spare room avoids a reallocation unless the entry is longer than that.
    buffer.reserve(kPiece + 4096);
    std::int64_t base = first == 0 ? 0 : layout.blockPos[static_cast<std::size_t>(first)];  // offset of buffer[0]

    // The records item c gets.
    auto dirRecord = [&](std::int32_t c) {
        // The layout already knows the child's block, so this record can be written before that
        // block is emitted.
        return DirRecord{layout.blockPos[static_cast<std::size_t>(c)], layout.blockSize[static_cast<std::size_t>(c)],
                         source.Aux3(c), static_cast<std::int32_t>(source.Name(c).size())};
    };
    auto fileRecord = [&](std::int32_t c) {
        FileRecord r = source.FileFields(c);
        r.nameLength = static_cast<std::int32_t>(source.Name(c).size());
        return r;
    };
    auto encode = [&](std::int32_t c, std::int64_t p) {
        const std::string_view nameText = source.Name(c);
        const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(nameText.data()),
                                                 nameText.size());
        if (source.Kind(c) == ItemKind::Directory)
            EncodeEntry(buffer, base, p, 1, dirRecord(c).Serialize(), name, transform);
        else
            EncodeEntry(buffer, base, p, 0, fileRecord(c).Serialize(), name, transform);
    };
    // The record item c gets, compared with the one stored: the same bytes at the same offset need no
    // encoding. Decode undoes Encode on every field of a length, so Encode is one to one there and undoes
    // Decode too: the stored bytes are what encoding would give.
    auto keeps = [&](std::int32_t c, std::int64_t p) {
        const WriterSource::Stored s = source.StoredEntry(c);
        // The offset is the key, so an equal record at another offset would have other bytes. The
        // default StoredEntry gives -1, which matches no p.
        if (s.at != p) return false;
        if (source.Kind(c) == ItemKind::Directory)
            return dirRecord(c) == DirRecord{s.record.dataPos, s.record.dataSize, s.record.volume, s.record.aux4};
        // The name is not compared, as StoredEntry vouches for it, but its length is part of the
        // record. A stored name with extra bytes after a zero has a greater length there, so it is
        // encoded afresh.
        return fileRecord(c) == s.record;
    };
    // Kept entries side by side form a stretch of the buffer, read from `stored` in one go when it ends.
    struct Kept {
        // Entries are held by offset, not by pointer, because growing the buffer may move its
        // bytes.
        std::int32_t item;
        std::int64_t p;
        std::size_t size;
        std::size_t trailer;
    };
    std::vector<Kept> kept;
    // With base 1000 and kept entries at 1100 (67 bytes) and 1167 (22 bytes), one read at offset
    // 1100 fills buffer bytes 100 to 188. The entries must touch, since the read overwrites
    // everything between the first and the last.
    auto readKept = [&] {
        if (kept.empty()) return;
        const auto from = static_cast<std::size_t>(kept.front().p - base);
        const auto to = static_cast<std::size_t>(kept.back().p - base) + kept.back().size;
        const std::span<std::uint8_t> stretch(buffer.data() + from, to - from);
        const bool read = stored->ReadAt(kept.front().p, stretch) == static_cast<std::int64_t>(stretch.size());
        // A short read may have left bytes behind, and encoding does not touch the trailers, so
        // the stretch is zeroed first.
        if (!read) std::fill(stretch.begin(), stretch.end(), std::uint8_t{0});
        for (const Kept& k : kept) {
            const auto at = static_cast<std::size_t>(k.p - base);
            // Stored trailers can hold other bytes, while the output has zeros there whether an
            // entry was read or encoded.
            if (read)
                std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(at + k.size - k.trailer), k.trailer,
                            std::uint8_t{0});
            else
                encode(k.item, k.p);  // the file changed meanwhile: encode them after all
        }
        kept.clear();
    };
    auto flush = [&] {
        // Must come before the sink call and the change of base: kept entries are still zeros in
        // the buffer, and their places are counted from the present base.
        readKept();
        // A stretch of empty directories yields no bytes, and the sink is then not called.
        if (buffer.empty()) return true;
        if (!sink(base, buffer)) return false;
        base += static_cast<std::int64_t>(buffer.size());
        buffer.clear();
        return true;
    };
    if (first == 0) {
        // `header` is this function's own copy, so the caller's keeps its old root fields. Both
        // values fit, as LayOutDirectory refuses anything past kMaxOffset.
        header.rootDirPos = static_cast<std::int32_t>(layout.rootPos);
        header.rootDirSize = static_cast<std::int32_t>(layout.rootSize);
        const auto h = header.Serialize();
        buffer.assign(h.begin(), h.end());
    }
    for (std::int32_t d = first; d < end && d <= source.Count(); ++d) {
        if (d > 0 && source.Kind(d) != ItemKind::Directory) continue;
        for (std::int32_t c = source.FirstChild(d); c != 0; c = source.NextSibling(c)) {
            const ItemKind kind = source.Kind(c);
            const auto size = static_cast<std::size_t>(EntrySize(kind, source.Name(c).size()));
            // Taken before the resize, while the buffer still ends where this entry begins.
            const std::int64_t p = base + static_cast<std::int64_t>(buffer.size());
            // The new bytes are zero, and that is what gives an encoded entry its trailer.
            buffer.resize(buffer.size() + size, 0);
            if (stored != nullptr && keeps(c, p)) {
                // A gap means that encoded entries lie in between; one read across them would
                // overwrite them.
                if (!kept.empty() && kept.back().p + static_cast<std::int64_t>(kept.back().size) != p) readKept();
                kept.push_back({c, p, size, kind == ItemKind::Directory ? kDirTrailerSize : kFileTrailerSize});
            } else {
                encode(c, p);
            }
            // Tested between entries, so a piece ends at an entry's end and exceeds kPiece by less
            // than one entry.
            if (buffer.size() >= kPiece && !flush()) return false;
        }
    }
    return flush();
}

std::vector<std::uint8_t> EncodeDirectory(const WriterSource& source, const DirectoryLayout& layout,
                                          ArchiveHeader header, const RecordTransform& transform) {
    // Pieces arrive in order and without gaps from offset 0, so appending them suffices and the
    // sink can ignore the offset.
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(layout.end));
    (void)EmitDirectory(source, layout, header, transform, [&out](std::int64_t, std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    });
    return out;
}

bool HasArchiveExtension(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".rez";
}

namespace {

// The number n of the volume name OUT_n of the main file `mainName` ("Pack_3.rez" of "Pack.rez", n != 0);
// nullopt for any other name.
std::optional<std::int32_t> VolumeNumberOf(std::string_view mainName, std::string_view name) {
    // For "Pack.rez" and "Pack_12.rez" the stem is "Pack", the extension ".rez" and the digits
    // "12". Letter case must match exactly.
    const std::size_t dot = mainName.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view stem = mainName.substr(0, dot);
    const std::string_view ext = mainName.substr(dot);
    // The length test demands at least one character between "_" and the extension, so
    // name[stem.size()] and digits[0] below exist.
    if (name.size() <= stem.size() + 1 + ext.size() || name.substr(0, stem.size()) != stem ||
        name[stem.size()] != '_' || name.substr(name.size() - ext.size()) != ext)
        return std::nullopt;
    const std::string_view digits = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - ext.size());
    std::int64_t n = 0;
    std::size_t k = digits[0] == '-' ? 1 : 0;
    // Refuses a lone "-". Eleven characters are enough for "-2147483648", and the limit keeps n
    // far from overflowing 64 bits.
    if (k == digits.size() || digits.size() > 11) return std::nullopt;
    for (; k < digits.size(); ++k) {
        if (digits[k] < '0' || digits[k] > '9') return std::nullopt;
        n = n * 10 + (digits[k] - '0');
    }
    if (digits[0] == '-') n = -n;
    if (n == 0 || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    const auto v = static_cast<std::int32_t>(n);
    // One spelling only ("_3", not "_03"): the one a reader opens.
    if (VolumePathOf(mainName, v) != name) return std::nullopt;
    return v;
}

// Removes from `folder` the volume entries of `mainName` that `keep` does not name, files in `protect`
// aside; "" or the reason one could not be removed.
template <class Keep>
std::string RemoveVolumes(Directory& folder, std::string_view mainName, const std::vector<FileId>& protect,
                          Keep&& keep) {
    // The folder is listed in full before the first removal, so removing entries does not disturb
    // the walk.
    std::vector<Directory::Listed> entries;
    if (!folder.List(entries)) return folder.LastError();
    for (const Directory::Listed& e : entries) {
        if (e.kind == Directory::Listed::Kind::Folder) continue;
        const std::optional<std::int32_t> v = VolumeNumberOf(mainName, e.name);
        if (!v || keep(*v)) continue;
        std::optional<FileId> followed;
        // Both identities count: a link to a protected file is spared as well as the file itself.
        const std::optional<FileId> id = folder.EntryIdentity(e.name, &followed);
        const auto in = [&](const std::optional<FileId>& f) {
            return f && std::find(protect.begin(), protect.end(), *f) != protect.end();
        };
        if (in(id) || in(followed)) continue;
        // Stops at the first failure; volumes removed before it stay removed. The text starts with
        // the entry's name so that a caller can put the folder in front.
        if (!folder.RemoveEntry(e.name)) return e.name + ": " + folder.LastError();
    }
    return {};
}

}  // namespace

bool RemoveLoneVolumes(const std::filesystem::path& out, const std::vector<FileId>& protect, std::string& error) {
    const std::string mainName = platform::PathToUtf8(out.filename());
    Directory folder;
    // A bare file name has an empty parent path, which stands for the current directory.
    const std::filesystem::path parent = out.parent_path().empty() ? std::filesystem::path(".") : out.parent_path();
    if (!folder.OpenChosen(parent, false)) return true;  // no folder: nothing stands in it
    // With the main file present the volumes may belong to it, so nothing is touched.
    if (folder.EntryIdentity(mainName)) return true;
    error = RemoveVolumes(folder, mainName, protect, [](std::int32_t) { return false; });
    return error.empty();
}

bool ArchiveOutput::RemoveVolumesBut(const std::map<std::int32_t, Directory::NewFile>& keep) {
    const std::string why =
        RemoveVolumes(folder_, mainName_, protect_, [&](std::int32_t v) { return keep.count(v) > 0; });
    // The folder joins onto the entry name that opens the text: "out" and "Pack_3.rez: reason"
    // become one path followed by the reason.
    return why.empty() || Fail(platform::PathToUtf8(folderPath_ / why));
}

// Returns false in every case, so callers can return its result directly. Abandon leaves error_
// alone, and Error() still gives the reason afterwards.
bool ArchiveOutput::Fail(std::string why) {
    error_ = std::move(why);
    Abandon();
    return false;
}

std::filesystem::path ArchiveOutput::PathOf(std::int32_t n) const { return folderPath_ / VolumePathOf(mainName_, n); }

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
    // Drops what an earlier Begin left, so one object can serve several outputs in turn.
    Abandon();
    error_.clear();
    protect_ = std::move(protect);
    mainName_ = platform::PathToUtf8(out.filename());
    folderPath_ = out.parent_path();
    // ".rez" alone passes the extension test but has no stem to build volume names from.
    if (!HasArchiveExtension(mainName_) || mainName_ == ".rez") return Fail("The name does not end in .rez");
    if (!folder_.OpenChosen(folderPath_.empty() ? std::filesystem::path(".") : folderPath_, false))
        return Fail(platform::PathToUtf8(folderPath_) + ": " + folder_.LastError());
    // Volumes without their main file belong to no archive: gone before the names are checked.
    if (!folder_.EntryIdentity(mainName_) && !RemoveVolumesBut({})) return false;
    // The main file comes in whether or not the caller lists it, and repeats are dropped: volumes
    // 2, 0, 2 give 0, 2.
    std::vector<std::int32_t> all{0};
    for (std::int32_t v : volumes)
        if (v != 0 && std::find(all.begin(), all.end(), v) == all.end()) all.push_back(v);
    // Every name is checked before any file is made.
    for (std::int32_t v : all) {
        const std::string name = VolumePathOf(mainName_, v);
        // Tested before `force` is looked at, so forcing never replaces a protected file.
        if (Protected(name)) return Fail(Failure{Cause::ArchiveFile, platform::PathToUtf8(PathOf(v))}.Text());
        if (!force && folder_.EntryIdentity(name)) return Fail(platform::PathToUtf8(PathOf(v)) + ": It exists already");
    }
    for (std::int32_t v : all) {
        Directory::NewFile file;
        // A failure here drops the temporary files made for the earlier names too, through Fail.
        if (!folder_.CreateTemporary(VolumePathOf(mainName_, v), file))
            return Fail(platform::PathToUtf8(PathOf(v)) + ": " + folder_.LastError());
        files_.emplace(v, std::move(file));
    }
    return true;
}

// The pointer is good until Commit succeeds, or until Abandon, a failure or another Begin clears
// files_.
File* ArchiveOutput::Volume(std::int32_t n) {
    const auto it = files_.find(n);
    return it == files_.end() ? nullptr : &it->second.Data();
}

// Needs a Begin that succeeded. Everything that can be checked or flushed comes before the first
// removal, so a failure up to there leaves an existing archive in place.
bool ArchiveOutput::Commit() {
    for (auto& [v, file] : files_)
        if (!file.Data().Flush()) return Fail(platform::PathToUtf8(PathOf(v)) + ": " + file.Data().LastError());
    // Checked again because what stands at these names may have changed since Begin.
    for (const auto& [v, file] : files_)
        if (Protected(VolumePathOf(mainName_, v)))
            return Fail(Failure{Cause::ArchiveFile, platform::PathToUtf8(PathOf(v))}.Text());
    // An old main file goes first, so that no moment shows it beside new volumes; the new one comes last.
    if (!folder_.RemoveEntry(mainName_)) return Fail(platform::PathToUtf8(PathOf(0)) + ": " + folder_.LastError());
    // The old set's volumes that the new one does not replace now stand without a main file.
    if (!RemoveVolumesBut(files_)) return false;
    for (auto& [v, file] : files_) {
        // The main file shares the map with its volumes and sorts before those with positive
        // numbers, so it is skipped here and renamed last.
        if (v == 0) continue;
        if (!file.Commit()) return Fail(platform::PathToUtf8(PathOf(v)) + ": " + file.LastError());
    }
    Directory::NewFile& main = files_.at(0);
    if (!main.Commit()) return Fail(platform::PathToUtf8(PathOf(0)) + ": " + main.LastError());
    // All renames are done, so nothing after this turns the result into a failure; that of Sync is
    // ignored.
    files_.clear();
    (void)folder_.Sync();
    folder_.Close();
    return true;
}

// The names and the error text survive, so PathOf and Error still answer afterwards.
void ArchiveOutput::Abandon() {
    files_.clear();  // each NewFile removes its temporary file
    folder_.Close();
}

}  // namespace qm
