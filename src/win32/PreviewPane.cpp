/*
 * Draws the preview of one archive item below a details bar, as wrapped text, a hex dump, a
 * picture or a playable sound. ShowItem drops the last item's data, has DescribePreview judge the
 * new one (which may call back into Read to decode a picture), stores the result in kind_ and its
 * buffers, and lets SetVisible and LayoutBar show the controls that kind needs. The bar, picture
 * and hex windows find their pane through GWLP_USERDATA and paint from those buffers. Create comes
 * first, since the other methods send messages to the windows it makes. A sound plays straight out
 * of wave_, so Stop has to run before that buffer changes or goes.
 */
#include "PreviewPane.h"

#include <wincodec.h>

#include <algorithm>

#include "desktop/Captions.h"

namespace qm::win32 {

namespace {

// Window classes of the three windows this file handles itself; the text view, buttons and
// encoding list use the system's own classes.
constexpr wchar_t kHexClass[] = L"QuillmarshHexView";
constexpr wchar_t kImageClass[] = L"QuillmarshImageView";
constexpr wchar_t kBarClass[] = L"QuillmarshPreviewBar";
// Child identifiers within the bar: they come back in the low word of WM_COMMAND and are told
// apart in OnBarCommand.
constexpr int kPlayId = 1;
constexpr int kStopId = 2;
constexpr int kEncodingId = 3;
// Side of a checkerboard square in the picture's own pixels, so the squares shrink with a picture
// that is scaled down.
constexpr int kCheckerCell = 8;

// Holds one COM reference and releases it on every way out of Read, early failures included. &
// gives the address of the raw pointer for a call that fills it in, so use it once on an empty
// holder: a second fill would overwrite the first reference without releasing it. Copying a filled
// holder would release the same reference twice.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// The edit control breaks lines at "\r\n" only.
std::wstring WithCarriageReturns(const std::wstring& text) {
    std::wstring out;
    // Room for one added character in 32; text with shorter lines still works, as the string grows
    // when needed.
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "\n" that already follows "\r" is left alone: "a\nb\r\n" becomes "a\r\nb\r\n", not
        // "a\r\nb\r\r\n".
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

}  // namespace

// Stops the sound while wave_ still exists, since the player reads that memory in the background.
// The font given to SetFonts for the text is not deleted here; mono_ is the pane's own.
PreviewPane::~PreviewPane() {
    Stop();
    if (mono_) DeleteObject(mono_);
}

// Makes every window of the pane hidden; SetVisible shows them. The bar comes before its children,
// which need it as parent and send it their WM_COMMAND. The pane's address goes along as the
// creation parameter of the bar, picture and hex windows, where their procedures pick it up at
// WM_NCCREATE.
void PreviewPane::Create(HWND parent, HINSTANCE instance) {
    WNDCLASSEXW hex{};
    hex.cbSize = sizeof hex;
    hex.lpfnWndProc = HexProcedure;
    hex.hInstance = instance;
    hex.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    hex.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    hex.lpszClassName = kHexClass;
    RegisterClassExW(&hex);
    WNDCLASSEXW image{};
    image.cbSize = sizeof image;
    image.lpfnWndProc = ImageProcedure;
    image.hInstance = instance;
    image.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    image.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    image.lpszClassName = kImageClass;
    RegisterClassExW(&image);
    WNDCLASSEXW bar{};
    bar.cbSize = sizeof bar;
    bar.lpfnWndProc = BarProcedure;
    bar.hInstance = instance;
    bar.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    bar.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    bar.lpszClassName = kBarClass;
    RegisterClassExW(&bar);
    bar_ =
        CreateWindowExW(0, kBarClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 10, 10, parent, nullptr, instance, this);
    details_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE, 0, 0, 10,
                               10, bar_, nullptr, instance, nullptr);
    play_ = CreateWindowExW(0, L"BUTTON", Wide(text::kPreviewPlay).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                            10, 10, bar_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPlayId)), instance, nullptr);
    stop_ = CreateWindowExW(0, L"BUTTON", Wide(text::kPreviewStop).c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                            10, 10, bar_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStopId)), instance, nullptr);
    // The height of 200 is that of the dropped list, not of the closed box; LayoutBar passes a
    // height for the list in the same way.
    encoding_ =
        CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0, 10, 200, bar_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEncodingId)), instance, nullptr);
    // Entries are added in the order of TextEncodingChoices, so a list position serves directly as
    // an index into it. The list has no sorting style, which would break that.
    for (const TextEncodingChoice& choice : TextEncodingChoices())
        SendMessageW(encoding_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(choice.caption).c_str()));
    SendMessageW(encoding_, CB_SETCURSEL, 0, 0);
    image_ =
        CreateWindowExW(WS_EX_CLIENTEDGE, kImageClass, L"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, instance, this);
    // No ES_AUTOHSCROLL: long lines wrap.
    text_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                            WS_CHILD | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0, 10,
                            10, parent, nullptr, instance, nullptr);
    // Zero stands for the largest limit the control can have, not for no text.
    SendMessageW(text_, EM_SETLIMITTEXT, 0, 0);
    hex_ = CreateWindowExW(WS_EX_CLIENTEDGE, kHexClass, L"", WS_CHILD | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 0, 0, 10,
                           10, parent, nullptr, instance, this);
}

