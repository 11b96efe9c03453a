#include "archive/Walk.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

#include "base/Texts.h"

namespace qm {

void CloseArchive(ItemTable& table, ArchiveReader& reader, TreeSink& tree, ListSink& list) {
    table.Clear();
    tree.RemoveAllNodes();
    list.DeleteAllRows();
    reader.Close();
}

WalkReport LoadDirectory(ItemTable& table, ArchiveReader& reader, const WalkServices& services) {
    table.Clear();
    services.tree.RemoveAllNodes();
    const NodeId root = services.tree.AddNode(kNoNode, text::kRootNode, 0);
    reader.DiscardBuffer();
    DirRecord d{0, 0, 0, 0};
    reader.GetRootDir(d);
    // The table grows with what the walk finds (by realloc, without copies of itself). Nothing is
    // reserved from the file's size: a huge file (a sparse one, say) with a small directory would ask for
    // gigabytes it never uses. A small first reservation spares the first few steps.
    constexpr std::size_t kFirstItems = 4096;
    table.Reserve(kFirstItems, kFirstItems * 16);
    WalkReport report;
    WalkDirectory(0, root, d, table, reader, services, report);
    services.tree.ExpandNode(root);
    if (!report.cancelled) {
        LoadedState like;
        for (std::int32_t v : report.volumesMet) like.volumes.emplace_back(v, -1);
        report.loaded = CurrentState(reader, like);
        report.loaded->rootPos = d.dirPos;
        report.loaded->rootSize = d.dirSize;
    }
    return report;
}

void NoteGrown(LoadedState& state, std::int32_t volume, std::int64_t size) {
    if (volume == 0) {
        state.mainSize = size;
        return;
    }
    const auto it =
        std::lower_bound(state.volumes.begin(), state.volumes.end(), std::make_pair(volume, std::int64_t{-2}));
    if (it != state.volumes.end() && it->first == volume)
        it->second = size;
    else
        state.volumes.insert(it, {volume, size});
}

LoadedState CurrentState(const ArchiveReader& reader, const LoadedState& like) {
    LoadedState now;
    now.mainSize = reader.MainFile().Size();
    std::array<std::uint8_t, kHeaderSize> raw{};
    if (reader.MainFile().ReadAt(0, raw) == static_cast<std::int64_t>(raw.size())) {
        const ArchiveHeader h = ArchiveHeader::Parse(raw);
        now.rootPos = h.rootDirPos;
        now.rootSize = h.rootDirSize;
    } else {
        now.mainSize = -1;
    }
    now.volumes.reserve(like.volumes.size());
    for (const auto& [v, size] : like.volumes) {
        File f;
        now.volumes.emplace_back(v, f.Open(reader.VolumePath(v), File::Mode::Read) ? f.Size() : -1);
    }
    return now;
}

namespace {

struct Frame {
    std::int32_t parentIndex;
    NodeId node;
    std::int64_t pos;
    std::int64_t end;
    std::int64_t start;    // the key of the block's bytes in the walked set
    std::int64_t spanEnd;  // where those bytes end: the block's end, or its last entry's
};

/// The bytes of the blocks walked so far, disjoint, by start; a block's bytes run to its stated end or
/// to the end of its last entry read, whichever is later.
class WalkedBytes {
public:
    /// Adds [start, end) unless it overlaps bytes already held.
    bool Add(std::int64_t start, std::int64_t end) {
        auto next = spans_.upper_bound(start);
        if (next != spans_.end() && next->first < end) return false;
        if (next != spans_.begin() && std::prev(next)->second > start) return false;
        spans_.emplace_hint(next, start, end);
        return true;
    }
    /// Extends the span at `start` to reach `end`, unless that overlaps the next span.
    bool Extend(std::int64_t start, std::int64_t end) {
        auto it = spans_.find(start);
        if (end <= it->second) return true;
        auto next = std::next(it);
        if (next != spans_.end() && next->first < end) return false;
        it->second = end;
        return true;
    }

private:
    std::map<std::int64_t, std::int64_t> spans_;
};

}  // namespace

void WalkDirectory(std::int32_t parentIndex, NodeId parentNode, const DirRecord& d, ItemTable& table,
                   ArchiveReader& reader, const WalkServices& services, WalkReport& report) {
    const std::int64_t fileSize = reader.FileSize();
    // No walk can make more items than the file could hold as distinct entries.
    const std::int64_t maxItems = fileSize > 0 ? fileSize / static_cast<std::int64_t>(kMinEntrySize) : 0;
    // Nor more name bytes than the file holds.
    const std::int64_t maxNameBytes = std::min<std::int64_t>(fileSize, std::numeric_limits<std::uint32_t>::max());
    std::int64_t nameBytes = 0;
    constexpr std::int64_t kMaxAddressable = std::numeric_limits<std::int32_t>::max();

    auto damaged = [&] {
        if (report.damaged++ == 0) services.messages.ShowMessage(text::kDamagedFileTable, text::kError, MB_ICONERROR);
    };

    std::vector<Frame> stack;
    // Blocks are disjoint, so every byte is read at most once: items, names and time follow the bytes
    // read, whatever size the file claims. A block that overlaps bytes walked before ends the walk.
    WalkedBytes walked;
    bool overlapped = false;
    auto enter = [&](std::int32_t index, NodeId node, const DirRecord& block) {
        if (block.dirSize <= 0) return;  // nothing to walk
        const std::int64_t pos = block.dirPos;
        const std::int64_t end = pos + static_cast<std::int64_t>(block.dirSize);
        if (static_cast<std::int32_t>(stack.size()) >= kMaxWalkDepth) {
            damaged();  // too deep: listed, not walked
            return;
        }
        if (!walked.Add(pos, end)) {
            overlapped = true;  // a cycle, a block named twice or a part of another: listed, not walked
            damaged();
            return;
        }
        stack.push_back({index, node, pos, end, pos, end});
        report.reachedEnd = std::max(report.reachedEnd, end);
    };
    // A name must start at an addressable key and stay within the name bound.
    auto nameFits = [&](std::int64_t nameStart, const std::string& name) {
        if (nameStart > kMaxAddressable) {
            damaged();
            return false;
        }
        nameBytes += static_cast<std::int64_t>(name.size());
        if (nameBytes > maxNameBytes) {
            report.itemBoundReached = true;
            damaged();
            return false;
        }
        return true;
    };

    enter(parentIndex, parentNode, d);
    std::int64_t lastPos = d.dirPos;
    std::int64_t nextProgress = 0;
    FileRecord fr;
    DirRecord dr;
    std::string name;
    std::int32_t lastVolume = 0;
    while (!stack.empty() && !overlapped) {
        Frame& f = stack.back();
        if (f.pos >= f.end) {
            lastPos = f.pos;
            stack.pop_back();
            continue;
        }
        if (static_cast<std::int64_t>(table.Count()) >= maxItems) {
            report.itemBoundReached = true;
            damaged();
            break;
        }
        if (CancelRequested(services.progress)) {
            report.cancelled = true;
            break;
        }
        if (services.progress && table.Count() >= nextProgress) {
            services.progress->Progress(f.pos, fileSize);
            nextProgress = table.Count() + 65536;
        }
        reader.SetBlockEnd(f.end);
        reader.Seek(SeekOrigin::Begin, f.pos);
        // The kind word and the record it announces (an unknown kind: the word alone).
        const std::int32_t kind = reader.ReadEntryHead(fr, dr);
        const std::int64_t recordPos = f.pos + static_cast<std::int64_t>(kKindWordSize);
        if (reader.LastReadShort() || recordPos > kMaxAddressable) {
            damaged();
            stack.pop_back();
            continue;
        }
        const bool isFile = kind == static_cast<std::int32_t>(ItemKind::File);
        if (!isFile && kind != static_cast<std::int32_t>(ItemKind::Directory)) {
            ++report.badItemTypes;
            services.messages.ShowMessage(text::kBadItemType, text::kError, MB_ICONERROR);
            lastPos = f.pos;
            stack.pop_back();
            continue;
        }
        const std::int32_t nameLength = isFile ? fr.nameLength : dr.nameLength;
        if (nameLength > kMaxNameLength) {
            damaged();  // not listed, and nothing more of the file is read
            break;
        }
        const std::int64_t nameStart = reader.Tell();
        reader.ReadName(nameLength, name);
        if (reader.LastReadShort()) {
            damaged();
            stack.pop_back();
            continue;
        }
        if (!nameFits(nameStart, name)) {
            if (report.itemBoundReached) break;
            stack.pop_back();
            continue;
        }
        reader.Seek(SeekOrigin::Current, static_cast<std::int64_t>(isFile ? kFileTrailerSize : kDirTrailerSize));
        // An entry running past its block's end into bytes walked before is not read twice.
        if (reader.Tell() > f.spanEnd) {
            if (!walked.Extend(f.start, reader.Tell())) {
                damaged();
                break;
            }
            f.spanEnd = reader.Tell();
            report.reachedEnd = std::max(report.reachedEnd, f.spanEnd);
        }
        const ItemKind itemKind = isFile ? ItemKind::File : ItemKind::Directory;
        if (isFile && fr.volume != lastVolume && fr.volume != 0) {
            lastVolume = fr.volume;
            if (report.volumesMet.size() < kMaxVolumesMet) report.volumesMet.insert(fr.volume);
        }
        const std::int32_t index =
            table.Append(f.parentIndex, static_cast<std::int32_t>(recordPos), name, itemKind, fr, dr);
        f.pos = reader.Tell();
        if (!isFile) enter(index, services.tree.AddNode(f.node, name, index), dr);  // may invalidate f
    }
    reader.SetBlockEnd(0);
    reader.Seek(SeekOrigin::Begin, lastPos);
}

}  // namespace qm
