/*
 * Collects files and directories in memory, lays them out and encodes them into the bytes of a
 * main file and its volumes. Each addition appends to one entry list and puts the new index into
 * its parent directory's list, so ids are indices and stay valid. Layout turns the lists into
 * positions, and the build steps write records, data and trailers at those positions. Overrides
 * set on an entry or directory change what a record states, not where things are placed. Positions
 * can be asked for only after a build.
 */
#include "support/ArchiveBuilder.h"

#include <algorithm>
#include <fstream>
#include <map>

#include "archive/ArchiveReader.h"
#include "archive/ArchiveWriter.h"

namespace qm::testing {

// Shifts each character in from the right, so a short text fills the low bytes: "ab" gives 0x6162
// and "abcd" gives 0x61626364. The cast to an unsigned byte keeps a character above 127 from
// setting all the higher bits.
std::int32_t TypeCodeOf(std::string_view type) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < type.size() && i < 4; ++i) code = (code << 8) | static_cast<std::uint8_t>(type[i]);
    return static_cast<std::int32_t>(code);
}

ArchiveBuilder::ArchiveBuilder(std::shared_ptr<const RecordTransform> transform)
    : transform_(transform ? std::move(transform) : std::make_shared<BuiltinTransform>()) {
    // The root has no entry of its own, so its entry id stays -1; its block is stated in the
    // header instead.
    dirs_.emplace_back();  // the root
}

ArchiveBuilder::DirId ArchiveBuilder::AddDir(DirId parent, std::string name) {
    const DirId d = static_cast<DirId>(dirs_.size());
    Entry e;
    e.kindWord = 1;
    e.name = std::move(name);
    e.dir = d;
    const EntryId id = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    dirs_[static_cast<std::size_t>(parent)].entries.push_back(id);
    dirs_.emplace_back();
    // Links the directory back to its entry, while the entry's dir leads the other way; Layout and
    // BuildMain follow that one to find the block.
    dirs_.back().entry = id;
    return d;
}

ArchiveBuilder::EntryId ArchiveBuilder::AddFile(DirId parent, std::string name, std::string_view type,
                                                std::vector<std::uint8_t> data, std::int32_t volume) {
    Entry e;
    e.kindWord = 0;
    e.name = std::move(name);
    e.typeCode = TypeCodeOf(type);
    e.volume = volume;
    e.data = std::move(data);
    const EntryId id = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    dirs_[static_cast<std::size_t>(parent)].entries.push_back(id);
    return id;
}

ArchiveBuilder::EntryId ArchiveBuilder::AddFile(DirId parent, std::string name, std::string_view type,
                                                std::string_view data, std::int32_t volume) {
    return AddFile(parent, std::move(name), type, std::vector<std::uint8_t>(data.begin(), data.end()), volume);
}

// The kind word must not be 1: dir stays -1 here, and a directory's dir is used as an index.
ArchiveBuilder::EntryId ArchiveBuilder::AddBadKind(DirId parent, std::int32_t kindWord) {
    Entry e;
    e.kindWord = kindWord;
    const EntryId id = static_cast<EntryId>(entries_.size());
    entries_.push_back(std::move(e));
    dirs_[static_cast<std::size_t>(parent)].entries.push_back(id);
    return id;
}

// Only the id is kept and resolved at build time, so entries may still be added to the target
// afterwards.
void ArchiveBuilder::PointDirAt(DirId d, DirId target) { dirs_[static_cast<std::size_t>(d)].pointAt = target; }

void ArchiveBuilder::SetDirBlock(DirId d, std::int32_t pos, std::int32_t size) {
    dirs_[static_cast<std::size_t>(d)].block = std::make_pair(pos, size);
}

void ArchiveBuilder::SetDirSizeDelta(DirId d, std::int32_t delta) {
    dirs_[static_cast<std::size_t>(d)].sizeDelta = delta;
}

namespace {
// Kind word, record, name and trailer: a directory named with 3 bytes takes 4 + 16 + 3 + 1 = 24, a
// file with 5 takes 4 + 28 + 5 + 34 = 71. It counts the real name bytes, so a false nameLength
// does not move the entries after it.
std::int64_t EntrySize(const ArchiveBuilder::Entry& e) {
    const auto n = static_cast<std::int64_t>(e.name.size());
    return e.kindWord == 1 ? 4 + 16 + n + 1 : 4 + 28 + n + 34;
}
}  // namespace

void ArchiveBuilder::Layout() {
    layout_.assign(entries_.size(), {});
    std::int64_t at = static_cast<std::int64_t>(kHeaderSize);
    std::map<std::int32_t, std::int64_t> volumeEnd;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.kindWord != 0) continue;
        // A reference, so the addition below advances the right cursor: the main file's, which
        // starts after the header, or the volume's, which the map starts at 0. Files of 5 and 7
        // bytes in volume 2 land at 0 and 5.
        std::int64_t& end = e.volume == 0 ? at : volumeEnd[e.volume];
        layout_[i].dataPos = end;
        end += static_cast<std::int64_t>(e.data.size());
    }
    for (Dir& d : dirs_) {
        d.size = 0;
        for (EntryId id : d.entries) d.size += EntrySize(entries_[static_cast<std::size_t>(id)]);
    }
    // Blocks follow the data, each directory's block before its subdirectories' (pre-order).
    std::vector<DirId> order{kRoot};
    // The walk follows the real tree and ignores pointAt, so a cycle made on purpose cannot keep
    // it running.
    while (!order.empty()) {
        const DirId d = order.back();
        order.pop_back();
        Dir& dir = dirs_[static_cast<std::size_t>(d)];
        dir.pos = at;
        std::int64_t p = at;
        for (EntryId id : dir.entries) {
            layout_[static_cast<std::size_t>(id)].offset = p;
            p += EntrySize(entries_[static_cast<std::size_t>(id)]);
        }
        at = p;
        // Pushed in reverse, so that the first subdirectory is on top of the stack and is placed
        // next.
        for (auto it = dir.entries.rbegin(); it != dir.entries.rend(); ++it) {
            const Entry& e = entries_[static_cast<std::size_t>(*it)];
            if (e.kindWord == 1) order.push_back(e.dir);
        }
    }
}

