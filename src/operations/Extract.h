// Extraction of file items and directory trees into a folder the user chose.
#pragma once

#include <cstdint>
#include <string>

#include "operations/App.h"

namespace qm {

bool ExtractItem(AppState& app, Services& s, std::int32_t itemIndex, std::string& folder);
bool ExtractDirectory(AppState& app, Services& s, std::int32_t dirIndex, std::string& folder);
bool ExtractDirectoryTree(AppState& app, Services& s, std::int32_t dirIndex, std::string& path);

void ExtractSelectedItems(AppState& app, Services& s);
void ExtractAllItems(AppState& app, Services& s);
void ExtractSelectedDirectory(AppState& app, Services& s);

}  // namespace qm
