// create's packed tree: the items in table order, small enough that a million files fit in little memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveWriter.h"
#include "archive/PodArray.h"

namespace qm {

// The packed tree in table order: 28 bytes an item beside its stored name, so that a million files fit in
// little memory. The name the folder gives an item is kept only where it is not the stored name with its
// type behind a dot.
class PackList final : public WriterSource {
public:
    struct Item {
        std::uint32_t name;
        std::uint16_t nameLength;
        std::uint8_t flags;        // kDirectory, kOwnFsName
        std::int32_t childOrType;  // a directory's first child, a file's type code
        std::int32_t next;
        std::int32_t volume;
        std::int32_t dataPos;
        std::int32_t size;  // a directory's last child while adding
        bool directory() const { return (flags & kDirectory) != 0; }
    };
    static constexpr std::uint8_t kDirectory = 1;
    static constexpr std::uint8_t kOwnFsName = 2;

    /// Appends an item as the last child of `parent` (0: the root) and returns its index.
    std::int32_t Add(std::int32_t parent, bool directory, std::string_view name, std::string_view fsName,
                     std::int32_t typeCode, std::int32_t size) {
        Item item{static_cast<std::uint32_t>(names_.size()),
                  static_cast<std::uint16_t>(name.size()),
                  directory ? kDirectory : std::uint8_t{0},
                  directory ? 0 : typeCode,
                  0,
                  0,
                  0,
                  directory ? 0 : size};
        names_.Append(name.data(), name.size());
        const auto i = static_cast<std::int32_t>(items_.size()) + 1;
        if (fsName != Joined(name, directory ? 0 : typeCode)) {
            item.flags |= kOwnFsName;
            ownFsNames_.push_back(
                {i, static_cast<std::uint32_t>(fsNames_.size()), static_cast<std::uint32_t>(fsName.size())});
            fsNames_.Append(fsName.data(), fsName.size());
        }
        items_.push_back(item);
        std::int32_t& last = parent == 0 ? rootLast_ : At(parent).size;
        if (last == 0)
            (parent == 0 ? rootFirst_ : At(parent).childOrType) = i;
        else
            At(last).next = i;
        last = i;
        return i;
    }
    /// Drops what only the building needed.
    void DoneAdding() {
        for (std::size_t k = 0; k < items_.size(); ++k)
            if (items_[k].directory()) items_[k].size = 0;
    }
    Item& At(std::int32_t i) { return items_[static_cast<std::size_t>(i - 1)]; }
    const Item& At(std::int32_t i) const { return items_[static_cast<std::size_t>(i - 1)]; }
    /// The name in the folder.
    std::string FsName(std::int32_t i) const {
        const Item& it = At(i);
        if ((it.flags & kOwnFsName) == 0) return Joined(Name(i), it.directory() ? 0 : it.childOrType);
        const auto own = std::lower_bound(ownFsNames_.begin(), ownFsNames_.end(), i,
                                          [](const OwnName& n, std::int32_t item) { return n.item < item; });
        return std::string(fsNames_.data() + own->offset, own->length);
    }
    /// The stored names would pass what the arenas' 32-bit offsets address.
    bool Full() const { return names_.size() > 0xF0000000u || fsNames_.size() > 0xF0000000u; }

    std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
    ItemKind Kind(std::int32_t i) const override { return At(i).directory() ? ItemKind::Directory : ItemKind::File; }
    std::string_view Name(std::int32_t i) const override { return {names_.data() + At(i).name, At(i).nameLength}; }
    FileRecord FileFields(std::int32_t i) const override {
        const Item& it = At(i);
        return FileRecord{it.dataPos, it.size, it.volume, 0, it.childOrType, 0, 0};
    }
    std::int32_t Aux3(std::int32_t) const override { return 0; }
    std::int32_t FirstChild(std::int32_t d) const override { return d == 0 ? rootFirst_ : At(d).childOrType; }
    std::int32_t NextSibling(std::int32_t i) const override { return At(i).next; }

private:
    struct OwnName {
        std::int32_t item;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // The stored name with the type code's bytes behind a dot (a type holds no zero byte).
    static std::string Joined(std::string_view name, std::int32_t typeCode) {
        std::string out(name);
        if (typeCode == 0) return out;
        out += '.';
        const auto code = static_cast<std::uint32_t>(typeCode);
        for (int shift = 24; shift >= 0; shift -= 8)
            if (const auto c = static_cast<char>((code >> shift) & 0xFF); c != 0 || out.back() != '.') out += c;
        return out;
    }

    PodArray<Item> items_;
    PodArray<char> names_;
    PodArray<char> fsNames_;
    std::vector<OwnName> ownFsNames_;  // by item, ascending
    std::int32_t rootFirst_ = 0;
    std::int32_t rootLast_ = 0;
};

}  // namespace qm
