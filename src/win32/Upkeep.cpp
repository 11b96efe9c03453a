/*
 * Asks where a new archive goes and runs a long job on a worker thread while the calling thread
 * keeps pumping messages. One SharedProgress on the caller's stack joins the two threads: the job
 * receives it as its sink, the message loop reads it for the bar, and the progress window reaches
 * it to ask for a stop. Cancelling does not end the wait; the loop runs until the job itself
 * returns, so what the threads share by reference outlives its use.
 */
#include "Upkeep.h"

#include <atomic>
#include <thread>

namespace qm::win32 {

namespace {

constexpr wchar_t kProgressClass[] = L"QuillmarshUpkeepProgress";
// The same value as IDOK, so an Enter that IsDialogMessageW turns into IDOK cancels too.
constexpr int kCancelId = 1;

// Cancel, Esc and closing the progress window all ask the work to stop.
LRESULT CALLBACK ProgressProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for the messages sent during CreateWindowExW, before RunWithProgress stores the
    // pointer; hence the test below.
    auto* progress = reinterpret_cast<SharedProgress*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if ((message == WM_COMMAND && LOWORD(wParam) == kCancelId) || message == WM_CLOSE) {
        if (progress) progress->Cancel();
        // WM_CLOSE must not reach DefWindowProcW, which would destroy the window while
        // RunWithProgress still uses it.
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::string FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Utf8(path.substr(0, slash));
}

}  // namespace

std::optional<std::string> Upkeep::AskOutput(const char* title) {
    if (!answerOutput_.empty()) return answerOutput_;
    const std::wstring wideTitle = Wide(title);
    const std::wstring folder = Wide(saveFolder_);
    // The inner zeros part the label from the pattern; the literal's own terminator adds the
    // second zero that ends the list.
    static const wchar_t kFilter[] = L"Vorn Rez File (*.rez)\0*.rez\0";
    std::wstring file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = wideTitle.c_str();
    dialog.lpstrDefExt = L"rez";
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // Cancel and a failed dialog both come back as nullopt, with saveFolder_ unchanged.
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;
    // Cuts the buffer at the terminator; otherwise the path would carry thousands of trailing
    // zeros.
    file.resize(wcslen(file.c_str()));
    saveFolder_ = FolderOf(file);
    return Utf8(file);
}

void Upkeep::RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) {
    // A window class can be registered only once under its name, so the static's initializer does
    // it on the first call alone.
    static const bool registered = [this] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = ProgressProcedure;
        c.hInstance = instance_;
        c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        c.lpszClassName = kProgressClass;
        return RegisterClassExW(&c) != 0;
    }();
    (void)registered;
    SharedProgress progress;
    std::atomic<bool> finished{false};

    const UINT dpi = owner_ ? GetDpiForWindow(owner_) : 96;
    const auto at = [dpi](int designed) { return Scale(designed, dpi); };
    RECT owner{};
    GetWindowRect(owner_, &owner);
    const int width = at(340), height = at(130);
    // Centred over the owner: with edges at 100 and 1100 and a width of 340, the left edge is (100
    // + 1100 - 340) / 2 = 430.
    HWND window =
        CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Wide(label).c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU,
                        (owner.left + owner.right - width) / 2, (owner.top + owner.bottom - height) / 2, width, height,
                        owner_, nullptr, instance_, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&progress));
    HFONT font = MessageFont(dpi);
    HWND text = CreateWindowExW(0, L"STATIC", Wide(label).c_str(), WS_CHILD | WS_VISIBLE, at(12), at(10), at(300),
                                at(18), window, nullptr, instance_, nullptr);
    HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, at(12), at(34), at(300), at(18), window,
                               nullptr, instance_, nullptr);
    HWND cancel =
        CreateWindowExW(0, L"BUTTON", Wide(upkeep_text::kCancel).c_str(),
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, at(232), at(62), at(80), at(24), window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCancelId)), instance_, nullptr);
    for (HWND control : {text, cancel}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    EnableWindow(owner_, FALSE);
    ShowWindow(window, SW_SHOWNORMAL);
    SetFocus(cancel);

    std::thread worker([&] {
        work(progress);
        finished = true;
    });
    while (!finished) {
        // The worker posts no message when it advances or ends, so the 30 ms timeout is what gets
        // the bar and the finished flag looked at in a quiet queue.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {  // for the loop that ends the program
                progress.Cancel();
                // PeekMessageW has already removed the quit message, so it is posted again. The
                // break leaves only the inner loop; the outer one still waits for the work.
                PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            // Taken before IsDialogMessageW, which would turn Esc into IDCANCEL, an id that
            // ProgressProcedure does not handle.
            if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
                progress.Cancel();
                continue;
            }
            if (!IsDialogMessageW(window, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(progress.Permille()), 0);
    }
    worker.join();
    // Enabled before the progress window goes; with the owner still disabled, Windows would
    // activate some other window.
    EnableWindow(owner_, TRUE);
    DestroyWindow(window);
    // Deleted only after the controls that draw with it are destroyed.
    if (font) DeleteObject(font);
    SetForegroundWindow(owner_);
}

}  // namespace qm::win32
