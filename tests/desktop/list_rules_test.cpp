// The list's order and filter as a policy over its rows, and the idle counts' texts.
#include <gtest/gtest.h>

#include "desktop/Counts.h"
#include "desktop/ListOrder.h"

namespace qm::testing {
namespace {

// One list row as plain values. The position is signed here, so -5 stands for a position above the
// signed range: read as unsigned it is 4294967291 and sorts last.
struct Row {
    const char* name;
    const char* type;
    std::int32_t pos, size, volume;
};
// In the order of the fill: natural order, case and ties matter here.
constexpr Row kRows[] = {
    {"f10", "BIN", 30, 3, 0}, {"f2", "TXT", 10, 100, 1},  {"F1", "png", -5, 50, 0},
    {"g", "", 20, 0, 2},      {"alpha", "BIN", 20, 3, 0},
};

// Runs the order over kRows and turns the row indices it gives back into captions, so a case can
// compare both which rows remain and their sequence.
std::vector<std::string> Shown(const ListOrder& order) {
    const auto keys = [](std::int32_t r) {
        const Row& row = kRows[r];
        return RowKeys{row.name, row.type, row.pos, row.size, row.volume};
    };
    std::vector<std::string> out;
    // The dot is added only when there is a type, so the row without one reads "g", not "g.".
    for (std::int32_t r : ViewRows(static_cast<std::int32_t>(std::size(kRows)), keys, NameEncoding(), order))
        out.push_back(std::string(kRows[r].name) + (*kRows[r].type ? std::string(".") + kRows[r].type : ""));
    return out;
}

TEST(ListOrderTest, SortAndFilter) {
    using V = std::vector<std::string>;
    // The order's fields as plain values: mingw's -O3 takes an array of aggregates holding a string for
    // one that may be used uninitialized.
    const struct {
        const char* label;
        struct {
            const char* filter;
            // Columns 0 to 4 are name, type, position, size and volume; -1 and an unknown column
            // such as 9 leave the fill order.
            int column;
            bool descending;
        } order;
        // Ties keep the fill order even when descending: by volume, g (2) and f2 (1) come first,
        // then f10, F1 and alpha, all 0, as filled.
        V shown;
    } cases[] = {
        {"fill order", {"", -1, false}, {"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"}},
        {"names, natural and caseless", {"", 0, false}, {"alpha.BIN", "F1.png", "f2.TXT", "f10.BIN", "g"}},
        {"names descending", {"", 0, true}, {"g", "f10.BIN", "f2.TXT", "F1.png", "alpha.BIN"}},
        {"types, then names", {"", 1, false}, {"g", "alpha.BIN", "f10.BIN", "F1.png", "f2.TXT"}},
        {"position as unsigned", {"", 2, false}, {"f2.TXT", "g", "alpha.BIN", "f10.BIN", "F1.png"}},
        {"size, ties in fill order", {"", 3, false}, {"g", "f10.BIN", "alpha.BIN", "F1.png", "f2.TXT"}},
        {"volume descending, ties in fill order", {"", 4, true}, {"g", "f2.TXT", "f10.BIN", "F1.png", "alpha.BIN"}},
        {"no such column", {"", 9, false}, {"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"}},
        {"filter caseless", {"f", -1, false}, {"f10.BIN", "f2.TXT", "F1.png"}},
        {"filter on the type too", {".bin", -1, false}, {"f10.BIN", "alpha.BIN"}},
        {"filter with sort", {"f", 0, false}, {"F1.png", "f2.TXT", "f10.BIN"}},
        {"filter that matches nothing", {"zzz", 0, false}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shown(ListOrder{c.order.filter, c.order.column, c.order.descending}), c.shown) << c.label;
}

TEST(CountsTest, Texts) {
    const struct {
        // A shown count of -1 leaves out the "shown" part, and zero selected leaves out the
        // "selected" part. Units step by 1024: 1536 bytes give 1.5 KB, and 5,000,000,000 / 2^30 is
        // about 4.657, shown as 4.66 GB.
        std::int64_t files, bytes, selected, selectedBytes, shown;
        const char* text;
    } cases[] = {
        {3, 1536, 0, 0, -1, "3 files, 1.5 KB"},
        {1, 10, 0, 0, -1, "1 file, 10 B"},
        {0, 0, 0, 0, -1, "0 files, 0 B"},
        {3, 1536, 2, 1024, -1, "3 files, 1.5 KB; 2 selected, 1 KB"},
        {3, 1536, 1, 10, 2, "3 files, 1.5 KB; 2 shown; 1 selected, 10 B"},
        {2, (std::int64_t{13} << 30) / 4, 0, 0, -1, "2 files, 3.25 GB"},
        {9, 5'000'000'000, 0, 0, -1, "9 files, 4.66 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountsText(c.files, c.bytes, c.selected, c.selectedBytes, c.shown), c.text) << c.text;
}

}  // namespace
}  // namespace qm::testing
