// An item table's items in its tree's depth-first order, the children as the table links them: the walk's
// table order, whatever order a table updated in place lists them in.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/ItemTable.h"

namespace qm::testing {

inline std::vector<std::int32_t> TreeOrder(const ItemTable& table) {
    std::vector<std::int32_t> out;
    std::vector<std::int32_t> next{table.FirstChild(0)};
    while (!next.empty() && out.size() <= static_cast<std::size_t>(table.Count())) {
        const std::int32_t i = next.back();
        if (i == 0) {
            next.pop_back();
            continue;
        }
        out.push_back(i);
        next.back() = table.NextSibling(i);
        if (table.IsDirectory(i)) next.push_back(table.FirstChild(i));
    }
    return out;
}

}  // namespace qm::testing
