// Dragging rows out of the file list, offscreen: the drag's data, the temporary folder it is written to,
// failures and cancel.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
using qm::testing::Local;

namespace {

QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Every file and folder below `root`, as paths relative to it.
QStringList Tree(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Forwards status texts to the fake and lets a test act while the command runs.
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

}  // namespace

class DragOutTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString temp;  // the user's temporary folder for this test
    QString archive;

    void SelectAll() {
        for (std::int32_t r = 0; r < window->List().RowCount(); ++r) window->List().SelectRow(r);
    }
    QStringList Paths(const QMimeData* mime) {
        QStringList out;
        for (const QUrl& url : mime->urls()) {
            if (!url.isLocalFile()) return {"(not a file URL) " + url.toString()};
            out << url.toLocalFile();
        }
        return out;
    }
    QString Folder() { return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(window->DragFolder()))); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The drag's folder is made under the user's temporary folder: here one that only this test uses.
        temp = dir.filePath("tmp");
        QVERIFY(QDir().mkpath(temp));
        qputenv("TMPDIR", QFile::encodeName(temp));
        QCOMPARE(QDir::tempPath(), QDir(temp).absolutePath());
        archive = dir.filePath("drag.rez");
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "readme", "TXT", std::string_view("read me\n"));
        b.AddFile(ArchiveBuilder::kRoot, "caf\xC3\xA9", "BIN", std::string_view("\x01\x02\x03", 3));
        b.AddFile(ArchiveBuilder::kRoot, "version", "", std::string_view("1.1"));
        const auto empty = b.AddFile(ArchiveBuilder::kRoot, "empty", "DAT", std::string_view());
        b.At(empty).dataPos = 0;  // position and size 0: an entry that extraction writes nothing for
        const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
        b.AddFile(sub, "inner", "TXT", std::string_view("inner"));
        QVERIFY(b.Write(Local(archive)));
    }

    void init() { QVERIFY(NewWindow()); }

    void cleanup() {
        CloseWindow();
        // The drag's folder goes with the window.
        QCOMPARE(Tree(temp), QStringList());
    }

    // URLs of the extracted files, with their names and bytes, in a private folder under the temporary
    // folder; a row that shows a directory is left out; nothing else is written.
    void dragDataIsTheExtractedFiles() {
        QVERIFY(!window->PrepareDragOut());  // no archive, no selection: nothing to drag
        OpenOnRoot(archive);
        QVERIFY(!window->PrepareDragOut());
        std::int32_t subItem = 0;
        for (std::int32_t i = 1; i <= app->table.Count(); ++i)
            if (app->table.At(i).IsDirectory()) subItem = i;
        QVERIFY(subItem != 0);
        window->List().AppendRow("Sub", 0, subItem);
        window->List().Publish();
        SelectAll();
        QCOMPARE(window->List().SelectedRows().size(), std::size_t(5));

        const std::unique_ptr<QMimeData> mime = window->PrepareDragOut();
        QVERIFY(mime);
        QVERIFY(mime->hasFormat("text/uri-list"));
        const QString folder = Folder();
        QCOMPARE(QFileInfo(folder).absolutePath(), QDir(temp).absolutePath());
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                    QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        const QStringList names = {"readme.TXT", "caf\u00E9.BIN", "version", "empty.DAT"};
        QStringList expected;
        for (const QString& n : names) expected << QDir(folder).filePath(n);
        QCOMPARE(Paths(mime.get()), expected);
        QCOMPARE(Contents(expected[0]), QByteArray("read me\n"));
        QCOMPARE(Contents(expected[1]), QByteArray("\x01\x02\x03", 3));
        QCOMPARE(Contents(expected[2]), QByteArray("1.1"));
        QCOMPARE(Contents(expected[3]), QByteArray());
        QStringList written = names;
        written.sort();
        QCOMPARE(Tree(folder), written);
        QCOMPARE(Tree(temp).size(), 1 + names.size());  // the drag's folder and its files
        QVERIFY(fake->Messages().empty());
        QCOMPARE(Tree(dir.path()).filter("inner"), QStringList());
    }

    // The same rows dragged again reuse the ready files; other rows get a new folder and the old one goes.
    void folderKeptUntilTheNextDrag() {
        OpenOnRoot(archive);
        window->List().SelectRow(0);
        const std::unique_ptr<QMimeData> first = window->PrepareDragOut();
        QVERIFY(first);
        const QString folder = Folder();
        QVERIFY(window->PrepareDragOut());
        QCOMPARE(Folder(), folder);
        QVERIFY(QFile::remove(QDir(folder).filePath("readme.TXT")));  // taken by a drop that moved it
        const std::unique_ptr<QMimeData> again = window->PrepareDragOut();
        QVERIFY(again);
        QCOMPARE(Paths(again.get()).size(), 1);
        QCOMPARE(Contents(Paths(again.get()).front()), QByteArray("read me\n"));
        QCOMPARE(Tree(temp).size(), 2);  // one folder, one file
        const QString current = Folder();

        window->List().SelectRow(2);
        const std::unique_ptr<QMimeData> second = window->PrepareDragOut();
        QVERIFY(second);
        QVERIFY(Folder() != current);
        QVERIFY(!QFileInfo::exists(current));
        QCOMPARE(Paths(second.get()).size(), 2);
        QCOMPARE(Tree(temp).size(), 3);
    }

    void failedItemIsReportedAndNothingLeavesTheFolder_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("beyondVolume");
        QTest::addColumn<QString>("cause");
        const QString unusable = "The name cannot be a file name in the folder";
        const QString separator = "The name holds a path separator";
        QTest::newRow("parent") << QByteArray("..") << false << unusable;
        QTest::newRow("climbs out") << QByteArray("../../escape") << false << separator;
        QTest::newRow("absolute") << QByteArray("/tmp/escape") << false << separator;
        QTest::newRow("volume too short") << QByteArray("cut") << true << "The volume ends before the item's data does";
    }
    void failedItemIsReportedAndNothingLeavesTheFolder() {
        QFETCH(QByteArray, name);
        QFETCH(bool, beyondVolume);
        QFETCH(QString, cause);
        const QString bad = dir.filePath("bad.rez");
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "good", "TXT", std::string_view("good"));
        const auto e =
            b.AddFile(ArchiveBuilder::kRoot, name.toStdString(), beyondVolume ? "BIN" : "", std::string_view("evil"));
        if (beyondVolume) b.At(e).dataSize = 1 << 20;
        QVERIFY(b.Write(Local(bad)));
        const QStringList before = Tree(dir.path());
        OpenOnRoot(bad);
        SelectAll();
        QVERIFY(!window->PrepareDragOut());  // no drag after a failure
        const std::vector<std::string> expected = {"message|Error|16|Failed to extract " + name.toStdString() + " item",
                                                   "detail|" + cause.toStdString()};
        QCOMPARE(fake->Lines("message|").size(), std::size_t(1));
        QCOMPARE(fake->Lines("message|").front(), expected[0]);
        QCOMPARE(fake->Lines("detail|"), std::vector<std::string>{expected[1]});
        // Only the drag's folder is new, holding what came before the failure.
        const QString folder = QDir(temp).relativeFilePath(Folder());
        QStringList after = before;
        after << "tmp/" + folder << "tmp/" + folder + "/good.TXT";
        after.sort();
        QCOMPARE(Tree(dir.path()), after);
        QVERIFY(!QFileInfo::exists("/tmp/escape"));
    }

    // A large selection runs with the window's busy machinery: Cancel stops it between two items, no drag.
    void cancelStopsALargeDrag() {
        const QString many = dir.filePath("many.rez");
        ArchiveBuilder b;
        constexpr int kFiles = 3000;
        for (int i = 0; i < kFiles; ++i)
            b.AddFile(ArchiveBuilder::kRoot, "f" + std::to_string(i), "BIN", std::string_view("data"));
        QVERIFY(b.Write(Local(many)));
        OpenOnRoot(many);
        window->List().Publish();
        SelectAll();
        StatusHook hook(*fake);
        int seen = 0;
        hook.on = [&](std::string_view text) {
            if (text.starts_with("Extracting") && ++seen == 10) window->CancelButton()->click();
        };
        window->SetStatusObserver(&hook);
        QVERIFY(!window->PrepareDragOut());
        window->SetStatusObserver(nullptr);
        QCOMPARE(seen, 10);
        QCOMPARE(window->StatusLabel()->text(), QString("Cancelled after 10 files"));
        QCOMPARE(Tree(Folder()).size(), 10);  // what was written stays
        QVERIFY(fake->Messages().empty());
        QVERIFY(!window->CommandRunning());

        hook.on = nullptr;
        const std::unique_ptr<QMimeData> all = window->PrepareDragOut();
        QVERIFY(all);
        QCOMPARE(all->urls().size(), kFiles);
    }

    // Pressing on a selected row and moving past the drag distance starts the drag out, in both modes.
    void movingASelectedRowStartsTheDrag() {
        OpenOnRoot(archive);
        int started = 0;
        window->List().Hooks().onStartDrag = [&] { ++started; };
        for (Command mode : {Command::ViewList, Command::ViewTable}) {
            window->Run(mode);
            window->List().Publish();
            QAbstractItemView* view = window->List().CurrentView();
            const QPoint at = view->visualRect(window->List().Model().index(0, 0)).center();
            QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
            for (const QPoint step : {QPoint(2, 0), QPoint(40, 3)}) {  // the first only starts the gesture
                QMouseEvent move(QEvent::MouseMove, at + step, view->viewport()->mapToGlobal(at + step), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view->viewport(), &move);
            }
            QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at + QPoint(40, 3));
        }
        QCOMPARE(started, 2);
    }
};

QTEST_MAIN(DragOutTest)
#include "dragout_test.moc"
