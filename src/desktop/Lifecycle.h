// Opening and closing archives from the window, and the About box: the window's logic without Qt.
#pragma once

#include <string_view>

#include "operations/App.h"

namespace qm {

/// Closes what is open, then opens `path` and walks its directory with "Parsing file table" shown. A
/// parse that the user stops closes the archive again.
/// A transform library that could not be loaded (`transformError` non-empty) opens nothing: the error is
/// shown instead, so no archive is ever read with a transform the user did not ask for.
void OpenArchive(AppState& app, Services& s, std::string_view path, std::string_view transformError = {});
/// The open-file dialog titled "Open" with the archive filter; cancelling leaves the open archive alone.
void OpenArchiveFromDialog(AppState& app, Services& s, std::string_view transformError = {});
void OnFileDropped(AppState& app, Services& s, std::string_view path, std::string_view transformError = {});
void OnMainWindowDestroying(AppState& app, Services& s);
/// The About box (Yes/No, information icon); Yes opens `homePage` through the shell.
void ShowAbout(Services& s, std::string_view homePage);

}  // namespace qm
