// The preview pane under the file list: a file item's text (wrapped) or a hex view that scrolls through
// the whole file, read in windows.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Win32.h"
#include "desktop/Preview.h"

namespace qm::win32 {

class PreviewPane {
public:
    PreviewPane() = default;
    PreviewPane(const PreviewPane&) = delete;
    PreviewPane& operator=(const PreviewPane&) = delete;
    ~PreviewPane();

    void Create(HWND parent, HINSTANCE instance);
    void SetFonts(HFONT text, UINT dpi);
    /// Shows file item i (0: nothing).
    void ShowItem(const AppState& app, std::int32_t itemIndex);
    void Place(int left, int top, int width, int height);
    void SetVisible(bool visible);
    bool Visible() const { return visible_; }
    PreviewKind Kind() const { return kind_; }
    /// What the pane shows, for the window's report: the kind, then its text, its picture's size or its
    /// hex view's first and last lines.
    std::string Report() const;

private:
    static LRESULT CALLBACK ImageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    /// Decodes an image through the system's codecs (WIC) into picture_; false when none takes it.
    bool DecodeWithSystem(std::span<const std::uint8_t> bytes);
    /// picture_ from RGBA8 rows, alpha over a checkerboard.
    void SetPicture(std::int32_t width, std::int32_t height, const std::uint8_t* rgba);
    void PaintImage();
    static LRESULT CALLBACK HexProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HexHandle(UINT message, WPARAM wParam, LPARAM lParam);
    void ShowText(const std::wstring& text);
    void PaintHex();
    void ScrollHexTo(std::int64_t line);
    int HexLineHeight() const;
    int HexVisibleLines() const;

    HWND text_ = nullptr;
    HWND hex_ = nullptr;
    HWND image_ = nullptr;
    // The picture shown, as 32-bit BGRX rows from the top.
    std::int32_t pictureWidth_ = 0;
    std::int32_t pictureHeight_ = 0;
    std::vector<std::uint32_t> picture_;
    HFONT mono_ = nullptr;
    bool visible_ = false;
    PreviewKind kind_ = PreviewKind::None;
    std::unique_ptr<HexRows> rows_;
    std::int64_t top_ = 0;  // the first hex line shown
    int lineHeight_ = 16;
};

}  // namespace qm::win32
