// The file list's order and filter as a policy over its rows, for any view: a Qt model or a virtual list
// view asks for the view rows by index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"

namespace qm {

inline constexpr int kListColumns = 5;

/// What the sort and the filter read of a row's file item.
struct RowKeys {
    std::string_view name;
    std::string type;  // an item's type text is made on reading, not stored
    std::int32_t pos = 0;
    std::int32_t size = 0;
    std::int32_t volume = 0;
};

struct ListOrder {
    /// Only rows whose caption (name, "." and type) contains this text (UTF-8), folded like the search;
    /// "" keeps all.
    std::string filter;
    /// The report column sorted by (-1: the order of the rows): names and types in natural order ("f2"
    /// before "f10"), the position as its unsigned bits, size and volume as numbers; ties keep the rows'
    /// order.
    int column = -1;
    bool descending = false;
};

/// The rows 0..count-1 that `order` shows, in its order.
std::vector<std::int32_t> ViewRows(std::int32_t count, const std::function<RowKeys(std::int32_t row)>& keys,
                                   const NameEncoding& encoding, const ListOrder& order);

}  // namespace qm