// Sets the text font on the ordinary controls and makes a new fixed-pitch font for the hex view at
// this dpi. Line height and character width are measured from the font really chosen, as the hex
// scrolling and painting count in them.
void PreviewPane::SetFonts(HFONT text, UINT dpi) {
    dpi_ = dpi;
    for (HWND control : {text_, details_, play_, stop_, encoding_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(text), TRUE);
    if (mono_) DeleteObject(mono_);
    // A negative height asks for the size of the characters themselves, without the font's
    // internal leading.
    mono_ = CreateFontW(-Scale(12, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
    HDC dc = GetDC(hex_);
    HGDIOBJ old = SelectObject(dc, mono_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(hex_, dc);
    // At least 1, because HexVisibleLines divides by the line height.
    lineHeight_ = std::max<int>(1, metrics.tmHeight);
    charWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
    // A new line height changes how many lines fit, so the position and both scroll bars are
    // worked out again.
    ScrollHexTo(top_);
}

// Gives the bar the top strip and all three views the same rectangle under it, so a change of kind
// needs no new placement. Sizes are held at zero or more: a pane lower than its bar gets views of
// height 0.
void PreviewPane::Place(int left, int top, int width, int height) {
    width_ = width;
    const int bar = Scale(28, dpi_);
    MoveWindow(bar_, left, top, std::max(0, width), bar, TRUE);
    for (HWND control : {text_, hex_, image_})
        MoveWindow(control, left, top + bar, std::max(0, width), std::max(0, height - bar), TRUE);
    LayoutBar();
    ScrollHexTo(top_);
}

// Places the bar's controls from the right edge inwards and leaves the rest to the details text.
// With a width of 400 and a scale of 1, a sound puts Stop at 334 and Play at 270, and the details
// run from 4 to 266; a text puts the encoding list at 278. The buttons show only when there is
// sound data to play.
void PreviewPane::LayoutBar() {
    const auto at = [&](int designed) { return Scale(designed, dpi_); };
    const bool sound = kind_ == PreviewKind::Sound && !wave_.empty();
    const bool text = kind_ == PreviewKind::Text;
    int right = width_ - at(2);
    if (text) {
        right -= at(120);
        MoveWindow(encoding_, right, at(2), at(120), at(200), TRUE);
    }
    if (sound) {
        right -= at(64);
        MoveWindow(stop_, right, at(2), at(60), at(24), TRUE);
        right -= at(64);
        MoveWindow(play_, right, at(2), at(60), at(24), TRUE);
    }
    MoveWindow(details_, at(4), at(2), std::max(0, right - at(8)), at(24), TRUE);
    ShowWindow(encoding_, text ? SW_SHOW : SW_HIDE);
    ShowWindow(play_, sound ? SW_SHOW : SW_HIDE);
    ShowWindow(stop_, sound ? SW_SHOW : SW_HIDE);
}

// Joins the lines with three spaces and keeps the result in detailsText_, so that Play can add a
// problem to it and take it away again.
void PreviewPane::ShowDetails(const std::vector<std::string>& lines) {
    std::string joined;
    for (const std::string& line : lines) joined += (joined.empty() ? "" : "   ") + line;
    SetWindowTextW(details_, Wide(joined).c_str());
    detailsText_ = std::move(joined);
    playProblem_.clear();
}

// Starts the current item's sound from its beginning and returns at once; false when the item has
// no sound or it could not be started. playing_ stays set after a sound has run out by itself, and
// the next Stop clears it.
bool PreviewPane::Play() {
    Stop();
    if (wave_.empty()) return false;
    // SND_ASYNC with SND_MEMORY means wave_ is read after this call returns, so it must stay
    // unchanged until Stop. SND_NODEFAULT keeps the system's default sound from playing in its
    // place.
    playing_ = waveOutGetNumDevs() > 0 &&
               PlaySoundW(reinterpret_cast<LPCWSTR>(wave_.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
    // Silence would say nothing: the details line says why no sound comes, as the Qt pane does.
    playProblem_ = playing_ ? std::string() : std::string(text::kPreviewNoAudioDevice);
    // Built from detailsText_ each time: repeated failures do not pile up messages, and a later
    // success removes the old one.
    SetWindowTextW(details_, Wide(playing_ ? detailsText_ : detailsText_ + "   " + playProblem_).c_str());
    return playing_;
}

// A null sound name ends whatever waveform the process is playing through PlaySoundW, so the call
// is made only if this pane started one.
void PreviewPane::Stop() {
    if (playing_) PlaySoundW(nullptr, nullptr, 0);
    playing_ = false;
}

// Takes an index into TextEncodingChoices, with 0 for one out of range. CB_SETCURSEL sends no
// CBN_SELCHANGE, so setting the list here does not come back through OnBarCommand. The choice
// outlasts the item: ShowItem does not reset it, and the next text is decoded with it too.
void PreviewPane::ChooseTextEncoding(std::size_t choice) {
    textChoice_ = choice < TextEncodingChoices().size() ? choice : 0;
    SendMessageW(encoding_, CB_SETCURSEL, textChoice_, 0);
    if (kind_ == PreviewKind::Text) ShowItemText();
}

// Decodes the kept bytes anew, so another encoding needs no second read of the item. The details
// line is replaced, since what it says depends on the decoding. Before the first ShowItem there is
// no names_ and nothing happens.
void PreviewPane::ShowItemText() {
    if (!names_) return;
    const PreviewText text = DecodePreviewText(textBytes_, TextEncodingChoices()[textChoice_], *names_);
    ShowDetails({TextDetails(text)});
    ShowText(Wide(text.utf8));
}

void PreviewPane::OnBarCommand(int id, int code) {
    if (id == kPlayId && code == BN_CLICKED) Play();
    if (id == kStopId && code == BN_CLICKED) Stop();
    if (id == kEncodingId && code == CBN_SELCHANGE) {
        // CB_ERR, which is -1 when nothing is selected, becomes choice 0.
        const LRESULT at = SendMessageW(encoding_, CB_GETCURSEL, 0, 0);
        ChooseTextEncoding(at < 0 ? 0 : static_cast<std::size_t>(at));
    }
}

// Receives the commands of the buttons and the encoding list, which are the bar's children. Until
// CreateWindowExW has returned, bar_ does not hold this window yet, so messages sent during
// creation take the default path.
LRESULT CALLBACK PreviewPane::BarProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PreviewPane*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->bar_ == hwnd && message == WM_COMMAND) {
        self->OnBarCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Matches the shown windows to visible_ and kind_, so it must run again after either changes;
// ShowText does that for a new item. Hiding the pane also stops its sound.
void PreviewPane::SetVisible(bool visible) {
    visible_ = visible;
    const bool picture = kind_ == PreviewKind::Image || kind_ == PreviewKind::Texture;
    ShowWindow(text_, visible && kind_ != PreviewKind::Hex && !picture ? SW_SHOW : SW_HIDE);
    ShowWindow(hex_, visible && kind_ == PreviewKind::Hex ? SW_SHOW : SW_HIDE);
    ShowWindow(image_, visible && (picture || kind_ == PreviewKind::Sound) ? SW_SHOW : SW_HIDE);
    ShowWindow(bar_, visible ? SW_SHOW : SW_HIDE);
    if (!visible) Stop();
    LayoutBar();
}

// Fills the text view and then refreshes what is visible. ShowItem calls it with an empty string
// for kinds without text, which clears the last item's text and brings up the view for the new
// kind.
void PreviewPane::ShowText(const std::wstring& text) {
    SetWindowTextW(text_, WithCarriageReturns(text).c_str());
    SetVisible(visible_);
}

// Switches the pane to another item. Everything from the last item is cleared before
// DescribePreview runs, because that call can reach Read, whose picture would be lost if the
// clearing came later. kind_ is set before ShowText, which picks the visible windows by it.
void PreviewPane::ShowItem(const AppState& app, std::int32_t itemIndex) {
    rows_.reset();
    top_ = 0;
    picture_.clear();
    pictureWidth_ = pictureHeight_ = 0;
    // Before wave_ is cleared, as the sound may still be playing from that memory.
    Stop();
    wave_.clear();
    textBytes_.clear();
    // A pointer, not a copy: a later change of text encoding decodes with it, so the AppState must
    // outlive its use here.
    names_ = &app.encoding;
    PreviewShown shown = DescribePreview(app, itemIndex, *this);
    kind_ = shown.kind;
    ShowDetails(shown.details);
    switch (kind_) {
        case PreviewKind::None:
            ShowText(Wide(shown.message));
            return;
        case PreviewKind::Text:
            textBytes_ = std::move(shown.text);
            ShowItemText();
            return;
        case PreviewKind::Hex:
            rows_ = std::move(shown.hex);
            ShowText(L"");
            // Set before ScrollHexTo, which ends by applying left_ to the horizontal bar.
            left_ = 0;
            ScrollHexTo(0);
            InvalidateRect(hex_, nullptr, TRUE);
            return;
        case PreviewKind::Image:  // Read() set the picture
            break;
        case PreviewKind::Texture:
            SetPicture(shown.texture->width, shown.texture->height, shown.texture->rgba.data());
            break;
        case PreviewKind::Sound:
            // Kept ready for the Play button; nothing sounds until then.
            wave_ = PcmWave(*shown.sound);
            break;
    }
    ShowText(L"");
    InvalidateRect(image_, nullptr, TRUE);
}

// Decodes the first frame of an image file into picture_. False for empty or oversized input, a
// format the system's codecs can't read, a zero size or too many pixels; picture_ is then left as
// it was. COM must be initialised on the calling thread, or the factory can't be made and the
// answer is false too.
bool PreviewPane::Read(std::string_view, std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(kPreviewDecodeBytes)) return false;
    Released<IWICImagingFactory> factory;
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    // Each step needs the one before, and || stops at the first failure. The stream reads the
    // caller's bytes in place, which works as all decoding ends within this call. The pixel count
    // is checked before the buffer is allocated, in 64 bits: 65536 x 65536 would wrap to 0 in 32
    // and pass.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) ||
        FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) || FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
        static_cast<std::uint64_t>(width) * height > kPreviewMaxPixels ||
        FAILED(factory->CreateFormatConverter(&converter)) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    // A null rectangle means the whole frame; width * 4 is the length of a row in bytes, with no
    // padding between rows.
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(rgba.size()), rgba.data()))) return false;
    SetPicture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), rgba.data());
    return true;
}

