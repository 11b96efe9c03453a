// The name search: one match at a time, shown through the tree and the list.
#pragma once

#include <string>
#include <string_view>

#include "archive/NameEncoding.h"
#include "operations/App.h"

namespace qm {

/// Case-insensitive (A-Z only) substring test.
bool NameContains(std::string_view name, std::string_view text);
/// Whether an archive name matches a typed text: the raw 8-bit name, or, when the text holds non-ASCII
/// bytes (typed text is UTF-8), the name's UTF-8 form too.
bool NameMatches(const NameEncoding& encoding, std::string_view name, std::string_view text);

void SearchItem(AppState& app, const SearchServices& s);
void SearchNext(AppState& app, const SearchServices& s);
void FindItem(AppState& app, const SearchServices& s, const std::string& text);

}  // namespace qm
