// The preview pane under the file list: draws what the desktop layer's DescribePreview decides, the text
// (wrapped), the picture, the sound's Play and Stop, or a hex view that scrolls through the whole file.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Win32.h"
#include "desktop/Preview.h"

namespace qm::win32 {

class PreviewPane final : private ImageReader {
public:
    PreviewPane() = default;
    PreviewPane(const PreviewPane&) = delete;
    PreviewPane& operator=(const PreviewPane&) = delete;
    ~PreviewPane() override;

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
    /// Plays the sound shown from memory; false when there is none or the system could not play it.
    /// Plays the sound shown; false, with the pane saying that no sound can be played, where there is no
    /// audio output or the system does not start it.
    bool Play();
    void Stop();
    /// What the pane said of the last Play ("" when it played).
    const std::string& PlayProblem() const { return playProblem_; }
    /// The text view's encoding: a position in TextEncodingChoices() (0: detected).
    void ChooseTextEncoding(std::size_t choice);

private:
    static LRESULT CALLBACK BarProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void LayoutBar();
    void OnBarCommand(int id, int code);
    void ShowDetails(const std::vector<std::string>& lines);
    void ShowItemText();
    static LRESULT CALLBACK ImageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    /// Decodes an image through the system's codecs (WIC) into picture_; false when none takes it.
    bool Read(std::string_view type, std::span<const std::uint8_t> bytes) override;
    /// picture_ from RGBA8 rows, alpha over a checkerboard.
    void SetPicture(std::int32_t width, std::int32_t height, const std::uint8_t* rgba);
    void PaintImage();
    static LRESULT CALLBACK HexProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HexHandle(UINT message, WPARAM wParam, LPARAM lParam);
    void ShowText(const std::wstring& text);
    void PaintHex();
    void ScrollHexTo(std::int64_t line);
    void ScrollHexLeftTo(int left);
    int HexLineHeight() const;
    int HexVisibleLines() const;

    HWND text_ = nullptr;
    HWND hex_ = nullptr;
    HWND image_ = nullptr;
    // The line above the view: a texture's or a sound's details, Play and Stop, the text's encoding.
    HWND bar_ = nullptr;
    HWND details_ = nullptr;
    HWND play_ = nullptr;
    HWND stop_ = nullptr;
    HWND encoding_ = nullptr;
    UINT dpi_ = 96;
    int width_ = 0;
    std::vector<std::uint8_t> wave_;  // the sound shown, as a WAV file for the system's player
    bool playing_ = false;
    std::string detailsText_;  // the details line as ShowDetails set it
    std::string playProblem_;
    std::vector<std::uint8_t> textBytes_;  // the first bytes of the text shown
    const NameEncoding* names_ = nullptr;
    std::size_t textChoice_ = 0;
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
    int charWidth_ = 8;  // the fixed font's
    int left_ = 0;       // pixels scrolled to the right
};

}  // namespace qm::win32
