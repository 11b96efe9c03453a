/*
 * Wraps a plain edit control: the owner creates it without a size, asks for its height and places
 * it.
 */
#include "FilterBox.h"

namespace qm::win32 {

void FilterBox::Create(HWND parent, HINSTANCE instance) {
    hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0,
                            0, 0, parent, nullptr, instance, nullptr);
    SendMessageW(hwnd_, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Filter"));
    // Only the list takes drops.
    DragAcceptFiles(hwnd_, FALSE);
}

int FilterBox::Height(UINT dpi) const {
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return metrics.tmHeight + Scale(8, dpi);
}

std::string FilterBox::Text() const {
    // One extra character holds the terminator. The reported length can exceed the real one, so
    // the string is cut at the terminator afterwards.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()));
    text.resize(wcslen(text.c_str()));
    return Utf8(text);
}

// Raises EN_CHANGE as typing does.
void FilterBox::Clear() { SetWindowTextW(hwnd_, L""); }

}  // namespace qm::win32