// Takes rows from the top, four bytes a pixel as red, green, blue and alpha, the colours not yet
// multiplied by alpha. It blends them once over a checkerboard, so painting needs no transparency
// and the alpha is not kept.
void PreviewPane::SetPicture(std::int32_t width, std::int32_t height, const std::uint8_t* rgba) {
    pictureWidth_ = width;
    pictureHeight_ = height;
    picture_.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
            // Squares alternate in both directions: pixel (8, 0) lies on grey, (0, 0) and (8, 8)
            // on white.
            const unsigned back = ((x / kCheckerCell + y / kCheckerCell) % 2) ? 0xCC : 0xFF;
            // Weighted mean of colour and background, with 127 added to round to nearest. Colour
            // 255 at alpha 128 over 0xCC gives (32640 + 25908 + 127) / 255 = 230; alpha 255 gives
            // the colour itself and alpha 0 the background.
            const auto over = [&](unsigned c) { return (c * p[3] + back * (255u - p[3]) + 127u) / 255u; };
            // A 32-bit DIB pixel has blue in its lowest byte, so red and blue change places from
            // the input.
            picture_[static_cast<std::size_t>(y) * width + x] = over(p[2]) | over(p[1]) << 8 | over(p[0]) << 16;
        }
}

// BeginPaint and EndPaint run without a picture too: they mark the area as painted, and WM_PAINT
// would otherwise keep coming.
void PreviewPane::PaintImage() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(image_, &paint);
    if (!picture_.empty()) {
        RECT client{};
        GetClientRect(image_, &client);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = pictureWidth_;
        info.bmiHeader.biHeight = -pictureHeight_;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // Centred at its own size, scaled down to fit.
        const double scale = std::min({1.0, static_cast<double>(client.right) / pictureWidth_,
                                       static_cast<double>(client.bottom) / pictureHeight_});
        // An 800x600 picture in a 400x400 view has scale 0.5 and is drawn 400x300, 50 pixels from
        // the top. The minimum of 1 keeps a very flat picture visible: 1000x1 at scale 0.1 would
        // otherwise have height 0.
        const int w = std::max(1, static_cast<int>(pictureWidth_ * scale));
        const int h = std::max(1, static_cast<int>(pictureHeight_ * scale));
        SetStretchBltMode(dc, HALFTONE);
        StretchDIBits(dc, (client.right - w) / 2, (client.bottom - h) / 2, w, h, 0, 0, pictureWidth_, pictureHeight_,
                      picture_.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
    EndPaint(image_, &paint);
}

LRESULT CALLBACK PreviewPane::ImageProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PreviewPane*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->image_ == hwnd) {
        if (message == WM_PAINT) {
            self->PaintImage();
            return 0;
        }
        // Scale and centre depend on the whole view, so all of it is redrawn, not just the part a
        // resize uncovered.
        if (message == WM_SIZE) InvalidateRect(hwnd, nullptr, TRUE);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Lines that fit whole, at least 1 so that a page always moves: a height of 250 with lines of 15
// gives 16.
int PreviewPane::HexVisibleLines() const {
    RECT client{};
    GetClientRect(hex_, &client);
    return std::max(1, static_cast<int>(client.bottom / lineHeight_));
}

// Makes `line` the top line, as near as the range allows, and refreshes both bars and the view.
// Callers pass unchecked targets such as top_ - page or the line count. The last top line leaves a
// full page: with 100 lines and a page of 16 it is 84, and with fewer lines than a page it is 0.
void PreviewPane::ScrollHexTo(std::int64_t line) {
    const std::int64_t count = rows_ ? rows_->LineCount() : 0;
    const std::int64_t page = HexVisibleLines();
    top_ = std::clamp<std::int64_t>(line, 0, std::max<std::int64_t>(0, count - page));
    // The scroll bar's range is an int: a file of up to 32 GiB in lines of 16 bytes.
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    // SIF_DISABLENOSCROLL greys the bar when everything fits instead of removing it, so the view's
    // width stays the same.
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(count - 1, 0), 0x7FFFFFFF));
    info.nPage = static_cast<UINT>(page);
    info.nPos = static_cast<int>(top_);
    SetScrollInfo(hex_, SB_VERT, &info, TRUE);
    ScrollHexLeftTo(left_);
}

