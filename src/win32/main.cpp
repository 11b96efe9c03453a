// quillmarsh.exe: the Windows desktop program. quillmarsh [--transform PATH] [--encoding NAME] [ARCHIVE]
#include <cstdlib>
#include <new>

#include "MainWindow.h"
#include "archive/Transform.h"
#include "base/Texts.h"
#include "desktop/Arguments.h"
#include "platform/Platform.h"

namespace {

// Standard output or error as the parent gave it (a pipe or a file), else the console of the parent when
// it was started from one; nullptr when there is neither.
HANDLE Stream(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    // A program without a console may get a null or stale handle here; GetFileType weeds out those
    // that lead nowhere.
    if (handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN) return handle;
    // The static makes the attempt once per process. A second AttachConsole would fail because the
    // process is already attached, and its result would wrongly read as no console.
    static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (!attached) return nullptr;
    // GetConsoleMode in Print needs read access to the handle, and WriteConsoleW needs write
    // access.
    handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Returns false when there is no stream or the write fails, which is the callers' cue to show a
// message box instead.
bool Print(DWORD which, const std::string& utf8) {
    HANDLE handle = Stream(which);
    if (!handle) return false;
    DWORD mode = 0;
    DWORD written = 0;
    // The mode itself is not used: the call succeeds only on a console, which takes UTF-16. A pipe
    // or file gets the UTF-8 bytes unchanged, so an é is one unit on the console and two bytes in
    // a file.
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = qm::win32::Wide(utf8);
        return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
    }
    return WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) != 0;
}

// --help and --version: in a box when the program has neither a stream nor a console (started from the
// shell's window).
int Answer(const std::string& text) {
    if (!Print(STD_OUTPUT_HANDLE, text))
        MessageBoxW(nullptr, qm::win32::Wide(text).c_str(), qm::win32::Wide(qm::text::kCaption).c_str(),
                    MB_ICONINFORMATION);
    return 0;
}

// The line break is added for the stream only. Exit code 2 marks refused arguments, apart from the
// 1 returned when the window cannot be created or memory runs out.
int Refuse(const std::string& why) {
    if (!Print(STD_ERROR_HANDLE, why + "\n"))
        MessageBoxW(nullptr, qm::win32::Wide(why).c_str(), qm::win32::Wide(qm::text::kError).c_str(), MB_ICONERROR);
    return 2;
}

}  // namespace

// The try covers the whole body, so running out of memory anywhere in it on this thread ends in
// the box below. By then the window and the state are already destroyed, and the handler uses only
// literals.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) try {
    std::vector<std::string> args = qm::platform::Utf8Arguments(0, nullptr);
    // The first entry is the program's own name, which the parser must not take for the archive.
    if (!args.empty()) args.erase(args.begin());
    const qm::ProgramArguments parsed = qm::ParseProgramArguments(args);
    switch (parsed.action) {
        case qm::ProgramAction::Help:
            return Answer(qm::ProgramUsage());
        case qm::ProgramAction::Version:
            return Answer(qm::ProgramVersion());
        case qm::ProgramAction::Refuse:
            return Refuse(parsed.error);
        case qm::ProgramAction::Run:
            break;
    }

    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)OleInitialize(nullptr);  // drag-out's DoDragDrop
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    const qm::TransformChoice transform = qm::ChooseTransform(parsed.transformPath, qm::ExecutableDir());
    qm::AppState app;
    // The transform is set before any archive is opened, so the one named on the command line is
    // read with it too.
    if (transform.transform) app.reader.SetTransform(transform.transform);
    // The state is declared before the window and so outlives it. A transform error does not stop
    // the start; it is handed to the window.
    qm::win32::MainWindow window(app, *parsed.encoding, transform.error);
    if (!window.Create(instance)) return 1;
    // These settings from the environment are applied before OnMainWindowCreated receives the
    // archive argument, so they are in place for whatever that call starts.
    if (const wchar_t* report = _wgetenv(L"QM_SMOKE_REPORT")) window.ReportAndCloseWhenShown(report);
    if (const wchar_t* trace = _wgetenv(L"QM_SMOKE_TRACE")) window.TraceTo(trace);
    if (const wchar_t* folder = _wgetenv(L"QM_SMOKE_FOLDER")) window.AnswerFolder(qm::win32::Utf8(folder));
    // Takes effect only when both variables are set.
    if (const wchar_t* file = _wgetenv(L"QM_SMOKE_EDIT_FILE"))
        if (const wchar_t* snapshots = _wgetenv(L"QM_SMOKE_EDIT_SNAPSHOTS"))
            window.EditAfterReport(qm::win32::Utf8(file), snapshots);
    // Text that is not a number converts to 0.
    if (const wchar_t* n = _wgetenv(L"QM_SMOKE_CANCEL_AT_FILE")) window.CancelAtFile(_wcstoi64(n, nullptr, 10));
    window.OnMainWindowCreated(parsed.archive);
    qm::win32::RunMessageLoop(window);
    OleUninitialize();
    CoUninitialize();
    return 0;
} catch (const std::bad_alloc&) {
    MessageBoxW(nullptr, L"Out of memory", L"Error", MB_ICONERROR);
    return 1;
}
