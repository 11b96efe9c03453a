// Naming items on the command line: "/"-joined paths whose last file component is the list caption,
// "#N" for item index N, "" or "/" for the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"

namespace qm::cli {

class ItemNames {
public:
    ItemNames(const ItemTable& table, const NameEncoding& encoding) : table_(table), encoding_(encoding) {}

    /// The item's own path component, as stored: a directory's name, a file's list caption.
    std::string RawComponent(std::int32_t index) const;
    /// The same in UTF-8.
    std::string Component(std::int32_t index) const { return encoding_.MoveToUtf8(RawComponent(index)); }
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

}  // namespace qm::cli
