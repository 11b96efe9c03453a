// The desktop program under long work, offscreen: throttled status and progress, repaint, Cancel and Esc,
// the status after a command ends, and the keyboard in the tree and the list.
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>

#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/ManualClock.h"
#include "ui/MainWindow.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
using qm::testing::Local;
using qm::testing::ManualClock;

namespace {

// ROOT holds f0.BIN .. f{n-1}.BIN (4 bytes each) and Sub/ with one file.
bool WriteManyFiles(const QString& path, int n) {
    ArchiveBuilder b;
    for (int i = 0; i < n; ++i)
        b.AddFile(ArchiveBuilder::kRoot, "f" + std::to_string(i), "BIN", std::string_view("data"));
    const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
    b.AddFile(sub, "inner", "TXT", std::string_view("inner"));
    return b.Write(Local(path));
}

// Forwards every status text to the fake and lets a test act on it while the command runs.
class StatusHook final : public qm::StatusService {
public:
    explicit StatusHook(FakeServices& fake) : fake_(fake) {}
    std::function<void(std::string_view)> on;
    void SetStatusText(std::string_view text) override {
        fake_.SetStatusText(text);
        if (on) on(text);
    }

private:
    FakeServices& fake_;
};

// Records what the status bar shows when a message box comes up, then answers like the fake.
class BoxWitness final : public qm::MessageBoxService {
public:
    BoxWitness(FakeServices& fake, qm::MainWindow*& window) : fake_(fake), window_(window) {}
    QString statusAtBox;
    int percentAtBox = -1;
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override {
        statusAtBox = window_->StatusLabel()->text();
        percentAtBox = window_->ProgressBar()->isVisible() ? window_->ProgressBar()->value() : -1;
        return fake_.ShowMessage(text, title, flags);
    }
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override {
        statusAtBox = window_->StatusLabel()->text();
        return fake_.ShowDetailedMessage(text, title, flags, detail);
    }

private:
    FakeServices& fake_;
    qm::MainWindow*& window_;
};

// Counts how often a label is painted with a text other than the one painted before.
class TextChanges final : public QObject {
public:
    int changes = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            const QString text = static_cast<QLabel*>(watched)->text();
            if (text != last_) ++changes;
            last_ = text;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString last_;
};

}  // namespace

class WorkTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    static constexpr int kFiles = 400;
    QTemporaryDir dir;
    QString archive;
    std::unique_ptr<StatusHook> hook;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<BoxWitness> witness;
    qm::MainWindow* raw = nullptr;

    QString NewFolder(const QString& name) {
        const QString out = dir.filePath(name);
        QDir().mkpath(out);
        fake->folderAnswers.push_back(Local(out));
        return out;
    }
    int FilesIn(const QString& folder) { return static_cast<int>(QDir(folder).entryList(QDir::Files).size()); }
    int Extracting() {
        int n = 0;
        for (const auto& l : fake->Lines("status|Extracting")) n += !l.empty();
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        archive = dir.filePath("many.rez");
        QVERIFY(WriteManyFiles(archive, kFiles));
    }

    void init() {
        clock = std::make_unique<ManualClock>();
        QVERIFY(NewWindow([this] {
            fake->logRows = false;
            hook = std::make_unique<StatusHook>(*fake);
            raw = window.get();
            witness = std::make_unique<BoxWitness>(*fake, raw);
            window->SetServices(witness.get(), fake.get(), fake.get());
            window->SetStatusObserver(hook.get());
            window->SetWorkClock(clock.get());
        }));
    }

    void cleanup() {
        window.reset();
        raw = nullptr;
        witness.reset();
        hook.reset();
        clock.reset();
        CloseWindow();
    }

    // Every file sets its status text, but the bar shows it at most every interval, repaints meanwhile,
    // and shows 100% with the directory's counts (not the last file) behind the closing box.
    void statusIsThrottledAndRepainted() {
        OpenOnRoot(archive);
        TextChanges counter;
        window->StatusLabel()->installEventFilter(&counter);
        hook->on = [this](std::string_view text) {
            if (text.starts_with("Extracting")) clock->Advance(std::chrono::milliseconds(1));  // 0.4 s in all
        };
        const QString out = NewFolder("throttled");
        const auto startedAt = clock->Elapsed();
        window->Action(Command::ExtractAll)->trigger();
        const qint64 ms = (clock->Elapsed() - startedAt).count();
        window->StatusLabel()->removeEventFilter(&counter);

        QCOMPARE(FilesIn(out), kFiles);
        QCOMPARE(Extracting(), kFiles);
        // Repainted while it works, with at most one new text an interval (and the first).
        QVERIFY2(counter.changes >= 2, qPrintable(QString::number(counter.changes)));
        QVERIFY2(counter.changes <= ms / qm::kStatusInterval.count() + 2,
                 qPrintable(QString("%1 texts in %2 ms").arg(counter.changes).arg(ms)));
        // Behind "Successfully" the last file's text is gone: every file is written.
        const QString counts = QString("%1 files, %2 KB").arg(kFiles).arg(kFiles * 4 / 1024.0, 0, 'g', 3);
        QCOMPARE(witness->statusAtBox, counts);
        QCOMPARE(witness->percentAtBox, 100);
        QCOMPARE(fake->Messages(), std::vector<std::string>({"message|Message|64|Successfully"}));
        // Once the box is closed the window is idle again and shows the directory's counts.
        QCOMPARE(window->StatusLabel()->text(), counts);
        QVERIFY(window->ClientArea()->isEnabled());
        QVERIFY(!window->CancelButton()->isVisible());
        QVERIFY(!window->ProgressBar()->isVisible());
    }

    // Esc (the Cancel button's key) stops between two files; what was written stays, no box comes up,
    // and while the command runs nothing else takes input.
    void escCancelsBetweenItemsAndNothingElseRuns() {
        OpenOnRoot(archive);
        const QString out = NewFolder("cancelled");
        bool busyChecked = false;
        int seen = 0;
        hook->on = [&](std::string_view text) {
            if (!text.starts_with("Extracting")) return;
            ++seen;
            if (seen == 3)
                clock->Advance(qm::kStatusInterval +
                               std::chrono::milliseconds(20));  // the next tick shows the busy state
            if (seen == 5) {
                QVERIFY(window->CancelButton()->isVisible());
                QVERIFY(!window->ClientArea()->isEnabled());
                QVERIFY(!window->menuBar()->isEnabled());
                window->Action(Command::CloseArchive)->trigger();  // a shortcut's command does not start
                QVERIFY(app->reader.IsOpen());
                busyChecked = true;
                QTest::keyClick(window.get(), Qt::Key_Escape);
            }
        };
        window->Action(Command::ExtractAll)->trigger();
        QVERIFY(busyChecked);
        QCOMPARE(FilesIn(out), 5);  // the fifth was being written when Esc came
        QCOMPARE(Extracting(), 5);
        QVERIFY(fake->Messages().empty());
        QCOMPARE(window->StatusLabel()->text(), QString("Cancelled after 5 files"));
        QVERIFY(window->ClientArea()->isEnabled());
        QVERIFY(!window->CancelButton()->isVisible());
    }

    // A directory extraction stops quietly at every level, and a parse stopped at its start opens nothing.
    void cancelStopsDirectoryExtractionAndParsing() {
        OpenOnRoot(archive);
        const QString out = NewFolder("tree");
        int seen = 0;
        hook->on = [&](std::string_view text) {
            if (text.starts_with("Extracting") && ++seen == 2) window->CancelButton()->click();
        };
        window->Action(Command::ExtractDirectory)->trigger();
        QCOMPARE(FilesIn(out), 2);
        QVERIFY(fake->Messages().empty());

        hook->on = [&](std::string_view text) {
            if (text == "Parsing file table") window->RequestCancel();
        };
        window->OpenArchive(Local(archive));
        QVERIFY(!app->reader.IsOpen());
        QCOMPARE(window->Tree().NodeCount(), 0);
        QCOMPARE(window->StatusLabel()->text(), QString("Cancelled"));
    }

    // Closing the window while a command runs stops the command first, then closes.
    void closeDuringWorkWaitsForTheStop() {
        OpenOnRoot(archive);
        const QString out = NewFolder("closing");
        int seen = 0;
        hook->on = [&](std::string_view text) {
            if (text.starts_with("Extracting") && ++seen == 4) QVERIFY(!window->close());
        };
        window->Action(Command::ExtractAll)->trigger();
        QCOMPARE(FilesIn(out), 4);
        QTRY_VERIFY(!window->isVisible());
        QVERIFY(!app->reader.IsOpen());
    }

    // After success or failure the status shows the directory's counts, after a cancel what was done; never
    // "Extracting ...".
    void statusAfterTheEnd_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("success") << "success";
        QTest::newRow("failure") << "failure";
        QTest::newRow("cancel") << "cancel";
    }
    void statusAfterTheEnd() {
        QFETCH(QString, how);
        OpenOnRoot(archive);
        window->List().SelectRow(0);
        window->List().SelectRow(1);
        const QString counts =
            QString("%1 files, %2 KB; 2 selected, 8 B").arg(kFiles).arg(kFiles * 4 / 1024.0, 0, 'g', 3);
        QCOMPARE(window->StatusLabel()->text(), counts);
        if (how == "failure") {
            QFile blocker(dir.filePath("a-file"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            fake->folderAnswers.push_back(Local(blocker.fileName()));
        } else {
            NewFolder("end-" + how);
        }
        if (how == "cancel") hook->on = [&](std::string_view) { window->RequestCancel(); };
        window->Action(Command::ExtractSelected)->trigger();
        // A cancel says what the command did: the first file was written before the stop came.
        QCOMPARE(window->StatusLabel()->text(), how == "cancel" ? QString("Cancelled after 1 file") : counts);
        QCOMPARE(fake->Messages().size(), std::size_t(how == "cancel" ? 0 : 1));
    }

    // Arrows in the tree refill the list like a click; Enter on a file row opens it like a double-click.
    void keyboardInTreeAndList() {
        OpenOnRoot(archive);
        QTreeView* tree = window->Tree().View();
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_End);  // Sub, the last node
        window->List().Publish();
        QCOMPARE(window->List().RowCount(), 1);
        QCOMPARE(window->List().Model().data(window->List().Model().index(0, 0), Qt::DisplayRole).toString(),
                 QString("inner.TXT"));
        QTest::keyClick(tree, Qt::Key_Home);
        window->List().Publish();
        QCOMPARE(window->List().RowCount(), kFiles);

        fake->log.clear();
        fake->tempPaths.push_back(Local(dir.filePath("opened")));
        window->List().SelectRow(2);
        QTest::keyClick(window->List().ListView(), Qt::Key_Return);
        QCOMPARE(fake->log.empty() ? std::string() : fake->log.front(), std::string("tempname"));
        QVERIFY(!fake->Lines("shell|").empty());
    }
};

QTEST_MAIN(WorkTest)
#include "work_test.moc"
