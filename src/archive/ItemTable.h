// The item table: every entry of the open archive in walk order, stored compactly (40 bytes an item,
// names in one arena), with each directory's children linked in order so that a directory costs its
// own size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/PodArray.h"
#include "archive/Records.h"

namespace qm {

struct ItemEntry {
    ItemKind kind = ItemKind::File;
    FileRecord fileRecord;
    DirRecord dirRecord;
};

/// An item as an owned value (appending, replacing, tests).
struct ItemRecord {
    std::int32_t parent = 0;
    std::int32_t recordPos = 0;
    std::string name;
    std::string typeText;
    ItemEntry entry;
};

/// A read-only view of an item in the table; its name stays valid until the table changes.
struct ItemView {
    std::int32_t parent;
    std::int32_t recordPos;
    std::string_view name;
    std::string_view typeText;  // made from the type code; lies in the view itself
    ItemKind kind;

    ItemView(std::int32_t parentIndex, std::int32_t recordPosition, std::string_view itemName, ItemKind itemKind,
             const FileRecord& record)
        : parent(parentIndex), recordPos(recordPosition), name(itemName), kind(itemKind), record_(record) {
        PointType();
    }
    ItemView(const ItemView& o)
        : parent(o.parent), recordPos(o.recordPos), name(o.name), kind(o.kind), record_(o.record_) {
        PointType();
    }
    ItemView& operator=(const ItemView& o) {
        parent = o.parent;
        recordPos = o.recordPos;
        name = o.name;
        kind = o.kind;
        record_ = o.record_;
        PointType();
        return *this;
    }

    const FileRecord& fileRecord() const { return record_; }
    DirRecord dirRecord() const { return {record_.dataPos, record_.dataSize, record_.volume, record_.aux4}; }
    bool IsFile() const { return kind == ItemKind::File; }
    bool IsDirectory() const { return kind == ItemKind::Directory; }

private:
    void PointType() {
        typeText = kind == ItemKind::File ? std::string_view(type_, TypeCodeToChars(record_.typeCode, type_))
                                          : std::string_view();
    }
    FileRecord record_;  // a directory's DirRecord lies in the first four fields
    char type_[4] = {};
};

class ItemTable {
public:
    /// Number of items; item indices run from 1 to Count().
    std::int32_t Count() const { return static_cast<std::int32_t>(slots_.size()); }
    bool Empty() const { return slots_.empty(); }
    /// The item at index i (1 <= i <= Count()).
    ItemView At(std::int32_t i) const;
    ItemRecord Record(std::int32_t i) const;

    /// Appends a copy; returns the new item's index. The parent must be 0 or an earlier directory.
    /// A file's type text is always the one its type code makes.
    std::int32_t Append(const ItemRecord& r);
    std::int32_t Append(std::int32_t parent, std::int32_t recordPos, std::string_view name, ItemKind kind,
                        const FileRecord& file, const DirRecord& dir);
    /// Puts a copy of r in place of item i. The item keeps its kind, its parent and its children.
    void Replace(std::int32_t i, const ItemRecord& r);
    /// Updates only the file record of item i (a file).
    void SetFileRecord(std::int32_t i, const FileRecord& r);
    void Clear();
    /// Reserves room without touching it (the table grows by itself; this spares the first few steps).
    void Reserve(std::size_t items, std::size_t nameBytes);

    /// Children of directory d (0 = root) in table order: FirstChild(d), then NextSibling until 0.
    std::int32_t FirstChild(std::int32_t d) const;
    std::int32_t NextSibling(std::int32_t i) const { return slots_[static_cast<std::size_t>(i - 1)].nextSibling; }
    /// Item i's record fields as its view gives them (a directory's record in the first four), and its
    /// name, without making its view.
    FileRecord RecordAt(std::int32_t i) const { return RecordOf(SlotAt(i)); }
    std::string_view NameAt(std::int32_t i) const {
        const Slot& s = SlotAt(i);
        return {names_.data() + s.nameOffset, s.nameLength};
    }
    /// Whether item i is a directory, without making its view.
    bool IsDirectory(std::int32_t i) const { return IsDirectorySlot(SlotAt(i)); }
    /// Number of direct children of d that are files.
    std::int32_t FileChildCount(std::int32_t d) const;

    /// Bytes held by the table beside the name bytes, and the name bytes themselves.
    std::size_t BytesBesideNames() const;
    std::size_t NameBytes() const { return names_.size(); }

private:
    // The fields that are nearly always zero (aux4, aux6) or equal to the stored name's length
    // (nameLength) live in a side table, only for the items where they are not.
    struct Extra {
        std::int32_t aux4;
        std::int32_t aux6;
        std::int32_t nameLength;
    };
    struct Slot {
        std::int32_t parent;
        std::int32_t recordPos;
        // File: dataPos, dataSize, volume, typeCode. Directory: dirPos, dirSize, aux3, first child.
        std::int32_t fields[4];
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        std::int32_t nextSibling;
        std::uint32_t extraAndKind;  // low 31 bits: 1 + index into extras_ (0: none); top bit: directory
    };
    static_assert(sizeof(Slot) == 40);
    static constexpr std::uint32_t kDirectoryBit = 0x80000000u;

    Slot& SlotAt(std::int32_t i) { return slots_[static_cast<std::size_t>(i - 1)]; }
    const Slot& SlotAt(std::int32_t i) const { return slots_[static_cast<std::size_t>(i - 1)]; }
    static bool IsDirectorySlot(const Slot& s) { return (s.extraAndKind & kDirectoryBit) != 0; }
    std::uint32_t StoreName(std::string_view name);
    /// Fills the slot's record fields and its side-table entry from a file or directory record.
    void StoreRecord(Slot& s, ItemKind kind, const FileRecord& file, const DirRecord& dir);
    FileRecord RecordOf(const Slot& s) const;

    // Both grow with what is appended, by realloc (see PodArray): no copies of the table while it grows.
    PodArray<Slot> slots_;
    PodArray<char> names_;
    std::vector<Extra> extras_;
    std::unordered_map<std::int32_t, std::int32_t> lastChild_;  // directory -> its last child so far
    std::int32_t tailParent_ = 0;  // the directory of the last item appended below one (0: none)...
    std::int32_t tailChild_ = 0;   // ...and its last child, newer than its entry in lastChild_
    std::int32_t rootFirst_ = 0;
    std::int32_t rootLast_ = 0;
};

}  // namespace qm
