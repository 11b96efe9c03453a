// What the desktop program remembers between runs, offscreen, in a settings file of the test's own.
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"
#include "ui/PreviewPane.h"
#include "ui/Settings.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
using qm::testing::Local;
using qm::testing::WhenModal;

class RememberTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString settingsFile;

    QString Archive(const QString& name) {
        const QString path = dir.filePath(name);
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("a"));
        return b.Write(Local(path)) ? path : QString();
    }
    QMenu* FileMenu() { return window->Menus()[0]; }
    QStringList RecentCaptions() {
        emit FileMenu()->aboutToShow();
        QStringList out;
        for (QAction* a : window->RecentActions()) out << (a->isEnabled() ? "" : "(disabled) ") + a->text();
        return out;
    }

private slots:
    void initTestCase() {
        // Never the user's own settings: Qt's test locations, and a file of this test's own.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
        settingsFile = dir.filePath("settings/quillmarsh.conf");
        qm::SetSettingsFile(settingsFile);
    }

    void init() { QFile::remove(settingsFile); }

    void cleanup() { CloseWindow(); }

    // Set, close the window, and a new window reads it all back; Qt's dialogs start in the folders.
    void settingsRoundTrip() {
        QVERIFY(NewWindow());
        QCOMPARE(window->Splitter()->x(), 200);  // nothing remembered yet: as designed
        QCOMPARE(window->List().ViewMode(), qm::ListMode::List);
        const QString openFolder = dir.filePath("archives"), saveFolder = dir.filePath("out");
        QVERIFY(QDir().mkpath(openFolder));
        QVERIFY(QDir().mkpath(saveFolder));
        window->resize(640, 380);
        window->move(80, 90);
        window->OnSplitterMoved(0, 150);
        window->Run(Command::ViewTable);
        window->PreviewAction()->trigger();
        window->List().Split()->setSizes({100, 200});
        const QList<int> listSplit = window->List().Split()->sizes();
        window->QtDialogService().SetFolders(openFolder, saveFolder);
        const QRect geometry = window->geometry();
        window.reset();
        QVERIFY(QFileInfo(settingsFile).isFile());

        QVERIFY(NewWindow());
        QCOMPARE(window->geometry(), geometry);
        QCOMPARE(window->Splitter()->x(), 150);
        QCOMPARE(window->Tree().View()->width(), 150);
        QCOMPARE(window->List().Area()->x(), 154);
        QCOMPARE(window->List().ViewMode(), qm::ListMode::Report);
        QCOMPARE(window->List().Widget()->currentWidget(), static_cast<QWidget*>(window->List().ReportView()));
        QVERIFY(window->PreviewAction()->isChecked());
        QVERIFY(window->Preview()->isVisible());
        // The preview pane's height, give or take the splitter handle.
        const QList<int> restored = window->List().Split()->sizes();
        QCOMPARE(restored.size(), 2);
        QVERIFY2(std::abs(restored[1] - listSplit[1]) <= 4, qPrintable(QString::number(restored[1])));

        window->SetServices(fake.get(), nullptr, fake.get());  // the Qt dialogs
        QString openStart, saveStart;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            openStart = d->directory().absolutePath();
            d->reject();
        });
        window->Run(Command::OpenArchive);
        QCOMPARE(openStart, openFolder);
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            saveStart = d->directory().absolutePath();
            d->reject();
        });
        QCOMPARE(window->QtDialogService().BrowseForFolder("Save to"), std::string());
        QCOMPARE(saveStart, saveFolder);

        // Back to the designed values, and they are what the next window shows.
        window->Run(Command::ViewList);
        window->PreviewAction()->trigger();
        window.reset();
        QVERIFY(NewWindow());
        QCOMPARE(window->List().ViewMode(), qm::ListMode::List);
        QVERIFY(!window->PreviewAction()->isChecked());
        QVERIFY(!window->Preview()->isVisible());
    }

    // A remembered splitter beyond a smaller window stays where it can be grabbed.
    void splitterBeyondTheWindowIsPulledIn() {
        {
            QSettings s(settingsFile, QSettings::IniFormat);
            s.setValue(qm::setting::kSplitter, 5000);
        }
        QVERIFY(NewWindow());
        QCOMPARE(window->Splitter()->x(), window->ClientArea()->width() - window->Splitter()->width());
    }

    // Most recent first, once each, at most eight, kept across windows; a missing file is shown disabled;
    // an entry opens its archive; Clear empties the list.
    void recentArchives() {
        QVERIFY(NewWindow());
        QCOMPARE(window->RecentActions().size(), 0);
        const QString a = Archive("a.rez"), b = Archive("b.rez"), c = Archive("c&d.rez");
        const QString notArchive = dir.filePath("plain.rez");
        {
            QFile f(notArchive);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no archive");
        }
        for (const QString& p : {a, b, c, a}) window->OpenArchive(Local(p));
        fake->log.clear();
        window->OpenArchive(Local(notArchive));
        QCOMPARE(fake->Messages().size(), std::size_t(1));  // "Failed to open file": not listed
        QCOMPARE(window->RecentArchives(), (QStringList{a, c, b}));
        QCOMPARE(RecentCaptions(),
                 (QStringList{"&1 " + a, "&2 " + QString(c).replace("&", "&&"), "&3 " + b, "Clear Recent Archives"}));
        // Behind a separator after the standard items and Properties...
        const QList<QAction*> items = FileMenu()->actions();
        const qsizetype first = items.indexOf(window->RecentActions().front());
        QVERIFY(items[first - 1]->isSeparator());
        QVERIFY(items.indexOf(window->Action(Command::Exit)) < first);
        QVERIFY(items.indexOf(window->PropertiesAction()) < first);

        window.reset();
        QVERIFY(QFile::remove(c));
        QVERIFY(NewWindow());
        QCOMPARE(window->RecentArchives(), (QStringList{a, c, b}));
        QCOMPARE(RecentCaptions()[1], "(disabled) &2 " + QString(c).replace("&", "&&"));
        window->RecentActions()[2]->trigger();  // b
        QVERIFY(app->reader.IsOpen());
        QCOMPARE(QString::fromStdString(app->reader.VolumePath(0)), b);
        QCOMPARE(window->RecentArchives(), (QStringList{b, a, c}));

        // A relative path is listed as the absolute one; more than eight push the oldest out.
        QDir::setCurrent(dir.path());
        window->OpenArchive("a.rez");
        QCOMPARE(window->RecentArchives().front(), a);
        QStringList many;
        for (int i = 0; i < 10; ++i) many.prepend(Archive(QString("m%1.rez").arg(i)));
        for (auto it = many.crbegin(); it != many.crend(); ++it) window->OpenArchive(Local(*it));
        QCOMPARE(window->RecentArchives(), many.mid(0, qm::kRecentMax));
        QCOMPARE(window->RecentActions().size(), qm::kRecentMax + 1);

        window->RecentActions().back()->trigger();  // Clear Recent Archives
        QCOMPARE(window->RecentArchives(), QStringList());
        QCOMPARE(window->RecentActions().size(), 0);
        QVERIFY(FileMenu()->actions().back()->isVisible() == false);
        window.reset();
        QVERIFY(NewWindow());
        QCOMPARE(window->RecentArchives(), QStringList());
    }

    // Without a settings file (as in every other test) nothing is read or written.
    void noSettingsFileRemembersNothing() {
        qm::SetSettingsFile(QString());
        QVERIFY(NewWindow());
        window->OnSplitterMoved(0, 120);
        window->OpenArchive(Local(Archive("x.rez")));
        QCOMPARE(window->RecentArchives().size(), 1);  // for this run
        window.reset();
        QVERIFY(!QFileInfo::exists(settingsFile));
        QVERIFY(NewWindow());
        QCOMPARE(window->Splitter()->x(), 200);
        QCOMPARE(window->RecentArchives(), QStringList());
        qm::SetSettingsFile(settingsFile);
    }
};

QTEST_MAIN(RememberTest)
#include "remember_test.moc"
