/*
 * Builds the item table by appending and answers lookups by recomputing each record from its cell,
 * class and run. Append stores the name and a cell, lets StoreRecord reduce the remaining fields
 * to a class number, then extends the last run or starts a new one and links it behind the
 * parent's previous child. Lookups count run-start bits to find an item's run, which yields its
 * parent, record position and next sibling. Replace and SetFileRecord edit in place and send what
 * no longer fits to side maps, which have to stay in step with the cells. Item indices start at 1,
 * while the columns are addressed from 0, hence the many i - 1.
 */
#include "archive/ItemTable.h"

#include <bit>
#include <cstring>
#include <limits>

namespace qm {

namespace {

// Swapping with an empty temporary frees the storage, which clear() may keep.
template <class Map>
void Release(Map& m) {
    Map().swap(m);
}

// An estimate: each node counts as its value plus two pointers, each bucket as one pointer. With
// 8-byte pointers, 10 entries of 8 bytes in 13 buckets give 10 * 24 + 13 * 8 = 344.
template <class Map>
std::size_t MapBytes(const Map& m) {
    return m.empty()
               ? 0
               : m.size() * (sizeof(typename Map::value_type) + 2 * sizeof(void*)) + m.bucket_count() * sizeof(void*);
}

}  // namespace

// A moved record takes precedence; otherwise the run's formula applies. With base 100, first 5 and
// step 20, item 7 at name offset 9 lies at 100 + 2 * 20 + 9 = 149. NameOffset gives the place of
// the originally appended name, so renaming an item shifts no record position.
std::int32_t ItemTable::RecordPosOf(std::int32_t i, const Run& r) const {
    if (!movedRecords_.empty()) {
        const auto it = movedRecords_.find(i);
        if (it != movedRecords_.end()) return it->second;
    }
    return static_cast<std::int32_t>(r.base + static_cast<std::int64_t>(i - r.first) * r.step +
                                     NameOffset(static_cast<std::size_t>(i - 1)));
}

const ItemTable::Class& ItemTable::ClassOf(std::int32_t i) const {
    const std::uint16_t c = cells_[static_cast<std::size_t>(i - 1)].cls;
    // at() relies on StoreRecord keeping a wide_ entry for exactly those items whose cell says
    // kWide.
    return c == kWide ? wide_.at(i) : classes_[c];
}

FileRecord ItemTable::RecordOf(std::int32_t i, std::size_t nameSize) const {
    const Cell& cell = cells_[static_cast<std::size_t>(i - 1)];
    const Class& c = ClassOf(i);
    // The record's own name length may differ from the stored name's. A stored name of 8 bytes
    // with a delta of 1 gives back 9.
    const auto nameLength = static_cast<std::int32_t>(static_cast<std::int64_t>(nameSize) + c.nameDelta);
    // A directory's name length goes in the fourth field, where ItemView::dirRecord reads it.
    if (c.directory) return FileRecord{cell.dataPos, cell.dataSize, c.fields[0], nameLength, 0, 0, 0};
    return FileRecord{cell.dataPos, cell.dataSize, c.fields[0], c.fields[1], c.fields[2], c.fields[3], nameLength};
}

FileRecord ItemTable::RecordAt(std::int32_t i) const { return RecordOf(i, NameAt(i).size()); }

ItemView ItemTable::AtBody(std::int32_t i) const {
    const Run& r = runs_[RunOf(static_cast<std::size_t>(i - 1))];
    const std::string_view name = NameAt(i);
    return ItemView(r.parent, RecordPosOf(i, r), name, IsDirectory(i) ? ItemKind::Directory : ItemKind::File,
                    RecordOf(i, name.size()));
}

std::int32_t ItemTable::FirstChildBody(std::int32_t d) const {
    if (d == 0) return rootFirst_;
    if (d < 0 || d > Count() || !IsDirectory(d)) return 0;
    // A directory's first child often comes right after it and needs no map entry; firstChild_
    // holds only the other cases.
    if (d < Count() && ParentOf(d + 1) == d) return d + 1;
    const auto it = firstChild_.find(d);
    return it == firstChild_.end() ? 0 : it->second;
}

std::int32_t ItemTable::NextSiblingBody(std::int32_t i) const {
    const auto k = static_cast<std::size_t>(i - 1);
    const Run& r = runs_[RunOf(k)];
    // Items of an unlinked run are in no children list, so they have no siblings even though they
    // lie next to each other.
    if (!r.linked) return 0;
    // The following item is a sibling only if it does not start a run of its own; past the run's
    // end, the link stored in the run takes over.
    if (k + 1 < cells_.size() && !Bit(runStarts_, k + 1)) return i + 1;
    return r.next;
}

ItemView ItemTable::AtPortable(std::int32_t i) const { return AtBody(i); }
std::int32_t ItemTable::FirstChildPortable(std::int32_t d) const { return FirstChildBody(d); }
std::int32_t ItemTable::NextSiblingPortable(std::int32_t i) const { return NextSiblingBody(i); }

#if defined(QM_ITEM_TABLE_POPCNT)
const bool ItemTable::hasPopcnt_ = __builtin_cpu_supports("popcnt");
QM_ITEM_TABLE_POPCNT std::size_t ItemTable::RunAtPopcnt(std::size_t k) const { return RunOf(k); }
QM_ITEM_TABLE_POPCNT ItemView ItemTable::AtPopcnt(std::int32_t i) const { return AtBody(i); }
QM_ITEM_TABLE_POPCNT std::int32_t ItemTable::FirstChildPopcnt(std::int32_t d) const { return FirstChildBody(d); }
QM_ITEM_TABLE_POPCNT std::int32_t ItemTable::NextSiblingPopcnt(std::int32_t i) const { return NextSiblingBody(i); }
#endif

std::size_t ItemTable::RunAt(std::size_t k) const {
#if defined(QM_ITEM_TABLE_POPCNT)
    if (hasPopcnt_) return RunAtPopcnt(k);
#endif
    return RunOf(k);
}

// The strings are copied because the view's type text lies inside the local view. Only the record
// matching the item's kind is filled; the other keeps its defaults.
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

std::size_t ItemTable::ClassHash::operator()(const Class& c) const {
    std::uint64_t w[4];
    // Class has no padding, so its 32 bytes can be read as four words without picking up
    // indeterminate bytes.
    std::memcpy(w, &c, sizeof w);
    const std::uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xBF58476D1CE4E5B9ull) ^
                            (w[2] * 0x94D049BB133111EBull) ^ (w[3] * 0xD6E8FEB86659FD93ull);
    // Multiplication carries differences upwards only; the shift folds the high bits back into the
    // low ones.
    return static_cast<std::size_t>(h ^ (h >> 29));
}

