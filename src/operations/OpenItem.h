// Opening a file item with its associated program through a temporary copy.
#pragma once

#include "operations/App.h"

namespace qm {

void OpenSelectedItem(AppState& app, Services& s);

}  // namespace qm
