/*
 * Finds every item whose name holds a typed text and leads from a chosen match back to the tree
 * and the list. AskAndFindAll gets the text and returns the matches as table indexes; ResultPath
 * and ResultSize turn an index into a row's texts, and ShowResult selects it in both panes.
 * Results keep bare indexes, so these last three check an index against the table as it is now
 * before they use it.
 */
#include "desktop/SearchResults.h"

#include "base/Texts.h"
#include "desktop/Captions.h"
#include "operations/Browse.h"
#include "operations/ItemNames.h"
#include "operations/Search.h"

namespace qm {

namespace {

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

// Items are numbered from 1 to Count() inclusive, so 0 is no item.
bool IsItem(const AppState& app, std::int32_t i) { return i >= 1 && i <= app.table.Count(); }

bool ListShows(const ListControl& list, std::int32_t item) {
    for (std::int32_t r = 0; r < list.RowCount(); ++r)
        if (list.RowData(r) == item) return true;
    return false;
}

}  // namespace

std::vector<std::int32_t> FindAllItems(const AppState& app, std::string_view text) {
    std::vector<std::int32_t> found;
    if (text.empty()) return found;
    const ItemNames names(app.table, app.encoding);
    for (std::int32_t i = 1; i <= app.table.Count(); ++i)
        if (NameMatches(app.encoding, names.RawComponent(i), text)) found.push_back(i);
    return found;
}

std::string ResultPath(const AppState& app, std::int32_t item) {
    if (!IsItem(app, item)) return {};
    return ItemNames(app.table, app.encoding).Path(item);
}

std::string ResultSize(const AppState& app, std::int32_t item) {
    // The index is checked before At() is called, and IsFile() before fileRecord() is read.
    if (!IsItem(app, item) || !app.table.At(item).IsFile()) return {};
    return FormatSize(app.table.At(item).fileRecord().dataSize);
}

std::string ResultsSummary(const SearchResults& results) {
    const std::string quoted = "\"" + results.text + "\"";
    const std::size_t n = results.items.size();
    if (n == 0) return std::string(text::kNoItemMatches) + quoted;
    if (n == 1) return std::string(text::kOneItemMatches) + quoted;
    return std::to_string(n) + text::kItemsMatch + quoted;
}

std::optional<SearchResults> AskAndFindAll(AppState& app, const SearchServices& s) {
    if (app.table.Empty()) return std::nullopt;
    const std::optional<std::string> entered =
        s.dialogs.InputText(text::kEnterFileName, text::kSearch, app.search.lastInput);
    // Blank input returns before lastInput is set, so the previous text stays the next offer.
    // Other input is searched as typed, outer spaces included.
    if (!entered || IsBlank(*entered)) return std::nullopt;
    app.search.lastInput = *entered;
    return SearchResults{*entered, FindAllItems(app, *entered)};
}

void ShowResult(AppState& app, const BrowseServices& s, std::int32_t item) {
    if (!IsItem(app, item)) return;
    const ItemView view = app.table.At(item);
    if (view.IsDirectory()) {
        SelectDirectory(app, s, item);
        return;
    }
    SelectDirectory(app, s, view.parent);
    // The tree may already show the directory while the list still holds another one's files.
    if (!ListShows(s.list, item)) FillFileList(app, s, view.parent);
    // Comes last because SelectRow does nothing unless the item already has a row.
    SelectRow(app, s, item);
}

}  // namespace qm
