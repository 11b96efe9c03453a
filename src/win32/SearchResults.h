// The list of every match of a name search: a modal dialog with a virtual report list (path, size).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Win32.h"
#include "desktop/SearchResults.h"

namespace qm::win32 {

class SearchResultsDialog {
public:
    SearchResultsDialog(const AppState& app, const SearchResults& results) : app_(app), results_(results) {}
    /// Shows the dialog over `owner` until it is closed; the item of the chosen row (Show, Enter or a double
    /// click), or nullopt.
    std::optional<std::int32_t> Choose(HINSTANCE instance, HWND owner, UINT dpi);
    /// Test hook: called when the list of matches takes the keyboard.
    void OnFocused(std::function<void()> focused) { focused_ = std::move(focused); }
    /// Test hook: told where the dialog was placed (CentreOnOwner's text).
    void OnPlaced(std::function<void(const std::string&)> placed) { placed_ = std::move(placed); }

private:
    static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit(HWND dialog);
    void OnGetDispInfo(NMLVDISPINFOW& info);
    void Finish(HWND dialog, int row);

    const AppState& app_;
    const SearchResults& results_;
    UINT dpi_ = 96;
    HWND list_ = nullptr;
    std::wstring text_;  // the last cell text handed out
    std::optional<std::int32_t> chosen_;
    std::function<void()> focused_;
    std::function<void(const std::string&)> placed_;
};

}  // namespace qm::win32