std::uint16_t ItemTable::FindClass(const Class& c) {
    // Most items share a few classes: a small cache by type code and volume answers nearly every lookup.
    const std::size_t cached =
        ((static_cast<std::uint32_t>(c.fields[2]) ^ (static_cast<std::uint32_t>(c.fields[0]) * 0x85EBCA6Bu)) *
         0x9E3779B1u) >>
        24;
    const std::uint16_t hit = recentClass_[cached];
    // The kWide test must come first, since it marks an empty slot and is no valid index. The full
    // comparison catches different classes that share a slot.
    if (hit != kWide && classes_[hit] == c) return hit;
    const std::uint16_t found = LookUpClass(c);
    // Storing kWide just leaves the slot empty, so a class without a number is looked up again
    // each time.
    recentClass_[cached] = found;
    return found;
}

std::uint16_t ItemTable::LookUpClass(const Class& c) {
    if (const auto it = classNumbers_.find(c); it != classNumbers_.end()) return it->second;
    // Numbers run from 0 to 65534, as 65535 is the kWide marker. Classes that items no longer use
    // keep their number until Clear.
    if (classes_.size() >= kMaxClasses) return kWide;
    const auto id = static_cast<std::uint16_t>(classes_.size());
    classes_.push_back(c);
    classNumbers_.emplace(c, id);
    return id;
}

// Fills the cell and the class of an item whose cell already exists. Append and both editing
// methods come through here, so wide_ is kept in step in one place.
void ItemTable::StoreRecord(std::int32_t i, std::size_t nameLength, ItemKind kind, const FileRecord& file,
                            const DirRecord& dir) {
    const auto k = static_cast<std::size_t>(i - 1);
    const auto nameSize = static_cast<std::int64_t>(nameLength);
    Class c{};
    if (kind == ItemKind::File) {
        cells_[k].dataPos = file.dataPos;
        cells_[k].dataSize = file.dataSize;
        c = Class{{file.volume, file.aux4, file.typeCode, file.aux6}, file.nameLength - nameSize, 0};
    } else {
        cells_[k].dataPos = dir.dirPos;
        cells_[k].dataSize = dir.dirSize;
        c = Class{{dir.aux3, 0, 0, 0}, dir.nameLength - nameSize, 1};
    }
    const std::uint16_t id = FindClass(c);
    // The old class number is still in the cell here and tells whether a wide_ entry has to go; it
    // must not be overwritten before this test.
    if (id == kWide)
        wide_[i] = c;
    else if (cells_[k].cls == kWide)
        wide_.erase(i);
    cells_[k].cls = id;
}

