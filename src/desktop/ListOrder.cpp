/*
 * Works out which rows a list view shows and in what order. ViewRows first drops the rows the
 * filter rejects, then sorts the remaining row numbers if the column is valid and at least two are
 * left; the rows themselves are not moved.
 */
#include "desktop/ListOrder.h"

#include <algorithm>

#include "operations/Browse.h"
#include "operations/Search.h"

namespace qm {

namespace {

template <class T>
int Compare(T a, T b) {
    // Comparing instead of subtracting keeps the sign right where a - b would overflow.
    return a < b ? -1 : a > b ? 1 : 0;
}

int CompareBy(int column, const RowKeys& a, const RowKeys& b) {
    switch (column) {
        case 0:
            if (const int c = NaturalCompare(a.name, b.name)) return c;
            return NaturalCompare(a.type, b.type);
        case 1:
            if (const int c = NaturalCompare(a.type, b.type)) return c;
            return NaturalCompare(a.name, b.name);
        case 2:  // shown as its unsigned bits
            // A stored -1 counts as 4294967295 here and so sorts after the positive positions.
            return Compare(static_cast<std::uint32_t>(a.pos), static_cast<std::uint32_t>(b.pos));
        case 3:
            return Compare(a.size, b.size);
        default:
            return Compare(a.volume, b.volume);
    }
}

}  // namespace

std::vector<std::int32_t> ViewRows(std::int32_t count, const std::function<RowKeys(std::int32_t row)>& keys,
                                   const NameEncoding& encoding, const ListOrder& order) {
    std::vector<std::int32_t> view;
    // A negative count cast straight to size_t would ask for an enormous reservation.
    view.reserve(static_cast<std::size_t>(std::max(count, 0)));
    std::string caption;
    for (std::int32_t r = 0; r < count; ++r) {
        if (!order.filter.empty()) {
            const RowKeys k = keys(r);
            caption.assign(k.name);
            if (!k.type.empty()) caption.append(".").append(k.type);
            if (!NameMatches(encoding, caption, order.filter)) continue;
        }
        view.push_back(r);
    }
    if (order.column < 0 || order.column >= kListColumns || view.size() < 2) return view;
    // Indexed by row number, not by place in the view. Keys are fetched once per visible row, so
    // the comparator does not rebuild type strings on each call.
    std::vector<RowKeys> sortKeys(static_cast<std::size_t>(count));
    for (std::int32_t r : view) sortKeys[static_cast<std::size_t>(r)] = keys(r);
    std::stable_sort(view.begin(), view.end(), [&](std::int32_t x, std::int32_t y) {
        const int c =
            CompareBy(order.column, sortKeys[static_cast<std::size_t>(x)], sortKeys[static_cast<std::size_t>(y)]);
        // Swapping the test, not reversing the result, leaves equal rows in their original order
        // when descending too.
        return order.descending ? c > 0 : c < 0;
    });
    return view;
}

}  // namespace qm
