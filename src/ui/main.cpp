// quillmarsh: the desktop program. quillmarsh [--transform PATH] [--encoding NAME] [ARCHIVE]
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive/NameEncoding.h"
#include "archive/Texts.h"
#include "archive/Transform.h"
#include "operations/App.h"
#include "platform/Platform.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillmarsh [OPTIONS] [ARCHIVE]\n"
    "Browse and extract .rez resource archives.\n"
    "\n"
    "Options:\n"
    "  -h,--help          Print this help message and exit\n"
    "  --version          Print the version and exit\n"
    "  --transform PATH   Record transform library (DecodeData/EncodeData)\n"
    "  --encoding NAME    8-bit encoding of the archive's names (e.g. CP932)\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken too.\n";

/// --help or --version among the arguments (not as an option's value): answered before Qt starts, so
/// that they work without a display. -1 when neither is there.
int AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--transform") == 0 || std::strcmp(a, "--encoding") == 0) {
            ++i;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            std::printf("quillmarsh %s\n", QM_VERSION);
            return 0;
        }
    }
    return -1;
}

int g_termPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_termPipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the program at any moment, a box shown or not: the window closes the ordinary way,
// so the archive is closed before the program ends.
void CloseOnTerminate(qm::MainWindow& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_termPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, notifier] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_termPipe[1], &byte, 1);
        notifier->setEnabled(false);
        window.Terminate();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) try {
    // Before anything is opened: a closed standard descriptor would be taken by the archive.
    if (!qm::platform::PrepareStandardStreams()) return 1;
    if (const int status = AnswerInfoOption(argc, argv); status >= 0) return status;
    QApplication application(argc, argv);  // takes Qt's own options out of argv

    std::string transformPath;
    std::string encodingName;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if ((std::strcmp(a, "--transform") == 0 || std::strcmp(a, "--encoding") == 0) && i + 1 >= argc) {
            std::fprintf(stderr, "quillmarsh: %s needs a value\n", a);
            return 2;
        }
        if (std::strcmp(a, "--transform") == 0)
            transformPath = argv[++i];
        else if (std::strncmp(a, "--transform=", 12) == 0)
            transformPath = a + 12;
        else if (std::strcmp(a, "--encoding") == 0)
            encodingName = argv[++i];
        else if (std::strncmp(a, "--encoding=", 11) == 0)
            encodingName = a + 11;
        else
            arguments.emplace_back(a);
    }
    const std::optional<qm::NameEncoding> encoding = qm::NameEncoding::Named(encodingName);
    if (!encoding) {
        std::fprintf(stderr, "quillmarsh: unknown encoding %s\n", encodingName.c_str());
        return 2;
    }

    const qm::TransformChoice transform = qm::ChooseTransform(transformPath, qm::ExecutableDir());
    qm::AppState app;
    if (transform.transform) app.reader.SetTransform(transform.transform);

    qm::SetSettingsFile(qm::DefaultSettingsFile());
    int status = 0;
    {
        qm::MainWindow window(app, *encoding, transform.error);
        std::optional<std::string> first;
        if (!arguments.empty()) first = arguments.front();
        if (!transform.error.empty()) first.reset();
        CloseOnTerminate(window);
        window.OnMainWindowCreated(first);
        if (!transform.error.empty()) {
            auto s = window.Bundle();
            s.messages.ShowMessage(transform.error, qm::text::kError, qm::MB_ICONERROR);
        }
        if (!window.Terminating()) status = QApplication::exec();
    }
    (void)status;
    return 0;
} catch (const std::bad_alloc&) {
    qm::platform::ShowOutOfMemory();
    return 1;
}