std::int32_t ItemTable::Append(const ItemRecord& r) {
    return Append(r.parent, r.recordPos, r.name, r.entry.kind, r.entry.fileRecord, r.entry.dirRecord);
}

std::int32_t ItemTable::Append(std::int32_t parent, std::int32_t recordPos, std::string_view name, ItemKind kind,
                               const FileRecord& file, const DirRecord& dir) {
    const std::size_t k = cells_.size();
    const auto index = static_cast<std::int32_t>(k + 1);
    const auto offset = static_cast<std::uint32_t>(names_.size());
    names_.Append(name.data(), name.size());
    // Every 64th item opens a new group, whose words must exist before the code below indexes
    // them. runsBefore_ is taken before this item's own run is added, because RunOf counts that
    // one from the bitmap.
    if ((k & 63) == 0) {
        nameBase_.push_back(offset);
        dirs_.push_back(0);
        runStarts_.push_back(0);
        runsBefore_.push_back(static_cast<std::uint32_t>(runs_.size()));
    }
    // A name's offset is kept from the first name of its 64 items; one beyond 16 bits is kept aside.
    const std::uint32_t fromBase = offset - nameBase_[k >> 6];
    // With a group base of 1000, a name at 70000 is 69000 away and goes to farNames_. A distance
    // of exactly 65535 goes there too, since that value is the marker. The class starts at 0, not
    // kWide, so StoreRecord looks for no old wide_ entry.
    cells_.push_back(Cell{0, 0, static_cast<std::uint16_t>(fromBase < kFarName ? fromBase : kFarName), 0});
    if (fromBase >= kFarName) farNames_.emplace(static_cast<std::uint32_t>(k), offset);
    if (kind == ItemKind::Directory) dirs_[k >> 6] |= std::uint64_t{1} << (k & 63);
    StoreRecord(index, name.size(), kind, file, dir);

    // Any parent that is not a directory before this item keeps the item outside every children list.
    const bool linked = parent == 0 || (parent > 0 && parent < index && IsDirectory(parent));
    bool joins = false;
    if (!runs_.empty()) {
        Run& last = runs_[runs_.size() - 1];
        // The linked flags are compared too: a parent number can be invalid for one item and valid
        // for a later one, once that directory has been appended.
        if (last.parent == parent && last.linked == linked) {
            const std::int64_t rest = static_cast<std::int64_t>(recordPos) - last.base - offset;
            const std::int64_t n = index - last.first;
            // The second item fixes the run's step, and later ones must match it. If the first
            // record is at 100 with name offset 0 and the second at 125 with offset 5, the step is
            // 20; a third at offset 12 joins only at 100 + 2 * 20 + 12 = 152.
            if (n == 1) {
                joins = rest >= std::numeric_limits<std::int32_t>::min() &&
                        rest <= std::numeric_limits<std::int32_t>::max();
                if (joins) last.step = static_cast<std::int32_t>(rest);
            } else {
                joins = rest == n * last.step;
            }
        }
    }
    if (!joins) {
        runStarts_[k >> 6] |= std::uint64_t{1} << (k & 63);
        // Subtracting the name offset makes the formula give recordPos for the first item whatever
        // the step, which stays 0 until a second item joins.
        runs_.push_back(Run{static_cast<std::int64_t>(recordPos) - offset, index, parent, 0, 0, linked});
    }
    if (!linked) return index;
    // A new run follows the parent's last child so far, the last item of its own run.
    if (parent == 0) {
        // An item that joins a run needs no link, as NextSiblingBody finds it by its position.
        if (!joins) {
            if (rootLast_ == 0)
                rootFirst_ = index;
            else
                runs_[RunAt(static_cast<std::size_t>(rootLast_ - 1))].next = index;
        }
        rootLast_ = index;
        return index;
    }
    // Items mostly come folder by folder: the last parent's tail is kept beside the map.
    if (parent != tailParent_) {
        // The outgoing tail must be saved first: lastChild_ is not updated while a directory stays
        // the current parent, and a later child would be linked behind the wrong item.
        if (tailParent_ != 0) lastChild_[tailParent_] = tailChild_;
        const auto it = lastChild_.find(parent);
        tailParent_ = parent;
        tailChild_ = it == lastChild_.end() ? 0 : it->second;
    }
    if (!joins) {
        if (tailChild_ == 0) {
            // A child right after its parent is left out of the map, because FirstChildBody
            // recognises it by its position.
            if (index != parent + 1) firstChild_[parent] = index;
        } else {
            runs_[RunAt(static_cast<std::size_t>(tailChild_ - 1))].next = index;
        }
    }
    tailChild_ = index;
    return index;
}

