// quillmarsh.exe: the Windows desktop program. quillmarsh [--transform PATH] [--encoding NAME] [ARCHIVE]
#include <cstdlib>
#include <new>

#include "MainWindow.h"
#include "archive/Texts.h"
#include "archive/Transform.h"
#include "platform/Platform.h"

namespace {

int Refuse(const std::string& why) {
    MessageBoxW(nullptr, qm::win32::Wide("quillmarsh: " + why).c_str(), qm::win32::Wide(qm::text::kError).c_str(),
                MB_ICONERROR);
    return 2;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) try {
    const std::vector<std::string> args = qm::platform::Utf8Arguments(0, nullptr);
    std::string transformPath;
    std::string encodingName;
    std::vector<std::string> arguments;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--transform" || a == "--encoding") && i + 1 >= args.size()) return Refuse(a + " needs a value");
        if (a == "--transform")
            transformPath = args[++i];
        else if (a.rfind("--transform=", 0) == 0)
            transformPath = a.substr(12);
        else if (a == "--encoding")
            encodingName = args[++i];
        else if (a.rfind("--encoding=", 0) == 0)
            encodingName = a.substr(11);
        else
            arguments.push_back(a);
    }
    const std::optional<qm::NameEncoding> encoding = qm::NameEncoding::Named(encodingName);
    if (!encoding) return Refuse("unknown encoding " + encodingName);

    (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    const qm::TransformChoice transform = qm::ChooseTransform(transformPath, qm::ExecutableDir());
    qm::AppState app;
    if (transform.transform) app.reader.SetTransform(transform.transform);
    qm::win32::MainWindow window(app, *encoding, transform.error);
    if (!window.Create(instance)) return 1;
    if (const wchar_t* report = _wgetenv(L"QM_SMOKE_REPORT")) window.ReportAndCloseWhenShown(report);
    std::optional<std::string> first;
    if (!arguments.empty()) first = arguments.front();
    window.OnMainWindowCreated(first);
    qm::win32::RunMessageLoop(window);
    CoUninitialize();
    return 0;
} catch (const std::bad_alloc&) {
    MessageBoxW(nullptr, L"Out of memory", L"Error", MB_ICONERROR);
    return 1;
}
