// The item table: every entry of the open archive in walk order, stored compactly (names in one
// arena), with each directory's children linked in order so that a directory costs its own size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

/// A read-only view of an item in the table; the views stay valid until the table changes.
struct ItemView {
    std::int32_t parent;
    std::int32_t recordPos;
    std::string_view name;
    std::string_view typeText;
    ItemKind kind;
    const FileRecord& fileRecord() const { return *file; }
    DirRecord dirRecord() const { return {file->dataPos, file->dataSize, file->volume, file->aux4}; }
    bool IsFile() const { return kind == ItemKind::File; }
    bool IsDirectory() const { return kind == ItemKind::Directory; }
    const FileRecord* file;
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
    std::int32_t Append(const ItemRecord& r);
    std::int32_t Append(std::int32_t parent, std::int32_t recordPos, std::string_view name, ItemKind kind,
                        const FileRecord& file, const DirRecord& dir);
    /// Puts a copy of r in place of item i. The item keeps its kind, its parent and its children.
    void Replace(std::int32_t i, const ItemRecord& r);
    /// Updates only the file record of item i (a file).
    void SetFileRecord(std::int32_t i, const FileRecord& r);
    void Clear();
    /// Reserves room without touching it: growing past a reservation would copy the whole table.
    void Reserve(std::size_t items, std::size_t nameBytes);

    /// Children of directory d (0 = root) in table order: FirstChild(d), then NextSibling until 0.
    std::int32_t FirstChild(std::int32_t d) const;
    std::int32_t NextSibling(std::int32_t i) const { return slots_[static_cast<std::size_t>(i - 1)].nextSibling; }
    /// Number of direct children of d that are files.
    std::int32_t FileChildCount(std::int32_t d) const;

    /// Bytes held by the table beside the name bytes, and the name bytes themselves.
    std::size_t BytesBesideNames() const;
    std::size_t NameBytes() const { return names_.size(); }

private:
    struct Slot {
        std::int32_t parent;
        std::int32_t recordPos;
        // A directory's DirRecord lies in the first four fields; its first and last child lie in the
        // typeCode and aux6 fields, which a directory does not have.
        FileRecord record;
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        std::int32_t nextSibling;
        char type[4];
        std::uint8_t typeLength;
        std::uint8_t kind;
    };

    static std::int32_t& FirstChildOf(Slot& s) { return s.record.typeCode; }
    static std::int32_t& LastChildOf(Slot& s) { return s.record.aux6; }
    Slot& SlotAt(std::int32_t i) { return slots_[static_cast<std::size_t>(i - 1)]; }
    const Slot& SlotAt(std::int32_t i) const { return slots_[static_cast<std::size_t>(i - 1)]; }
    std::uint32_t StoreName(std::string_view name);

    std::vector<Slot> slots_;
    std::string names_;
    std::int32_t rootFirst_ = 0;
    std::int32_t rootLast_ = 0;
};

}  // namespace qm
