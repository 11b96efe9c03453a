// quillmarsh: the desktop program. quillmarsh [--transform PATH] [--encoding NAME] [ARCHIVE]
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive/NameEncoding.h"
#include "archive/Transform.h"
#include "base/Texts.h"
#include "desktop/Arguments.h"
#include "operations/App.h"
#include "platform/Platform.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

namespace {

constexpr const char* kToolkitNote = "Qt's own options (-platform, -style, ...) are taken too.";

std::vector<std::string> ArgumentsOf(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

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

// A picture of the style read when it is first drawn. The style's pictures are image files, and the first
// file read makes every image format plugin (nine, with libtiff, libjpeg and libwebp) to ask whether it
// reads the file: milliseconds and megabytes at the start for a button that is seldom shown.
class DeferredIconEngine final : public QIconEngine {
public:
    DeferredIconEngine(const QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    QIcon& Icon() {
        if (!made_) {
            icon_ = style_->standardIcon(which_);
            made_ = true;
        }
        return icon_;
    }
    const QStyle* style_;
    QStyle::StandardPixmap which_;
    QIcon icon_;
    bool made_ = false;
};

// The style chosen (Qt's default, -style or the environment's) with the pictures of the buttons that the
// window makes but shows only now and then read when drawn: the menu bar's extension button (the window
// narrower than its menus) and the filter's clear button (while there is text).
class DeferredIconStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override {
        switch (which) {
            case SP_ToolBarHorizontalExtensionButton:
            case SP_ToolBarVerticalExtensionButton:
            case SP_LineEditClearButton:
                return QIcon(new DeferredIconEngine(baseStyle(), which));
            default:
                return QProxyStyle::standardIcon(which, option, widget);
        }
    }
};

}  // namespace

int main(int argc, char** argv) try {
    // Before anything is opened: a closed standard descriptor would be taken by the archive.
    if (!qm::platform::PrepareStandardStreams()) return 1;
    // --help, --version and a wrong argument are answered before Qt starts, so they need no display.
    const qm::ProgramArguments early = qm::ParseProgramArguments(ArgumentsOf(argc, argv), true);
    switch (early.action) {
        case qm::ProgramAction::Help:
            std::fputs(qm::ProgramUsage(kToolkitNote).c_str(), stdout);
            return 0;
        case qm::ProgramAction::Version:
            std::fputs(qm::ProgramVersion().c_str(), stdout);
            return 0;
        case qm::ProgramAction::Refuse:
            std::fprintf(stderr, "%s\n", early.error.c_str());
            return 2;
        case qm::ProgramAction::Run:
            break;
    }
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    if (QStyle* chosen = QStyleFactory::create(QApplication::style()->name()))
        QApplication::setStyle(new DeferredIconStyle(chosen));
    const qm::ProgramArguments parsed = qm::ParseProgramArguments(ArgumentsOf(argc, argv), true);
    if (parsed.action != qm::ProgramAction::Run) {
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return 2;
    }

    const qm::TransformChoice transform = qm::ChooseTransform(parsed.transformPath, qm::ExecutableDir());
    qm::AppState app;
    if (transform.transform) app.reader.SetTransform(transform.transform);

    qm::SetSettingsFile(qm::DefaultSettingsFile());
    int status = 0;
    {
        qm::MainWindow window(app, *parsed.encoding, transform.error);
        std::optional<std::string> first = parsed.archive;
        if (!transform.error.empty()) first.reset();
        CloseOnTerminate(window);
        if (parsed.reportPainted) window.ReportTreePainted();
        window.CleanEditingFolder();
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
