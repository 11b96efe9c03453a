// The edit box above the file list that filters it as the user types.
#pragma once

#include <string>

#include "Win32.h"

namespace qm::win32 {

class FilterBox final {
public:
    void Create(HWND parent, HINSTANCE instance);
    HWND Handle() const { return hwnd_; }
    /// The box's height at `dpi` for the font it has.
    int Height(UINT dpi) const;
    /// The text typed, as UTF-8.
    std::string Text() const;
    void Clear();
    /// Whether a WM_COMMAND's notification says that the text changed.
    bool Changed(WPARAM wParam, LPARAM lParam) const {
        return reinterpret_cast<HWND>(lParam) == hwnd_ && HIWORD(wParam) == EN_CHANGE;
    }
    /// Whether a WM_COMMAND's notification says that the box took the focus.
    bool Focused(WPARAM wParam, LPARAM lParam) const {
        return reinterpret_cast<HWND>(lParam) == hwnd_ && HIWORD(wParam) == EN_SETFOCUS;
    }

private:
    HWND hwnd_ = nullptr;
};

}  // namespace qm::win32
