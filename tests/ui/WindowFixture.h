// The main window as the Qt tests drive it: a new app state, the recording fake as its modal services
// and the window shown offscreen.
#pragma once

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "support/FakeServices.h"
#include "ui/MainWindow.h"

namespace qm::testing {

/// A local path as the core takes it.
inline std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

/// Once a modal T comes up (a message box, a file dialog), hands it to `handle`, which must close it.
template <class T, class F>
void WhenModal(F handle) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        handle(w);
    });
    timer->start();
}

class WindowFixture {
protected:
    std::unique_ptr<AppState> app;
    std::unique_ptr<FakeServices> fake;
    std::unique_ptr<MainWindow> window;

    /// Replaces the window (the old one goes first) by a new one over a new app state and fake, and shows
    /// it. `configure` runs before the window comes up (other services, a status observer, a clock).
    /// False when the window does not show.
    [[nodiscard]] bool NewWindow(const std::function<void()>& configure = {}) {
        window.reset();
        app = std::make_unique<AppState>();
        fake = std::make_unique<FakeServices>();
        window = std::make_unique<MainWindow>(*app, NameEncoding());
        window->SetServices(fake.get(), fake.get(), fake.get());
        if (configure) configure();
        window->OnMainWindowCreated(std::nullopt);
        return QTest::qWaitForWindowExposed(window.get());
    }
    void CloseWindow() {
        window.reset();
        fake.reset();
        app.reset();
    }
    /// Opens `archive` and lists ROOT's files; the fake's log is emptied.
    void OpenOnRoot(const QString& archive) {
        window->OpenArchive(Local(archive));
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        fake->log.clear();
    }
};

}  // namespace qm::testing
