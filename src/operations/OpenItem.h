// Opening a file item with its associated program through a temporary copy.
#pragma once

#include <string>

#include "operations/App.h"

namespace qm {

/// Copies the first selected row's file to temp + "." + name + "." + type text, created exclusively (an
/// existing file or link there is never followed or overwritten), and asks the shell to open it. Shows no
/// message; when the data cannot be read whole or the copy cannot be written, the partial copy is
/// removed and the shell is not asked.
void OpenSelectedItem(AppState& app, const OpenServices& s);

}  // namespace qm