void PreviewPane::ScrollHexLeftTo(int left) {
    // A line's whole width, its text column included, reached by the horizontal bar where the pane is narrower.
    RECT client{};
    GetClientRect(hex_, &client);
    const int width = rows_ && rows_->LineCount() > 0 ? 8 + charWidth_ * static_cast<int>(rows_->Line(0).size()) : 0;
    left_ = std::clamp(left, 0, std::max(0, width - static_cast<int>(client.right)));
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range is inclusive and the bar stops at nMax - nPage + 1, which is 553 - 400 + 1 = 154
    // in that example, the same limit as left_ has.
    info.nMax = std::max(0, width - 1);
    info.nPage = static_cast<UINT>(std::max(0L, client.right));
    info.nPos = left_;
    SetScrollInfo(hex_, SB_HORZ, &info, TRUE);
    InvalidateRect(hex_, nullptr, TRUE);
}

// Asks rows_ for just the lines in view, so the cost does not grow with the file.
void PreviewPane::PaintHex() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hex_, &paint);
    if (rows_) {
        HGDIOBJ old = SelectObject(dc, mono_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        // One more than fit whole, for the line cut off at the bottom edge.
        const int lines = HexVisibleLines() + 1;
        for (int i = 0; i < lines; ++i) {
            const std::string line = rows_->Line(top_ + i);
            // An empty line marks the end of the data.
            if (line.empty()) break;
            const std::wstring wide(line.begin(), line.end());
            TextOutW(dc, 4 - left_, i * lineHeight_, wide.c_str(), static_cast<int>(wide.size()));
        }
        // mono_ must not stay selected in a device context, or SetFonts could not delete it
        // properly.
        SelectObject(dc, old);
    }
    EndPaint(hex_, &paint);
}

