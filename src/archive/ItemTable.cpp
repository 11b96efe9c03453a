#include "archive/ItemTable.h"

#include <cstring>

namespace qm {

ItemView ItemTable::At(std::int32_t i) const {
    const Slot& s = SlotAt(i);
    return ItemView{s.parent,
                    s.recordPos,
                    std::string_view(names_.data() + s.nameOffset, s.nameLength),
                    std::string_view(s.type, s.typeLength),
                    static_cast<ItemKind>(s.kind),
                    &s.record};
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
    names_.append(name);
    return off;
}

std::int32_t ItemTable::Append(const ItemRecord& r) {
    return Append(r.parent, r.recordPos, r.name, r.entry.kind, r.entry.fileRecord, r.entry.dirRecord);
}

std::int32_t ItemTable::Append(std::int32_t parent, std::int32_t recordPos, std::string_view name, ItemKind kind,
                               const FileRecord& file, const DirRecord& dir) {
    Slot s{};
    s.parent = parent;
    s.recordPos = recordPos;
    s.kind = static_cast<std::uint8_t>(kind);
    if (kind == ItemKind::File) {
        s.record = file;
        s.typeLength = static_cast<std::uint8_t>(TypeCodeToChars(file.typeCode, s.type));
    } else {
        s.record = FileRecord{dir.dirPos, dir.dirSize, dir.aux3, dir.nameLength, 0, 0, 0};
    }
    s.nameOffset = StoreName(name);
    s.nameLength = static_cast<std::uint32_t>(name.size());
    slots_.push_back(s);
    const std::int32_t index = Count();
    if (parent == 0) {
        if (rootLast_ == 0)
            rootFirst_ = index;
        else
            SlotAt(rootLast_).nextSibling = index;
        rootLast_ = index;
    } else if (parent > 0 && parent < index && SlotAt(parent).kind == static_cast<std::uint8_t>(ItemKind::Directory)) {
        Slot& p = SlotAt(parent);
        if (p.lastChild == 0)
            p.firstChild = index;
        else
            SlotAt(p.lastChild).nextSibling = index;
        p.lastChild = index;
    }
    // Any other parent is not a directory before this item: the item is kept outside every children list.
    return index;
}

void ItemTable::Replace(std::int32_t i, const ItemRecord& r) {
    Slot& s = SlotAt(i);
    s.recordPos = r.recordPos;
    s.kind = static_cast<std::uint8_t>(r.entry.kind);
    if (r.entry.kind == ItemKind::File) {
        s.record = r.entry.fileRecord;
    } else {
        const DirRecord& d = r.entry.dirRecord;
        s.record = FileRecord{d.dirPos, d.dirSize, d.aux3, d.nameLength, 0, 0, 0};
    }
    // The type text is kept as given (it is normally made from the type code).
    s.typeLength = static_cast<std::uint8_t>(r.typeText.size() < 4 ? r.typeText.size() : 4);
    std::memcpy(s.type, r.typeText.data(), s.typeLength);
    if (std::string_view(names_.data() + s.nameOffset, s.nameLength) != r.name) {
        s.nameOffset = StoreName(r.name);
        s.nameLength = static_cast<std::uint32_t>(r.name.size());
    }
}

void ItemTable::SetFileRecord(std::int32_t i, const FileRecord& r) { SlotAt(i).record = r; }

void ItemTable::Clear() {
    // Releases the memory too: a closed archive of a million items should not keep its table.
    std::vector<Slot>().swap(slots_);
    std::string().swap(names_);
    rootFirst_ = rootLast_ = 0;
}

void ItemTable::Reserve(std::size_t items, std::size_t nameBytes) {
    slots_.reserve(items);
    names_.reserve(nameBytes);
}

void ItemTable::ShrinkToFit() {
    slots_.shrink_to_fit();
    names_.shrink_to_fit();
}

std::int32_t ItemTable::FirstChild(std::int32_t d) const {
    if (d == 0) return rootFirst_;
    if (d < 0 || d > Count()) return 0;
    return SlotAt(d).firstChild;
}

std::int32_t ItemTable::FileChildCount(std::int32_t d) const {
    std::int32_t n = 0;
    for (std::int32_t c = FirstChild(d); c != 0; c = NextSibling(c))
        if (SlotAt(c).kind == static_cast<std::uint8_t>(ItemKind::File)) ++n;
    return n;
}

std::size_t ItemTable::BytesBesideNames() const { return slots_.capacity() * sizeof(Slot) + sizeof(*this); }

}  // namespace qm
