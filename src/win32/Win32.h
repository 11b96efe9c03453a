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

/// A length designed at 96 DPI, at `dpi`.
inline int Scale(int designed, UINT dpi) { return MulDiv(designed, static_cast<int>(dpi), 96); }

/// The message font of the system at `dpi`, for the controls; the caller deletes it.
inline HFONT MessageFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) return nullptr;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

/// An archive text (8-bit) as the window shows it: converted by the name encoding, then to UTF-16.
inline std::wstring Display(const NameEncoding& encoding, std::string_view text) { return Wide(encoding.ToUtf8(text)); }

}  // namespace qm::win32
