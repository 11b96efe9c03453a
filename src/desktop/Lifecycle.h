// Opening and closing archives from the window, and the About box: the window's logic without Qt.
#pragma once

#include <string_view>

#include "operations/App.h"

namespace qm {

/// Closes what is open, then opens `path` and walks its directory with "Parsing file table" shown. A
/// parse that the user stops closes the archive again.
/// A transform library that could not be loaded (`transformError` non-empty) opens nothing: the error is
/// shown instead, so no archive is ever read with a transform the user did not ask for.
/// Under Automatic (an encoding without a name) the names are then shown in the encoding detected from them.
void OpenArchive(AppState& app, Services& s, std::string_view path, std::string_view transformError = {});
/// Automatic for the names of `table`: the default rule with the encoding DetectNameEncoding finds in the first
/// 10,000 names that are not ASCII.
NameEncoding AutomaticNameEncoding(const ItemTable& table);
/// The open-file dialog titled "Open" with the archive filter; cancelling leaves the open archive alone.
/// Whether a file was chosen.
bool OpenArchiveFromDialog(AppState& app, Services& s, std::string_view transformError = {});
void OnFileDropped(AppState& app, Services& s, std::string_view path, std::string_view transformError = {});
void OnMainWindowDestroying(AppState& app, Services& s);
/// The About box (Yes/No, information icon); Yes opens `homePage` through the shell.
void ShowAbout(Services& s, std::string_view homePage);

}  // namespace qm
