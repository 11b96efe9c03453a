// The item table: every entry of the open archive in walk order, stored compactly: 12 bytes an item beside
// its name (data position and size, its name's offset from that of the first of its 64 items, and a class:
// the item's other record fields as one of the distinct combinations the table holds), names in one arena
// in item order, so that a name ends where the next begins. Consecutive items with one parent whose record
// positions follow from the first one's and their names' lengths form a run; a run holds their parent and
// their record positions, and a bit per item marks where runs start. Siblings within a run follow each
// other; a run holds its last item's next sibling, so a directory costs its own size. Values that break
// this (a renamed item, a moved record, a name far from its group's first, more distinct classes than a
// class number holds) live in side tables.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/PodArray.h"
#include "archive/Records.h"

// The core is built for baseline x86-64, where std::popcount is a library call: the lookups that count
// run bits are also compiled for the popcnt instruction, and that copy serves where the processor has it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QM_ITEM_TABLE_POPCNT __attribute__((target("popcnt")))
#define QM_ITEM_TABLE_INLINE __attribute__((always_inline)) inline
#else
#define QM_ITEM_TABLE_INLINE inline
#endif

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
    std::int32_t Count() const { return static_cast<std::int32_t>(cells_.size()); }
    bool Empty() const { return cells_.empty(); }
    /// The item at index i (1 <= i <= Count()).
    ItemView At(std::int32_t i) const {
#if defined(QM_ITEM_TABLE_POPCNT)
        if (hasPopcnt_) return AtPopcnt(i);
#endif
        return AtPortable(i);
    }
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
    std::int32_t FirstChild(std::int32_t d) const {
#if defined(QM_ITEM_TABLE_POPCNT)
        if (hasPopcnt_) return FirstChildPopcnt(d);
#endif
        return FirstChildPortable(d);
    }
    std::int32_t NextSibling(std::int32_t i) const {
#if defined(QM_ITEM_TABLE_POPCNT)
        if (hasPopcnt_) return NextSiblingPopcnt(i);
#endif
        return NextSiblingPortable(i);
    }
    /// Item i's record fields as its view gives them (a directory's record in the first four), and its
    /// name, without making its view.
    FileRecord RecordAt(std::int32_t i) const;
    std::string_view NameAt(std::int32_t i) const {
        if (!renamed_.empty()) {
            const auto it = renamed_.find(i);
            if (it != renamed_.end()) return {renamedNames_.data() + it->second.offset, it->second.length};
        }
        const auto k = static_cast<std::size_t>(i - 1);
        const std::uint32_t offset = NameOffset(k);
        return {names_.data() + offset, OwnNameEnd(k) - offset};
    }
    /// Whether item i is a directory, without making its view.
    bool IsDirectory(std::int32_t i) const { return Bit(dirs_, static_cast<std::size_t>(i - 1)); }
    /// Number of direct children of d that are files.
    std::int32_t FileChildCount(std::int32_t d) const;

    /// Bytes held by the table beside the name bytes, and the name bytes themselves.
    std::size_t BytesBesideNames() const;
    std::size_t NameBytes() const { return names_.size() + renamedNames_.size(); }

private:
    // The record fields beside the position and the size. File: volume, aux4, typeCode, aux6; directory:
    // aux3. nameDelta: the record's name length less the stored name's.
    struct Class {
        std::int32_t fields[4];
        std::int64_t nameDelta;
        std::int64_t directory;  // 0 or 1; no padding, so that a class compares and hashes as four words
        bool operator==(const Class&) const = default;
    };
    static_assert(sizeof(Class) == 32);
    // recordPos(i) = base + (i - first) * step + nameOffset(i) for the run's items.
    struct Run {
        std::int64_t base;
        std::int32_t first;
        std::int32_t parent;
        std::int32_t step;
        std::int32_t next;  // the next sibling of the run's last item (0: none)
        bool linked;        // in its parent's children: the parent is 0 or an earlier directory
    };
    struct Cell {
        std::int32_t dataPos;   // a directory's dirPos
        std::int32_t dataSize;  // a directory's dirSize
        std::uint16_t name;     // the name's offset less that of the first of its 64 items; kFarName: in farNames_
        std::uint16_t cls;      // the class number, or kWide
    };
    static_assert(sizeof(Cell) == 12);
    static constexpr std::uint32_t kFarName = 0xFFFF;
    struct NameRef {
        std::uint32_t offset;
        std::uint32_t length;
    };
    static constexpr std::uint16_t kWide = 0xFFFF;  // the item's class is in wide_
    static constexpr std::size_t kMaxClasses = kWide;

    static bool Bit(const PodArray<std::uint64_t>& bits, std::size_t k) { return (bits[k >> 6] >> (k & 63)) & 1u; }
    /// The run of the item at 0-based position k; inlined, its bit count is the instruction of the
    /// function it lands in. RunAt chooses the copy for the processor.
    QM_ITEM_TABLE_INLINE std::size_t RunOf(std::size_t k) const {
        const std::uint64_t upTo = runStarts_[k >> 6] & (~std::uint64_t{0} >> (63 - (k & 63)));
        return runsBefore_[k >> 6] + static_cast<std::size_t>(std::popcount(upTo)) - 1;
    }
    std::size_t RunAt(std::size_t k) const;
    QM_ITEM_TABLE_INLINE std::int32_t ParentOf(std::int32_t i) const {
        return runs_[RunOf(static_cast<std::size_t>(i - 1))].parent;
    }
    // The bodies of the lookups that count run bits, each in two out-of-line copies, portable and (where
    // the processor may have it) for popcnt; the public lookups choose.
    QM_ITEM_TABLE_INLINE ItemView AtBody(std::int32_t i) const;
    QM_ITEM_TABLE_INLINE std::int32_t FirstChildBody(std::int32_t d) const;
    QM_ITEM_TABLE_INLINE std::int32_t NextSiblingBody(std::int32_t i) const;
    ItemView AtPortable(std::int32_t i) const;
    std::int32_t FirstChildPortable(std::int32_t d) const;
    std::int32_t NextSiblingPortable(std::int32_t i) const;
