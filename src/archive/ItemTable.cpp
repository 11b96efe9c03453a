#include "archive/ItemTable.h"

namespace qm {

FileRecord ItemTable::RecordOf(const Slot& s) const {
    const std::uint32_t extra = s.extraAndKind & ~kDirectoryBit;
    const Extra e = extra != 0 ? extras_[extra - 1] : Extra{0, 0, static_cast<std::int32_t>(s.nameLength)};
    if (IsDirectorySlot(s)) return FileRecord{s.fields[0], s.fields[1], s.fields[2], e.nameLength, 0, 0, 0};
    return FileRecord{s.fields[0], s.fields[1], s.fields[2], e.aux4, s.fields[3], e.aux6, e.nameLength};
}

ItemView ItemTable::At(std::int32_t i) const {
    const Slot& s = SlotAt(i);
    return ItemView(s.parent, s.recordPos, std::string_view(names_.data() + s.nameOffset, s.nameLength),
                    IsDirectorySlot(s) ? ItemKind::Directory : ItemKind::File, RecordOf(s));
}

ItemRecord ItemTable::Record(std::int32_t i) const {
    const ItemView v = At(i);
    ItemRecord r;
    r.parent = v.parent;
    r.recordPos = v.recordPos;
    r.name = std::string(v.name);
    r.typeText = std::string(v.typeText);
    r.entry.kind = v.kind;
    if (v.IsFile())
        r.entry.fileRecord = v.fileRecord();
    else
        r.entry.dirRecord = v.dirRecord();
    return r;
}

std::uint32_t ItemTable::StoreName(std::string_view name) {
    const auto off = static_cast<std::uint32_t>(names_.size());
    names_.Append(name.data(), name.size());
    return off;
}

void ItemTable::StoreRecord(Slot& s, ItemKind kind, const FileRecord& file, const DirRecord& dir) {
    const std::uint32_t oldExtra = s.extraAndKind & ~kDirectoryBit;
    const auto nameSize = static_cast<std::int32_t>(s.nameLength);
    Extra e{};
    if (kind == ItemKind::File) {
        s.fields[0] = file.dataPos;
        s.fields[1] = file.dataSize;
        s.fields[2] = file.volume;
        s.fields[3] = file.typeCode;
        e = Extra{file.aux4, file.aux6, file.nameLength};
    } else {
        s.fields[0] = dir.dirPos;
        s.fields[1] = dir.dirSize;
        s.fields[2] = dir.aux3;  // fields[3], the first child, is left alone
        e = Extra{0, 0, dir.nameLength};
    }
    std::uint32_t extra = 0;
    if (e.aux4 != 0 || e.aux6 != 0 || e.nameLength != nameSize) {
        if (oldExtra != 0) {
            extras_[oldExtra - 1] = e;
            extra = oldExtra;
        } else {
            extras_.push_back(e);
            extra = static_cast<std::uint32_t>(extras_.size());
        }
    }
    s.extraAndKind = extra | (kind == ItemKind::Directory ? kDirectoryBit : 0u);
}

std::int32_t ItemTable::Append(const ItemRecord& r) {
    return Append(r.parent, r.recordPos, r.name, r.entry.kind, r.entry.fileRecord, r.entry.dirRecord);
}

std::int32_t ItemTable::Append(std::int32_t parent, std::int32_t recordPos, std::string_view name, ItemKind kind,
                               const FileRecord& file, const DirRecord& dir) {
    Slot s{};
    s.parent = parent;
    s.recordPos = recordPos;
    s.nameOffset = StoreName(name);
    s.nameLength = static_cast<std::uint32_t>(name.size());
    StoreRecord(s, kind, file, dir);
    slots_.push_back(s);
    const std::int32_t index = Count();
    if (parent == 0) {
        if (rootLast_ == 0)
            rootFirst_ = index;
        else
            SlotAt(rootLast_).nextSibling = index;
        rootLast_ = index;
    } else if (parent > 0 && parent < index && IsDirectorySlot(SlotAt(parent))) {
        // Items mostly come folder by folder: the last parent's tail is kept beside the map.
        if (parent != tailParent_) {
            if (tailParent_ != 0) lastChild_[tailParent_] = tailChild_;
            const auto it = lastChild_.find(parent);
            tailParent_ = parent;
            tailChild_ = it == lastChild_.end() ? 0 : it->second;
        }
        if (tailChild_ == 0)
            SlotAt(parent).fields[3] = index;
        else
            SlotAt(tailChild_).nextSibling = index;
        tailChild_ = index;
    }
    // Any other parent is not a directory before this item: the item is kept outside every children list.
    return index;
}

void ItemTable::Replace(std::int32_t i, const ItemRecord& r) {
    Slot& s = SlotAt(i);
    s.recordPos = r.recordPos;
    if (std::string_view(names_.data() + s.nameOffset, s.nameLength) != r.name) {
        s.nameOffset = StoreName(r.name);
        s.nameLength = static_cast<std::uint32_t>(r.name.size());
    }
    StoreRecord(s, IsDirectorySlot(s) ? ItemKind::Directory : ItemKind::File, r.entry.fileRecord, r.entry.dirRecord);
}

void ItemTable::SetFileRecord(std::int32_t i, const FileRecord& r) {
    Slot& s = SlotAt(i);
    if (!IsDirectorySlot(s)) StoreRecord(s, ItemKind::File, r, DirRecord{});
}

void ItemTable::Clear() {
    // Releases the memory too: a closed archive of a million items should not keep its table.
    slots_.Release();
    names_.Release();
    std::vector<Extra>().swap(extras_);
    std::unordered_map<std::int32_t, std::int32_t>().swap(lastChild_);
    rootFirst_ = rootLast_ = 0;
    tailParent_ = tailChild_ = 0;
}

void ItemTable::Reserve(std::size_t items, std::size_t nameBytes) {
    slots_.reserve(items);
    names_.reserve(nameBytes);
}

std::int32_t ItemTable::FirstChild(std::int32_t d) const {
    if (d == 0) return rootFirst_;
    if (d < 0 || d > Count()) return 0;
    const Slot& s = SlotAt(d);
    return IsDirectorySlot(s) ? s.fields[3] : 0;
}

std::int32_t ItemTable::FileChildCount(std::int32_t d) const {
    std::int32_t n = 0;
    for (std::int32_t c = FirstChild(d); c != 0; c = NextSibling(c))
        if (!IsDirectorySlot(SlotAt(c))) ++n;
    return n;
}

// Reserved but untouched capacity costs address space, not memory, so it is not counted.
std::size_t ItemTable::BytesBesideNames() const {
    return slots_.size() * sizeof(Slot) + extras_.size() * sizeof(Extra) +
           lastChild_.size() * (sizeof(std::pair<std::int32_t, std::int32_t>) + 2 * sizeof(void*)) + sizeof(*this);
}

}  // namespace qm
