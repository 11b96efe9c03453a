// The main window as the Qt tests drive it: a new app state, the recording fake as its modal services
// and the window shown offscreen.
#pragma once

#include <QFile>
#include <QString>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "support/FakeServices.h"
#include "ui/MainWindow.h"

namespace qm::testing {

/// A local path as the core takes it.
inline std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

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