#if defined(QM_ITEM_TABLE_POPCNT)
    static const bool hasPopcnt_;  // the processor's, asked once at start (false until then)
    QM_ITEM_TABLE_POPCNT std::size_t RunAtPopcnt(std::size_t k) const;
    QM_ITEM_TABLE_POPCNT ItemView AtPopcnt(std::int32_t i) const;
    QM_ITEM_TABLE_POPCNT std::int32_t FirstChildPopcnt(std::int32_t d) const;
    QM_ITEM_TABLE_POPCNT std::int32_t NextSiblingPopcnt(std::int32_t i) const;
#endif
    std::int32_t RecordPosOf(std::int32_t i, const Run& r) const;
    FileRecord RecordOf(std::int32_t i, std::size_t nameSize) const;
    std::uint32_t NameOffset(std::size_t k) const {
        const std::uint16_t n = cells_[k].name;
        return n != kFarName ? nameBase_[k >> 6] + n : farNames_.at(static_cast<std::uint32_t>(k));
    }
    std::uint32_t OwnNameEnd(std::size_t k) const {
        return k + 1 < cells_.size() ? NameOffset(k + 1) : static_cast<std::uint32_t>(names_.size());
    }
    const Class& ClassOf(std::int32_t i) const;
    struct ClassHash {
        std::size_t operator()(const Class& c) const;
    };
    /// The class's number, added when new; kWide when the numbers are used up.
    std::uint16_t FindClass(const Class& c);
    std::uint16_t LookUpClass(const Class& c);
    /// Stores item i's position, size and class from a file or directory record (its name's length given).
    void StoreRecord(std::int32_t i, std::size_t nameLength, ItemKind kind, const FileRecord& file,
                     const DirRecord& dir);

    // The columns and the bitmaps grow with what is appended (see PodArray): no copies while they grow.
    PodArray<char> names_;
    PodArray<Cell> cells_;
    PodArray<std::uint32_t> nameBase_;                           // per 64 items: the offset of the first one's name
    std::unordered_map<std::uint32_t, std::uint32_t> farNames_;  // 0-based item -> its name's offset
    PodArray<std::uint64_t> dirs_;                               // a bit per item: a directory
    PodArray<std::uint64_t> runStarts_;                          // a bit per item: the first of its run
    PodArray<std::uint32_t> runsBefore_;                         // per 64 items: the runs starting before them
    PodArray<Run> runs_;
    std::vector<Class> classes_;
    std::unordered_map<Class, std::uint16_t, ClassHash> classNumbers_;
    std::array<std::uint16_t, 256> recentClass_ = MakeRecent();  // by type code and volume; kWide: none
    static std::array<std::uint16_t, 256> MakeRecent() {
        std::array<std::uint16_t, 256> a;
        a.fill(kWide);
        return a;
    }
    std::unordered_map<std::int32_t, Class> wide_;
    std::unordered_map<std::int32_t, NameRef> renamed_;  // into renamedNames_
    PodArray<char> renamedNames_;
    std::unordered_map<std::int32_t, std::int32_t> movedRecords_;  // item -> record position
    std::unordered_map<std::int32_t, std::int32_t> firstChild_;    // directory d -> its first child, when not d + 1
    std::unordered_map<std::int32_t, std::int32_t> lastChild_;     // directory -> its last child so far
    std::int32_t tailParent_ = 0;  // the directory of the last item appended below one (0: none)...
    std::int32_t tailChild_ = 0;   // ...and its last child, newer than its entry in lastChild_
    std::int32_t rootFirst_ = 0;
    std::int32_t rootLast_ = 0;
};

}  // namespace qm
