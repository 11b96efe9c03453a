// Naming items by path, as the command line and the Python module do: "/"-joined paths whose last file
// component is the list caption, "#N" for item index N, "" or "/" for the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"

namespace qm {

class ItemNames {
public:
    ItemNames(const ItemTable& table, const NameEncoding& encoding) : table_(table), encoding_(encoding) {}

    /// The item's own path component, as stored: a directory's name, a file's list caption.
    std::string RawComponent(std::int32_t index) const;
    /// The same in UTF-8.
    std::string Component(std::int32_t index) const;
    /// The UTF-8 component of `item`, appended to `out`; true when it is printable ASCII.
    bool AppendComponent(std::string& out, const ItemView& item) const;
    /// The UTF-8 path from the root ("" for the root itself).
    std::string Path(std::int32_t index) const;

    /// The item that `name` names; nullopt when none does. Each component is matched exactly against the
    /// UTF-8 or the stored form of the children's components; among equal ones the first in table order
    /// wins. Components before the last name directories only.
    std::optional<std::int32_t> Resolve(std::string_view name) const;

    const NameEncoding& Encoding() const { return encoding_; }

private:
    bool Matches(std::int32_t index, std::string_view component) const;

    const ItemTable& table_;
    const NameEncoding& encoding_;
};

/// The paths of items met one after another in depth-first (table) order, built in one string: each item
/// cuts it back to its parent's path and appends its own component, so that memory stays that of the
/// deepest path however deep the tree. The paths are those of ItemNames::Path; an item met out of that
/// order is still named right, its directories' paths built again from the root.
class PathBuilder {
public:
    PathBuilder(const ItemTable& table, const ItemNames& names) : table_(table), names_(names) {}

    /// The UTF-8 path of item `index` (not the root); valid until the next call.
    const std::string& PathOf(std::int32_t index) { return PathOf(index, table_.At(index)); }
    /// The same, given the item's view.
    const std::string& PathOf(std::int32_t index, const ItemView& item);
    /// Whether the last path given may hold a control character (false: it holds none).
    bool MayHoldControls() const { return levels_.back().controls || componentControls_; }

private:
    struct Level {
        std::int32_t dir;    // a directory on the current path (0: the root)
        std::size_t length;  // the length of its path in path_
        bool controls;       // whether that path may hold a control character
    };
    void Append(std::int32_t index, const ItemView& item);
    void Rebuild(std::int32_t dir);

    const ItemTable& table_;
    const ItemNames& names_;
    std::string path_;
    std::vector<Level> levels_{{0, 0, false}};
    bool componentControls_ = false;  // the last component's, when it is no directory
};

}  // namespace qm
