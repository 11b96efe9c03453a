// The Windows headers for the desktop program. Included after the project's own headers (App.h first), so
// the system's MB_ and ID macros only repeat the values that the core's constants already hold.
#pragma once

#include "archive/NameEncoding.h"
#include "operations/App.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
// <windows.h> comes before the other system headers.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <string>
#include <string_view>

#include "platform/windows/WindowsText.h"

namespace qm::win32 {

using win::Utf8;
using win::Wide;

/// An archive text (8-bit) as the window shows it: converted by the name encoding, then to UTF-16.
inline std::wstring Display(const NameEncoding& encoding, std::string_view text) { return Wide(encoding.ToUtf8(text)); }

}  // namespace qm::win32
