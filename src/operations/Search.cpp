/*
 * Finds items by name, one match per call, going through the item table in order from just after
 * the last match. The text and the position are kept in `app.search`, so a call with empty text
 * goes on where the previous one stopped. A match is shown by selecting its parent directory, then
 * its row.
 */
#include "operations/Search.h"

#include <algorithm>

#include "base/Texts.h"
#include "operations/Browse.h"

namespace qm {

namespace {

// Only A-Z fold: bytes of double-byte names and other code-page letters compare exactly.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

// An empty text matches at once, even in an empty name; FindItem turns it away before it gets
// here.
bool NameContains(std::string_view name, std::string_view text) {
    if (text.size() > name.size()) return false;
    for (std::size_t start = 0; start + text.size() <= name.size(); ++start) {
        std::size_t k = 0;
        while (k < text.size() && FoldAscii(name[start + k]) == FoldAscii(text[k])) ++k;
        if (k == text.size()) return true;
    }
    return false;
}

bool NameMatches(const NameEncoding& encoding, std::string_view name, std::string_view text) {
    if (NameContains(name, text)) return true;
    const bool asciiText =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool asciiName =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !asciiText && !asciiName && NameContains(encoding.ToUtf8(name), text);
}

void SearchItem(AppState& app, const SearchServices& s) {
    if (app.table.Empty()) return;
    const std::optional<std::string> entered =
        s.dialogs.InputText(text::kEnterFileName, text::kSearch, app.search.lastInput);
    if (!entered || IsBlank(*entered)) return;
    app.search.lastInput = *entered;
    FindItem(app, s, *entered);
}

void SearchNext(AppState& app, const SearchServices& s) { FindItem(app, s, std::string()); }

void FindItem(AppState& app, const SearchServices& s, const std::string& text) {
    if (app.table.Empty()) return;
    SearchState& state = app.search;
    if (text.empty() && state.searchText.empty()) return;
    const std::string wanted = text.empty() ? state.searchText : text;
    // Compared exactly, so "Foo" after "foo" starts again from the top, while the same text typed
    // again goes on.
    if (wanted != state.searchText) state.position = 0;
    state.searchText = wanted;
    const std::int32_t count = app.table.Count();
    // Position 4 starts the scan at item 5. Counting in 64 bits keeps the + 1 from overflowing at
    // the largest position.
    for (std::int64_t i = std::max<std::int64_t>(state.position, 0) + 1; i <= count; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const ItemView item = app.table.At(index);
        if (!NameMatches(app.encoding, item.name, state.searchText)) continue;
        const std::int32_t parent = item.parent;
        SelectDirectory(app, s, parent);
        SelectRow(app, s, index);
        state.position = index;
        return;
    }
    // The next search for this text starts over at item 1.
    state.position = 0;
    s.messages.ShowMessage(text::kEndOfFile, text::kSearch, MB_ICONEXCLAMATION);
}

}  // namespace qm