// The original name stays in the arena even when replaced, because its neighbours' bounds and the
// run's record positions are computed from it.
void ItemTable::Replace(std::int32_t i, const ItemRecord& r) {
    const auto k = static_cast<std::size_t>(i - 1);
    if (NameAt(i) != r.name) {
        const std::uint32_t offset = NameOffset(k);
        // Going back to the original name just drops the side entry. Any other new name is
        // appended to renamedNames_, where the bytes of earlier renames remain until Clear.
        if (std::string_view(names_.data() + offset, OwnNameEnd(k) - offset) == r.name) {
            renamed_.erase(i);
        } else {
            const auto at = static_cast<std::uint32_t>(renamedNames_.size());
            renamedNames_.Append(r.name.data(), r.name.size());
            renamed_[i] = NameRef{at, static_cast<std::uint32_t>(r.name.size())};
        }
    }
    // The old entry must go first, or RecordPosOf would return it instead of the run's value. A
    // new entry is made only when the two differ.
    movedRecords_.erase(i);
    if (RecordPosOf(i, runs_[RunAt(k)]) != r.recordPos) movedRecords_[i] = r.recordPos;
    // The kind comes from the table, not from r, so the directory bit and the stored class cannot
    // disagree.
    StoreRecord(i, r.name.size(), IsDirectory(i) ? ItemKind::Directory : ItemKind::File, r.entry.fileRecord,
                r.entry.dirRecord);
}

void ItemTable::SetFileRecord(std::int32_t i, const FileRecord& r) {
    // A directory is left unchanged. The current name's length is passed so that the delta matches
    // what NameAt returns.
    if (!IsDirectory(i)) StoreRecord(i, NameAt(i).size(), ItemKind::File, r, DirRecord{});
}

void ItemTable::Clear() {
    // Releases the memory too: a closed archive of a million items should not keep its table.
    names_.Release();
    cells_.Release();
    nameBase_.Release();
    dirs_.Release();
    runStarts_.Release();
    runsBefore_.Release();
    runs_.Release();
    renamedNames_.Release();
    Release(classes_);
    Release(classNumbers_);
    Release(wide_);
    Release(renamed_);
    Release(farNames_);
    Release(movedRecords_);
    Release(firstChild_);
    Release(lastChild_);
    // Leftover class numbers would index into the emptied classes_.
    recentClass_.fill(kWide);
    rootFirst_ = rootLast_ = 0;
    tailParent_ = tailChild_ = 0;
}

void ItemTable::Reserve(std::size_t items, std::size_t nameBytes) {
    names_.reserve(nameBytes);
    cells_.reserve(items);
    // Rounded up to whole groups: 130 items need 3 words.
    const std::size_t words = (items + 63) / 64;
    nameBase_.reserve(words);
    dirs_.reserve(words);
    runStarts_.reserve(words);
    runsBefore_.reserve(words);
}

// Walks the whole children list, so the cost grows with the number of children; an index that is
// not a directory gives 0.
std::int32_t ItemTable::FileChildCount(std::int32_t d) const {
    std::int32_t n = 0;
    for (std::int32_t c = FirstChild(d); c != 0; c = NextSibling(c))
        if (!IsDirectory(c)) ++n;
    return n;
}

// Reserved but untouched capacity costs address space, not memory, so it is not counted.
std::size_t ItemTable::BytesBesideNames() const {
    // Columns count by elements in use and maps by the MapBytes estimate; sizeof(*this) adds the
    // members held directly, such as the class cache.
    return cells_.size() * sizeof(Cell) + nameBase_.size() * sizeof(std::uint32_t) + MapBytes(farNames_) +
           (dirs_.size() + runStarts_.size()) * sizeof(std::uint64_t) + runsBefore_.size() * sizeof(std::uint32_t) +
           runs_.size() * sizeof(Run) + classes_.size() * sizeof(Class) + MapBytes(classNumbers_) + MapBytes(wide_) +
           MapBytes(renamed_) + MapBytes(movedRecords_) + MapBytes(firstChild_) + MapBytes(lastChild_) + sizeof(*this);
}

}  // namespace qm
