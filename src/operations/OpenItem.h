// Opening a file item with its associated program through a temporary copy.
#pragma once

#include <string>

#include "operations/App.h"

namespace qm {

/// A new unique path in the temporary folder, made with mkstemp (the empty file stays as the name's
/// reservation); "" when none could be made. For users without a platform service of their own.
std::string MakeUniqueTempPath();

/// Copies the first selected row's file to temp + "." + name + "." + type text, created exclusively (an
/// existing file or link there is never followed or overwritten), and asks the shell to open it. Shows no
/// message; when the data cannot be read whole or the copy cannot be written, the partial copy is
/// removed and the shell is not asked.
void OpenSelectedItem(AppState& app, const OpenServices& s);

}  // namespace qm