// An explicit block wins over everything, the size delta included. Otherwise pointAt is followed
// one step only, and the delta added is d's own, not the target's: a target of 95 bytes with a
// delta of -1 is stated as 94.
std::pair<std::int32_t, std::int32_t> ArchiveBuilder::StatedBlock(DirId d) const {
    const Dir& dir = dirs_[static_cast<std::size_t>(d)];
    if (dir.block) return *dir.block;
    const Dir& target = dir.pointAt ? dirs_[static_cast<std::size_t>(*dir.pointAt)] : dir;
    return {static_cast<std::int32_t>(target.pos), static_cast<std::int32_t>(target.size + dir.sizeDelta)};
}

std::vector<std::uint8_t> ArchiveBuilder::BuildMain() {
    Layout();
    std::int64_t total = static_cast<std::int64_t>(kHeaderSize);
    for (const Dir& d : dirs_) total = std::max(total, d.pos + d.size);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].kindWord == 0 && entries_[i].volume == 0)
            total = std::max(total, layout_[i].dataPos + static_cast<std::int64_t>(entries_[i].data.size()));
    main_.assign(static_cast<std::size_t>(total), 0);

    ArchiveHeader h;
    h.byte0 = 13;
    h.byte63 = 10;
    h.byte126 = 26;
    h.version = version_;
    const auto root = StatedBlock(kRoot);
    h.rootDirPos = root.first;
    h.rootDirSize = root.second;
    auto hb = h.Serialize();
    // Patches come after serialization so that they can overwrite any header field; of two at the
    // same offset the later one wins.
    for (auto [off, v] : headerPatches_) hb[off] = v;
    std::copy(hb.begin(), hb.end(), main_.begin());

    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const std::int64_t p = layout_[i].offset;
        // The override goes into the record alone; the name is still written with all its real
        // bytes.
        const auto nameLength = e.nameLength.value_or(static_cast<std::int32_t>(e.name.size()));
        const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(e.name.data()), e.name.size());
        if (e.kindWord == 1) {
            const auto block = StatedBlock(e.dir);
            const auto rec = DirRecord{block.first, block.second, e.aux3, nameLength}.Serialize();
            EncodeEntry(main_, 0, p, e.kindWord, rec, name, *transform_);
        } else {
            FileRecord r{static_cast<std::int32_t>(e.dataPos.value_or(static_cast<std::int32_t>(layout_[i].dataPos))),
                         e.dataSize.value_or(static_cast<std::int32_t>(e.data.size())),
                         e.volume,
                         e.aux4,
                         e.typeCode,
                         e.aux6,
                         nameLength};
            const auto rec = r.Serialize();
            EncodeEntry(main_, 0, p, e.kindWord, rec, name, *transform_);
            // The data goes to its laid-out place even when the record states another position or
            // size.
            if (e.kindWord == 0 && e.volume == 0)
                std::copy(e.data.begin(), e.data.end(), main_.begin() + layout_[i].dataPos);
        }
        const std::size_t trailerSize = e.kindWord == 1 ? kDirTrailerSize : kFileTrailerSize;
        const auto trailerAt = static_cast<std::size_t>(p) + kKindWordSize +
                               (e.kindWord == 1 ? kDirRecordSize : kFileRecordSize) + e.name.size();
        // Copied after the entry is encoded, so these bytes are stored as given, without the
        // transform. A trailer that is too long is cut, so it cannot run into the next entry.
        std::copy_n(e.trailer.begin(), std::min(e.trailer.size(), trailerSize), main_.begin() + trailerAt);
    }
    // Cut last, since the copies above need the full length; a limit beyond the end changes
    // nothing.
    if (truncateTo_ && *truncateTo_ < static_cast<std::int64_t>(main_.size()))
        main_.resize(static_cast<std::size_t>(*truncateTo_));
    return main_;
}

std::vector<std::uint8_t> ArchiveBuilder::BuildVolume(std::int32_t volume) {
    // An existing layout is reused while the number of entries is the same, so after changing data
    // through At, call BuildMain first.
    if (layout_.size() != entries_.size()) Layout();
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.kindWord != 0 || e.volume != volume) continue;
        const auto end = static_cast<std::size_t>(layout_[i].dataPos) + e.data.size();
        // Volumes have no header and grow as files are placed; one without files comes out empty.
        if (out.size() < end) out.resize(end);
        std::copy(e.data.begin(), e.data.end(), out.begin() + layout_[i].dataPos);
    }
    return out;
}

bool ArchiveBuilder::Write(const std::filesystem::path& mainPath) {
    auto writeFile = [](const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    };
    // The main file is built first, which also renews the layout that the volumes then use.
    if (!writeFile(mainPath, BuildMain())) return false;
    // Used as a set, so a volume shared by several files is written once.
    std::map<std::int32_t, bool> volumes;
    for (const Entry& e : entries_)
        if (e.kindWord == 0 && e.volume != 0) volumes[e.volume] = true;
    for (const auto& [v, _] : volumes)
        if (!writeFile(VolumePathOf(mainPath.string(), v), BuildVolume(v))) return false;
    return true;
}

}  // namespace qm::testing