LRESULT CALLBACK PreviewPane::HexProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<PreviewPane*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->hex_ == hwnd) return self->HexHandle(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Scroll bar, wheel and keys all end in ScrollHexTo or ScrollHexLeftTo, which do the clamping.
// Keys not handled here go on to the default procedure.
LRESULT PreviewPane::HexHandle(UINT message, WPARAM wParam, LPARAM lParam) {
    const std::int64_t page = HexVisibleLines();
    switch (message) {
        case WM_PAINT:
            PaintHex();
            return 0;
        case WM_SIZE:
            // A taller view may fit more lines than remain below top_, so the position is clamped
            // again.
            ScrollHexTo(top_);
            return 0;
        case WM_HSCROLL: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_ALL;
            GetScrollInfo(hex_, SB_HORZ, &info);
            const int pageWidth = static_cast<int>(info.nPage);
            switch (LOWORD(wParam)) {
                case SB_LINELEFT:
                    ScrollHexLeftTo(left_ - charWidth_);
                    break;
                case SB_LINERIGHT:
                    ScrollHexLeftTo(left_ + charWidth_);
                    break;
                case SB_PAGELEFT:
                    ScrollHexLeftTo(left_ - pageWidth);
                    break;
                case SB_PAGERIGHT:
                    ScrollHexLeftTo(left_ + pageWidth);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The position is taken from the scroll info because the message itself
                    // carries just 16 bits of it.
                    ScrollHexLeftTo(info.nTrackPos);
                    break;
                default:
                    break;
            }
            return 0;
        }
        case WM_LBUTTONDOWN:
            // A window of an own class does not take the focus on a click by itself, and without
            // it the keys below would not arrive.
            SetFocus(hex_);
            return 0;
        case WM_GETDLGCODE:
            // Tells dialog-style keyboard handling to leave the arrow keys to this view.
            return DLGC_WANTARROWS;
        case WM_VSCROLL: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(hex_, SB_VERT, &info);
            switch (LOWORD(wParam)) {
                case SB_LINEUP:
                    ScrollHexTo(top_ - 1);
                    break;
                case SB_LINEDOWN:
                    ScrollHexTo(top_ + 1);
                    break;
                case SB_PAGEUP:
                    ScrollHexTo(top_ - page);
                    break;
                case SB_PAGEDOWN:
                    ScrollHexTo(top_ + page);
                    break;
                case SB_TOP:
                    ScrollHexTo(0);
                    break;
                case SB_BOTTOM:
                    // One page or more past the last top line; the clamping turns it into the last
                    // full page.
                    ScrollHexTo(rows_ ? rows_->LineCount() : 0);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    ScrollHexTo(info.nTrackPos);
                    break;
                default:
                    break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Three lines a notch, and a positive delta goes up: 240 is two notches, so top_ falls
            // by 6.
            ScrollHexTo(top_ - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3);
            return 0;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_UP:
                    ScrollHexTo(top_ - 1);
                    return 0;
                case VK_DOWN:
                    ScrollHexTo(top_ + 1);
                    return 0;
                case VK_PRIOR:
                    ScrollHexTo(top_ - page);
                    return 0;
                case VK_NEXT:
                    ScrollHexTo(top_ + page);
                    return 0;
                case VK_HOME:
                    ScrollHexTo(0);
                    return 0;
                case VK_END:
                    ScrollHexTo(rows_ ? rows_->LineCount() : 0);
                    return 0;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return DefWindowProcW(hex_, message, wParam, lParam);
}

// Describes what the pane holds as lines of text, mostly read back from the controls and scroll
// bars so that it tells what is really on show.
std::string PreviewPane::Report() const {
    // Indexed by the value of kind_, so the names must keep the order of PreviewKind.
    static constexpr const char* kNames[] = {"none", "text", "image", "texture", "sound", "hex"};
    std::string out = std::string("preview ") + kNames[static_cast<int>(kind_)] + "\n";
    const int length = GetWindowTextLengthW(details_);
    // One more than the length for the terminating null that GetWindowTextW writes, cut off again
    // below.
    std::wstring details(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(details_, details.data(), length + 1);
    details.resize(static_cast<std::size_t>(length));
    if (!details.empty()) out += "preview details " + Utf8(details) + "\n";
    if (!picture_.empty()) {
        out += "preview picture " + std::to_string(pictureWidth_) + "x" + std::to_string(pictureHeight_) + "\n";
    } else if (!wave_.empty()) {
        out += "preview sound of " + std::to_string(wave_.size()) + " bytes\n";
    } else if (kind_ == PreviewKind::Hex && rows_) {
        out += "preview hex lines " + std::to_string(rows_->LineCount()) + "\n";
        out += "preview hex first " + rows_->Line(0) + "\n";
        out += "preview hex last " + rows_->Line(rows_->LineCount() - 1) + "\n";
        // A line wider than the view is reached whole by the horizontal bar.
        RECT client{};
        GetClientRect(hex_, &client);
        SCROLLINFO bar{};
        bar.cbSize = sizeof bar;
        bar.fMask = SIF_RANGE | SIF_PAGE;
        const int width = 8 + charWidth_ * static_cast<int>(rows_->Line(0).size());
        // Reachable when the line fits the view, or when the bar's range covers its width and the
        // page is smaller than the range, so that the bar can move.
        const bool reached = width <= client.right || (GetScrollInfo(hex_, SB_HORZ, &bar) && bar.nMax + 1 >= width &&
                                                       static_cast<int>(bar.nPage) < bar.nMax + 1);
        out += std::string("preview hex text column ") + (reached ? "reachable" : "cut") + "\n";
    } else if (kind_ == PreviewKind::Text) {
        const int textLength = GetWindowTextLengthW(text_);
        std::wstring text(static_cast<std::size_t>(textLength) + 1, L'\0');
        GetWindowTextW(text_, text.data(), textLength + 1);
        text.resize(static_cast<std::size_t>(textLength));
        out += "preview text " + Utf8(text.substr(0, 80)) + "\n";
    }
    return out;
}

}  // namespace qm::win32
