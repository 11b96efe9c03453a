// Every match of a name search at once: the items whose name holds a text, listed by path and size; a
// chosen one is shown in the tree and the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/App.h"

namespace qm {

struct SearchResults {
    std::string text;                 // as typed
    std::vector<std::int32_t> items;  // item indexes in table order
};

/// The items whose list caption (a file's name, "." and its type text) holds `text` by the search's rule
/// (A-Z folded), files and directories, in table order: those that `quillmarsh-cli find` lists. Nothing for
/// an empty text.
std::vector<std::int32_t> FindAllItems(const AppState& app, std::string_view text);

/// A row's texts: the UTF-8 path from the root ("/"-joined, a file by its list caption) and, for a file,
/// its size as the list shows it ("" for a directory).
std::string ResultPath(const AppState& app, std::int32_t item);
std::string ResultSize(const AppState& app, std::int32_t item);
/// The line above the rows: "3 items match "ab"", "1 item matches "ab"", "No item matches "ab"".
std::string ResultsSummary(const SearchResults& results);

/// Asks for the text (the search box, offered the last text) and lists every match; nullopt when no
/// archive is open or the input was cancelled or blank. The text becomes the box's next offer.
std::optional<SearchResults> AskAndFindAll(AppState& app, const SearchServices& s);

/// Shows a chosen result: a file's directory in the tree and its row in the list; a directory's own node.
/// An index that is no longer an item of the table does nothing.
void ShowResult(AppState& app, const BrowseServices& s, std::int32_t item);

}  // namespace qm
