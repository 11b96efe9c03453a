// The desktop program under the offscreen platform: layout, menus, tree and list, causes, and every
// command wired to its operation, with the modal services replaced by the recording fake.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include "base/Texts.h"
#include "desktop/Layout.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"
#include "ui/QtServices.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
using qm::testing::WhenModal;

namespace {

// ROOT: a.DDS, noext (no type), D/ (b.TXT, E/ (deep.BIN)), caf\xE9.X (a Windows-1252 name), Empty/.
// Items: 1 a, 2 noext, 3 D, 4 b, 5 E, 6 deep, 7 caf\xE9, 8 Empty.
bool WriteArchive(const QString& path) {
    // Items are numbered in the order of these calls, from 1, with 0 for the root. The tests below
    // name items by those numbers, so a call added in the middle shifts the ones after it.
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "a", "DDS", std::string_view("0123456789"));
    // 1536 bytes are 1.5 times 1024 and give the "1.5 KB" of the Size column; the empty type gives
    // a caption without a dot.
    b.AddFile(ArchiveBuilder::kRoot, "noext", "", std::string(1536, 'n'));
    const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
    b.AddFile(d, "b", "TXT", std::string_view("bee"));
    const auto e = b.AddDir(d, "E");
    b.AddFile(e, "deep", "BIN", std::string_view("deep"));
    b.AddFile(ArchiveBuilder::kRoot, "caf\xE9", "X", std::string_view("x"));
    b.AddDir(ArchiveBuilder::kRoot, "Empty");
    return b.Write(QFile::encodeName(path).toStdString());
}

QString Q(const char* s) { return QString::fromUtf8(s); }

// A file that cannot be opened gives "(missing)", so it is not mistaken for an empty one.
QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

}  // namespace

// Works the main window through its actions, widgets and events. FakeServices stands in for the
// boxes and dialogs: it hands out answers queued beforehand and logs calls as lines such as
// "message|Error|16|text", which the tests compare. Each test has a new window, while the sample
// archive is built once. Some tests swap the fake for the Qt dialogs or for a witness of their
// own, and the last ones start the built program as a separate process.
class UiTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;

    // The log is emptied after the open, so a test sees only the calls its own steps cause.
    void Open() {
        window->OpenArchive(QFile::encodeName(archive).toStdString());
        fake->log.clear();
    }
    // Reads the model, which is what the view shows. It lags behind the filled rows until the list
    // is published, so some tests call Publish() first.
    QString ListText(int row, int column) {
        return window->List().Model().data(window->List().Model().index(row, column), Qt::DisplayRole).toString();
    }
    QStringList ListColumn(int column) {
        QStringList out;
        for (int r = 0; r < window->List().Model().rowCount(); ++r) out << ListText(r, column);
        return out;
    }
    // The oldest line of the log, which tells the first service a command called; an empty string
    // when nothing was logged.
    std::string First() const { return fake->log.empty() ? std::string() : fake->log.front(); }
    QModelIndex NodeIndex(qm::NodeId node) { return window->Tree().Model().IndexOf(node); }
    /// The tree node that carries item index `data`.
    qm::NodeId NodeWithData(std::int32_t data) {
        // Item 0 is the root's. A file's index is carried by no node and gives kNoNode.
        for (qm::NodeId n = 0; n < window->Tree().NodeCount(); ++n)
            if (window->Tree().NodeData(n) == data) return n;
        return qm::kNoNode;
    }
    // A true mouse click in the middle of the node's row. The node's parents must be expanded,
    // since a hidden node has no rectangle to click.
    void ClickNode(qm::NodeId node) {
        QTreeView* view = window->Tree().View();
        const QRect r = view->visualRect(NodeIndex(node));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        archive = dir.filePath("sample.rez");
        // Built once for all the tests, so a test that wrote to this file would change what the
        // later ones open.
        QVERIFY(WriteArchive(archive));
    }

    void init() {
        // With the fake as observer, status texts enter the log as "status|..." lines, which
        // several tests count. What the start itself logged is cleared below.
        QVERIFY(NewWindow([this] { window->SetStatusObserver(fake.get()); }));
        fake->log.clear();
    }

    void cleanup() { CloseWindow(); }

    void startsEmptyWithDesignedWindow() {
        QCOMPARE(window->windowTitle(), Q(qm::text::kCaption));
        QCOMPARE(window->frameGeometry().topLeft(), QPoint(50, 50));
        QCOMPARE(window->frameGeometry().size(), QSize(700, 400));
        QCOMPARE(window->Tree().NodeCount(), 0);
        QCOMPARE(window->List().RowCount(), 0);
        QCOMPARE(window->List().ViewMode(), qm::ListMode::List);
        QCOMPARE(window->StatusLabel()->text(), QString());
        // Files are dropped on the viewport, the widget inside the view that receives the drag
        // events. The tree and the window itself turn them away.
        QVERIFY(window->List().ListView()->viewport()->acceptDrops());
        QVERIFY(!window->Tree().View()->viewport()->acceptDrops());
        QVERIFY(!window->acceptDrops());
    }

    void layoutFollowsSplitterAndSize() {
        QWidget* client = window->ClientArea();
        // The bar is 4 pixels wide, so with the splitter at 200 the list starts at 204 and takes
        // the rest of the width.
        auto check = [&](int left) {
            const int w = client->width();
            const int h = client->height();  // the client height less the status bar
            QCOMPARE(window->Splitter()->geometry(), QRect(left, 0, 4, h));
            QCOMPARE(window->Tree().View()->geometry(), QRect(0, 0, left, h));
            QCOMPARE(window->List().Area()->geometry(), QRect(left + 4, 0, w - left - 4, h));
            QCOMPARE(client->height() + window->statusBar()->height() + window->menuBar()->height(), window->height());
        };
        check(200);
        // The second argument is the new place and the first has no say in it. 0 is accepted and
        // leaves the tree no width.
        window->OnSplitterMoved(123, 0);
        check(0);
        window->OnSplitterMoved(0, 300);
        window->resize(900, 520);
        // The resize reaches the client area through events, so it is waited for; the splitter
        // keeps its 300 while the list takes up the new width.
        QTRY_COMPARE(window->ClientArea()->width(), 900);
        check(300);
    }

    void splitterDragMovesTheBar() {
        qm::SplitterBar* bar = window->Splitter();
        // Pressed at x 2 and dragged to x 52 in the bar's own coordinates: 50 pixels, from 200 to
        // 250.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 10));
        // Built by hand so that the event carries the left button as held, which makes the move a
        // drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(52, 10), bar->mapToGlobal(QPointF(52, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(52, 10));
        QCOMPARE(bar->x(), 250);
        QCOMPARE(window->List().Area()->x(), 254);
    }

    void layoutArithmetic_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("left");
        QTest::addColumn<QRect>("tree");
        QTest::addColumn<QRect>("list");
        // 20 is the status bar's height and 4 the splitter's width: 354 - 20 = 334 high, and 692 -
        // 200 - 4 = 488 wide for the list.
        QTest::newRow("designed") << 692 << 354 << 200 << QRect(0, 0, 200, 334) << QRect(204, 0, 488, 334);
        QTest::newRow("splitter at 0") << 692 << 354 << 0 << QRect(0, 0, 0, 334) << QRect(4, 0, 688, 334);
        // An empty client area gives 0 - 20 = -20 and 0 - 204 = -204. LayoutControls passes
        // negative sizes on and does not clamp them.
        QTest::newRow("minimized") << 0 << 0 << 200 << QRect(0, 0, 200, -20) << QRect(204, 0, -204, -20);
    }
    void layoutArithmetic() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, left);
        QFETCH(QRect, tree);
        QFETCH(QRect, list);
        const qm::ControlLayout l = qm::LayoutControls(w, h, 20, left, 4);
        auto rect = [](const qm::ControlRect& r) { return QRect(r.left, r.top, r.width, r.height); };
        QCOMPARE(rect(l.tree), tree);
        QCOMPARE(rect(l.list), list);
        QCOMPARE(rect(l.splitter), QRect(left, 0, 4, h - 20));
    }

    void menusCaptionsAndShortcuts() {
        const QStringList titles = {"File(&F)", "Search(&S)", "View(&V)", "Directory(&D)", "Item(&I)", "About(&A)"};
        // One list for each menu: the caption, a tab and the keys where there is a shortcut, and
        // "-" for a separator.
        const QList<QStringList> items = {
            {"Open\tCtrl+O", "Close\tCtrl+W", "-", "Exit(&X)"},
            {"Item(&I)...\tCtrl+F", "Next(&N)\tF3"},
            {"List(&L)", "Table(&T)"},
            {"Extract(&E)"},
            {"Open(&O)", "-", "Extract Selected(&S)", "Extract All(&A)", "-", "Replace...(&R)"},
            {"Author..."},
        };
        // A copy of the bar's actions, so taking one out below does not touch the menu bar.
        QList<QAction*> bar = window->menuBar()->actions();
        // The upkeep menu stands before About, which comes last; the six keep their order (its own test
        // covers the upkeep menu).
        QCOMPARE(bar.size(), titles.size() + 1);
        QCOMPARE(bar[titles.size() - 1]->text(), QString("Upkeep(&U)"));
        bar.removeAt(titles.size() - 1);
        // Gathered across the menus, additions included: Qt treats a key sequence shared by two
        // enabled actions as ambiguous and triggers neither.
        QStringList shortcuts;
        for (int m = 0; m < titles.size(); ++m) {
            QCOMPARE(bar[m]->text(), titles[m]);
            QStringList got;
            const QList<QAction*> actions = bar[m]->menu()->actions();
            for (int i = 0; i < actions.size(); ++i) {
                QAction* a = actions[i];
                const QString keys = a->shortcut().toString(QKeySequence::PortableText);
                if (!keys.isEmpty()) {
                    QVERIFY2(!shortcuts.contains(keys), qPrintable(keys));
                    shortcuts << keys;
                }
                // Additions have had their keys checked above; their captions and states are not
                // compared here.
                if (i >= items[m].size()) continue;  // the additions, after the standard items
                // No archive is open at this point, so the standard items are enabled even with
                // nothing to work on.
                QVERIFY(a->isEnabled());
                QVERIFY(!a->isCheckable());
                QVERIFY(!a->menu());
                if (a->isSeparator()) {
                    got << "-";
                    continue;
                }
                got << (keys.isEmpty() ? a->text() : a->text() + "\t" + keys);
            }
            QCOMPARE(got, items[m]);
            // Additions start behind a separator.
            if (actions.size() > items[m].size()) QVERIFY(actions[items[m].size()]->isSeparator());
        }
        // The context menus are these same menu objects, so a change to either menu here also
        // changes what a right click shows.
        QCOMPARE(window->DirectoryMenu(), bar[3]->menu());
        QCOMPARE(window->ItemMenu(), bar[4]->menu());
    }

    void shortcutsRunTheirCommands() {
        // No file answer is queued, so the dialog counts as cancelled; the logged line alone shows
        // that the key reached Open.
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(First(), QString("openfile|Open|Vorn Rez File (*.rez)|*.rez").toStdString());
        Open();
        QTest::keyClick(window.get(), Qt::Key_W, Qt::ControlModifier);
        // Closing empties the tree as well as the reader; nodes left behind would carry indexes of
        // items that are gone.
        QCOMPARE(window->Tree().NodeCount(), 0);
        QVERIFY(!app->reader.IsOpen());
    }

    void treeFillAndNames() {
        Open();
        qm::TreeModel& m = window->Tree().Model();
        // A single top node, the root, stands above the archive's own directories.
        QCOMPARE(m.rowCount(), 1);
        const QModelIndex root = m.index(0, 0);
        QCOMPARE(m.data(root, Qt::DisplayRole).toString(), Q(qm::text::kRootNode));
        QVERIFY(window->Tree().View()->isExpanded(root));
        // Only D and Empty: files get no node, though a, noext and the accented name lie in the
        // root too.
        QCOMPARE(m.rowCount(root), 2);
        QCOMPARE(m.data(m.index(0, 0, root), Qt::DisplayRole).toString(), QString("D"));
        QCOMPARE(m.data(m.index(1, 0, root), Qt::DisplayRole).toString(), QString("Empty"));
        const QModelIndex d = m.index(0, 0, root);
        QCOMPARE(m.rowCount(d), 1);
        // index() and parent() must agree on each level, because the view walks the model by both.
        QCOMPARE(m.parent(m.index(0, 0, d)), d);
        QCOMPARE(m.parent(d), root);
        // The root, D, E and Empty.
        QCOMPARE(window->Tree().NodeCount(), 4);
        // A node's number is its place in the tree, while its data is the item index, 3 for D.
        QCOMPARE(window->Tree().NodeData(qm::TreeModel::NodeOf(d)), 3);
        QVERIFY(!m.data(root, Qt::DecorationRole).value<QIcon>().isNull());
        // An open selects no node, and the list stays empty until one is selected.
        QCOMPARE(window->Tree().SelectedNode(), qm::kNoNode);
        QCOMPARE(window->List().RowCount(), 0);
    }

    void listModeAndReportModeCells() {
        Open();
        window->Tree().SetSelectedNode(NodeWithData(0));  // raises the change with cause 0
        // List mode joins name and type with a dot, or leaves the dot out where there is no type.
        // Subdirectories are not listed, and the byte E9 is shown as the accented letter.
        QCOMPARE(ListColumn(0), QStringList({"a.DDS", "noext", "caf\u00E9.X"}));
        QVERIFY(!window->List()
                     .Model()
                     .data(window->List().Model().index(0, 0), Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
        QCOMPARE(window->List().Widget()->currentWidget(), window->List().ListView());

        window->Action(Command::ViewTable)->trigger();
        QCOMPARE(window->List().ViewMode(), qm::ListMode::Report);
        QCOMPARE(window->List().Widget()->currentWidget(), window->List().ReportView());
        // Report mode takes the same rows apart: the name in column 0 and the type in column 1,
        // empty for noext.
        QCOMPARE(ListColumn(0), QStringList({"a", "noext", "caf\u00E9"}));
        QCOMPARE(ListColumn(1), QStringList({"DDS", "", "X"}));
        // 10 and 1 bytes stay bytes, while 1536 / 1024 gives 1.5 KB.
        QCOMPARE(ListColumn(3), QStringList({"10 B", "1.5 KB", "1 B"}));
        QCOMPARE(ListColumn(4), QStringList({"0", "0", "0"}));
        // The position depends on how the builder laid out the file, so it is taken from the
        // record of item 1, not written here as a number.
        QCOMPARE(ListText(0, 2), Q(qm::FormatPosition(app->table.At(1).fileRecord().dataPos).c_str()));
        const QStringList captions = {"File Name", "Type", "Pos", "Size", "Volume"};
        const int widths[] = {200, 50, 60, 70, 60};
        QHeaderView* header = window->List().ReportView()->header();
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(window->List().Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), captions[c]);
            QCOMPARE(header->sectionSize(c), widths[c]);
        }
        // A fill logs two status lines: two for the selection and two for the refill on the change
        // of mode.
        QCOMPARE(fake->Lines("status").size(), std::size_t(4));

        fake->log.clear();
        window->Action(Command::ViewTable)->trigger();
        // Choosing the mode already in use does not refill the list, which would log status lines.
        QVERIFY(fake->log.empty());
        window->Action(Command::ViewList)->trigger();
        QCOMPARE(ListColumn(0), QStringList({"a.DDS", "noext", "caf\u00E9.X"}));
    }

    void listModeCaptionsAreNotCutShort() {
        // Qt sizes uniform cells like the last row; here the last caption is the shortest.
        ArchiveBuilder b;
        // The long caption has to come first and the short one last; the other way round the last
        // row would be wide enough for both.
        b.AddFile(ArchiveBuilder::kRoot, "a_much_longer_caption_than_the_rest", "DDS", std::string_view("x"));
        b.AddFile(ArchiveBuilder::kRoot, "b", "X", std::string_view("y"));
        const QString path = dir.filePath("captions.rez");
        QVERIFY(b.Write(QFile::encodeName(path).toStdString()));
        window->OpenArchive(QFile::encodeName(path).toStdString());
        window->Tree().SetSelectedNode(NodeWithData(0));
        QListView* view = window->List().ListView();
        // The view lays out its items later, through events, and the cells have no rectangle
        // before that.
        QTRY_VERIFY(view->visualRect(window->List().Model().index(1, 0)).isValid());
        // The width of the long caption's text alone, in the view's own font; a cell must be wider
        // than this to leave room for the icon too.
        const int needed = view->fontMetrics().horizontalAdvance(ListText(0, 0));
        for (int row = 0; row < 2; ++row)
            QVERIFY(view->visualRect(window->List().Model().index(row, 0)).width() > needed);
    }

    void causeCodes() {
        Open();
        const qm::NodeId root = NodeWithData(0);
        const qm::NodeId d = NodeWithData(3);
        ClickNode(d);
        QCOMPARE(window->Tree().SelectedNode(), d);
        QCOMPARE(ListColumn(0), QStringList({"b.TXT"}));
        // One fill, with the status set and then cleared. A second fill for the same click would
        // make it four.
        QCOMPARE(fake->Lines("status").size(), std::size_t(2));

        fake->log.clear();
        window->Tree().View()->setFocus();
        // D is the first node under the root, so one step up selects the root.
        QTest::keyClick(window->Tree().View(), Qt::Key_Up);
        QCOMPARE(window->Tree().SelectedNode(), root);
        // Hands the rows to the model now, without waiting for the event loop to do it.
        window->List().Publish();
        QCOMPARE(ListColumn(0), QStringList({"a.DDS", "noext", "caf\u00E9.X"}));  // a keyboard move refills too
        QCOMPARE(fake->Lines("status").size(), std::size_t(2));

        ClickNode(NodeWithData(8));
        QCOMPARE(window->Tree().SelectedNode(), NodeWithData(8));
        // Empty holds no files, so the rows of the root must be gone.
        QCOMPARE(window->List().RowCount(), 0);
    }

    void selectionOperations() {
        Open();
        // The operations reach the tree and the list only through this bundle, so they are called
        // here as the commands call them.
        qm::Services s = window->Bundle();
        qm::SelectDirectory(*app, s, 5);  // E, under D, collapsed
        const qm::NodeId e = NodeWithData(5);
        QCOMPARE(window->Tree().SelectedNode(), e);
        // D has to be opened up, or the selected E would stay out of sight.
        QVERIFY(window->Tree().View()->isExpanded(NodeIndex(NodeWithData(3))));
        window->List().Publish();
        QCOMPARE(ListColumn(0), QStringList({"deep.BIN"}));

        qm::SelectDirectory(*app, s, 0);
        window->List().Publish();
        window->List().SelectRow(0);
        // The list's own SelectRow adds to the selection, so both rows are selected afterwards.
        window->List().SelectRow(1);
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({0, 1}));
        qm::SelectDirectory(*app, s, 0);  // already selected: the list keeps its rows and selection
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({0, 1}));

        // This one takes an item index, not a row, and replaces the selection. The root's rows
        // carry items 1, 2 and 7, so item 7 is row 2.
        qm::SelectRow(*app, s, 7);
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({2}));
        // A widget has the focus only in an active window, so it is not asked for when the
        // platform left the window inactive.
        QVERIFY(window->List().ListView()->hasFocus() || !window->isActiveWindow());
        qm::SelectRow(*app, s, 3);  // a directory: no row carries it
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({2}));
    }

    void fillIsShownWhenTheHandlerReturns() {
        Open();
        qm::Services s = window->Bundle();
        qm::FillFileList(*app, s, 0);
        // The rows are counted as soon as they are filled in, but the model gets them only when
        // the event loop runs or Publish() is called.
        QCOMPARE(window->List().RowCount(), 3);
        QCOMPARE(window->List().Model().rowCount(), 0);  // not yet shown
        QTRY_COMPARE(window->List().Model().rowCount(), 3);
    }

    void openFailureAndStatus() {
        Open();
        // Opened over a good archive on purpose: the old one is closed although the new one fails,
        // so the tree is empty and the reader closed.
        window->OpenArchive(QFile::encodeName(dir.filePath("missing.rez")).toStdString());
        QCOMPARE(fake->Messages(), std::vector<std::string>({"message|Error|16|Failed to open file"}));
        // The system's cause is logged on a line of its own, apart from the fixed message text.
        QCOMPARE(fake->Lines("detail"), std::vector<std::string>({"detail|No such file or directory"}));
        // The open failed before the file table was parsed, so no status was set.
        QVERIFY(fake->Lines("status").empty());
        QCOMPARE(window->Tree().NodeCount(), 0);
        QVERIFY(!app->reader.IsOpen());

        fake->log.clear();
        window->OpenArchive(QFile::encodeName(archive).toStdString());
        // The text is set for the time of the parsing and then cleared, which leaves the label
        // empty.
        QCOMPARE(fake->Lines("status"), std::vector<std::string>({"status|Parsing file table", "status|"}));
        QCOMPARE(window->StatusLabel()->text(), QString());
    }

    void unusableTransformOpensNothing() {
        // Destroyed first: make_unique alone would build the new window while the old one still
        // worked on the same app.
        window.reset();
        // The third argument is the reason why the transform cannot be used. The window starts all
        // the same, and each open is to answer with that reason.
        window = std::make_unique<qm::MainWindow>(*app, qm::NameEncoding(), "Transform library broken.so: cannot load");
        window->SetServices(fake.get(), fake.get(), fake.get());
        window->OnMainWindowCreated(std::nullopt);
        fake->log.clear();
        window->OpenArchive(QFile::encodeName(archive).toStdString());
        // The archive is a good one, so the message comes from the transform's failure and not
        // from the file.
        QCOMPARE(fake->Messages(),
                 std::vector<std::string>({"message|Error|16|Transform library broken.so: cannot load"}));
        QVERIFY(!app->reader.IsOpen());
    }

    void openFromDialog() {
        // One answer for two triggers: the first takes it, and the second finds the queue empty,
        // which counts as cancelled.
        fake->fileAnswers.push_back(QFile::encodeName(archive).toStdString());
        window->Action(Command::OpenArchive)->trigger();
        QVERIFY(app->reader.IsOpen());
        QCOMPARE(window->Tree().NodeCount(), 4);
        fake->log.clear();
        window->Action(Command::OpenArchive)->trigger();  // cancelled: the archive stays open
        QCOMPARE(fake->log, std::vector<std::string>({"openfile|Open|Vorn Rez File (*.rez)|*.rez"}));
        QVERIFY(app->reader.IsOpen());
        QCOMPARE(window->Tree().NodeCount(), 4);
        // The description already ends in its pattern, so the pattern is not added a second time.
        QCOMPARE(qm::ToQtFilters(qm::text::kArchiveFilter), QStringList({"Vorn Rez File (*.rez)"}));
        // A description that shows its pattern reads exactly as written (the dialog shows every file
        // under "*.*": replaceDialogFilterShowsEveryFile).
        QCOMPARE(qm::ToQtFilters("Text|*.txt;*.md|All File (*.*)|*.*"),
                 QStringList({"Text (*.txt *.md)", "All File (*.*)"}));
        QCOMPARE(qm::ToQtFilters(qm::text::kAllFilesFilter), QStringList({"All File (*.*)"}));
    }

    void dropOnTheListOpensTheFirstFile() {
        QMimeData mime;
        // The second file does not exist, so an attempt to open it as well would log a message.
        mime.setUrls({QUrl::fromLocalFile(archive), QUrl::fromLocalFile(dir.filePath("other.rez"))});
        QWidget* target = window->List().ListView()->viewport();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(app->reader.IsOpen());
        QCOMPARE(window->Tree().NodeCount(), 4);
        QVERIFY(fake->Messages().empty());

        QMimeData text;
        // Plain text carries no file address and is refused as it enters, before any drop.
        text.setText("not a file");
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &refused);
        QVERIFY(!refused.isAccepted());
    }

    void contextMenusAndDoubleClick() {
        window->OnListRightClick();
        window->OnTreeRightClick();
        QCOMPARE(window->LastPopup(), nullptr);  // empty list, empty tree
        Open();
        window->OnTreeRightClick();
        QCOMPARE(window->LastPopup(), nullptr);  // nodes but none selected
        window->Tree().SetSelectedNode(NodeWithData(3));
        QTreeView* tree = window->Tree().View();
        // D is selected and the right click lands on the root, so the test can tell the selected
        // node from the one under the mouse.
        const QPoint onRoot = tree->visualRect(NodeIndex(NodeWithData(0))).center();
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, onRoot);
        // The click sends only the press and the release, so the event that asks for the menu is
        // sent separately.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, onRoot, tree->viewport()->mapToGlobal(onRoot));
        QApplication::sendEvent(tree->viewport(), &menuEvent);
        QCOMPARE(window->LastPopup(), window->DirectoryMenu());
        QCOMPARE(window->Tree().SelectedNode(), NodeWithData(3));  // the node under the mouse is not selected
        // An open popup takes the mouse for itself, so it is put away before the next step.
        window->DirectoryMenu()->hide();
        window->OnListRightClick();
        QCOMPARE(window->LastPopup(), window->ItemMenu());  // rows, none selected
        window->ItemMenu()->hide();

        fake->log.clear();
        fake->tempPaths.push_back(QFile::encodeName(dir.filePath("tmpname")).toStdString());
        window->List().SelectRow(0);
        // The click lands away from row 0, so it is the selected row that is opened. A temporary
        // name is the first thing OpenItem asks for.
        QTest::mouseDClick(window->List().ListView()->viewport(), Qt::LeftButton, {}, QPoint(300, 300));
        QCOMPARE(First(), std::string("tempname"));
    }

    void commandsReachTheirOperations() {
        Open();
        window->Tree().SetSelectedNode(NodeWithData(0));
        window->List().SelectRow(0);
        // A command and the first line it must log. That first call is enough to tell that the
        // action is wired to the right operation.
        struct Case {
            Command command;
            std::string firstCall;
        };
        // The three extractions ask the same question first, so these rows do not tell them from
        // one another.
        const Case cases[] = {
            {Command::ExtractDirectory, "folder|Save to"},
            {Command::ExtractSelected, "folder|Save to"},
            {Command::ExtractAll, "folder|Save to"},
            {Command::OpenItem, "tempname"},
            {Command::Replace, "openfile|Open|All File (*.*)|*.*"},
            {Command::SearchItem, "input|Enter file name to search|Search|"},
        };
        for (const Case& c : cases) {
            fake->log.clear();
            window->Action(c.command)->trigger();
            // Must come before front(), which may not be called on an empty log.
            QVERIFY2(!fake->log.empty(), c.firstCall.c_str());
            QVERIFY2(fake->log.front() == c.firstCall, (fake->log.front() + " != " + c.firstCall).c_str());
        }
    }

    void searchShowsEachMatchInTreeAndList() {
        Open();
        // Typed in capitals to show that case is ignored. The match is item 6, deep.BIN, inside E,
        // which is item 5.
        fake->inputAnswers.push_back(std::string("DEEP"));
        window->Action(Command::SearchItem)->trigger();
        QCOMPARE(window->Tree().SelectedNode(), NodeWithData(5));
        QVERIFY(window->Tree().View()->isExpanded(NodeIndex(NodeWithData(3))));
        QCOMPARE(ListColumn(0), QStringList({"deep.BIN"}));
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({0}));
        fake->log.clear();
        // Next carries on after the match with the same text. Nothing else matches, so it reports
        // the end and does not start over.
        QTest::keyClick(window.get(), Qt::Key_F3);
        QCOMPARE(fake->Messages(), std::vector<std::string>({"message|Search|48|End of file"}));
    }

    void aboutBox() {
        fake->messageAnswers.push_back(qm::IDNO);
        window->Action(Command::About)->trigger();
        // 68 is 64 for the information icon plus 4 for the Yes and No buttons. After No nothing
        // but the message is logged.
        QCOMPARE(fake->log,
                 std::vector<std::string>({"message|About|68|Author: Dellwyn\r\nOpen the author's home page ?"}));
        fake->log.clear();
        fake->messageAnswers.push_back(qm::IDYES);
        window->Action(Command::About)->trigger();
        // Yes adds one call, which opens the home page set by the build.
        QCOMPARE(fake->log.size(), std::size_t(2));
        QCOMPARE(fake->log[1], "shell|" + std::string(QM_AUTHOR_HOME_PAGE));
    }

    void exitClosesTheArchive() {
        Open();
        QVERIFY(app->reader.IsOpen());
        window->Action(Command::Exit)->trigger();
        // Exit closes the window but does not destroy it, so its tree and reader can still be
        // looked at here.
        QVERIFY(!window->isVisible());
        QVERIFY(!app->reader.IsOpen());
        QCOMPARE(window->Tree().NodeCount(), 0);
    }

    void messageBoxFlags_data() {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        // 16, 48 and 64 choose the icon and leave the single OK button; the 4 inside 68 asks for
        // Yes and No.
        QTest::newRow("error") << 16u << int(QMessageBox::Critical) << int(QMessageBox::Ok);
        QTest::newRow("warning") << 48u << int(QMessageBox::Warning) << int(QMessageBox::Ok);
        QTest::newRow("information") << 64u << int(QMessageBox::Information) << int(QMessageBox::Ok);
        QTest::newRow("about") << 68u << int(QMessageBox::Information) << int(QMessageBox::Yes | QMessageBox::No);
    }
    void messageBoxFlags() {
        QFETCH(uint, flags);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QMessageBox box;
        qm::ConfigureMessageBox(box, flags);
        QCOMPARE(int(box.icon()), icon);
        QCOMPARE(int(box.standardButtons()), buttons);
        // The text holds "\r\n", as aboutBox shows, and DisplayText turns it into the single
        // newline that Qt expects.
        QCOMPARE(qm::DisplayText(qm::NameEncoding(), qm::text::kAboutText),
                 QString("Author: Dellwyn\nOpen the author's home page ?"));
    }

    void detailedBoxKeepsTheTextAndShowsTheCauseApart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<QString>("detail");
        QTest::newRow("cause") << Q(qm::text::kFalied) << 16u << QString("No space left on device");
        // Both lines must arrive as they are: neither may be cut off or moved into the main text.
        QTest::newRow("two-line cause") << Q(qm::text::kFalied) << 16u << QString("cannot write\nPermission denied");
        // Without a cause the box must show no details at all.
        QTest::newRow("no cause") << Q(qm::text::kSuccessfully) << 64u << QString();
    }
    void detailedBoxKeepsTheTextAndShowsTheCauseApart() {
        QFETCH(QString, text);
        QFETCH(uint, flags);
        QFETCH(QString, detail);
        window->SetServices(nullptr, fake.get(), fake.get());  // the Qt message boxes
        QString shownText, shownDetail, shownTitle;
        bool shown = false;
        // Set up before the call below, which returns only when the box has been answered. `shown`
        // tells a box that never came up from one with empty texts.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            shown = true;
            shownText = box->text();
            shownDetail = box->detailedText();
            shownTitle = box->windowTitle();
            // Pressing the box's own button ends the call, so the result also checks that Qt's OK
            // becomes IDOK.
            box->button(QMessageBox::Ok)->click();
        });
        const int pressed = window->Bundle().messages.ShowDetailedMessage(text.toStdString(), qm::text::kError, flags,
                                                                          detail.toStdString());
        QVERIFY(shown);
        QCOMPARE(pressed, qm::IDOK);
        QCOMPARE(shownText, text);
        QCOMPARE(shownDetail, detail);
        QCOMPARE(shownTitle, Q(qm::text::kError));
    }

    void cp932NamesAreExtractedOpenedAndFoundAsShown() {
        // テスト.TXT and アイ/ウ.BIN, stored in CP932.
        ArchiveBuilder b;
        // The second byte of each character falls in the range of the ASCII letters: \x65 is also
        // "e" and \x58 also "X". Code that changed case byte by byte would spoil these names.
        b.AddFile(ArchiveBuilder::kRoot, "\x83\x65\x83\x58\x83\x67", "TXT", std::string_view("data"));
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "\x83\x41\x83\x43");
        b.AddFile(d, "\x83\x45", "BIN", std::string_view("u"));
        const QString path = dir.filePath("cp932.rez");
        QVERIFY(b.Write(QFile::encodeName(path).toStdString()));
        // Named() can come back empty, so it is checked before it is used below.
        const std::optional<qm::NameEncoding> cp932 = qm::NameEncoding::Named("CP932");
        QVERIFY(cp932);
        window.reset();
        // The encoding is fixed when the window is built, so the fixture's window is replaced by
        // one made for CP932.
        window = std::make_unique<qm::MainWindow>(*app, *cp932);
        window->SetServices(fake.get(), fake.get(), fake.get());
        window->OnMainWindowCreated(std::nullopt);
        window->OpenArchive(QFile::encodeName(path).toStdString());
        window->Tree().SetSelectedNode(NodeWithData(0));
        QCOMPARE(ListColumn(0), QStringList({Q("テスト.TXT")}));

        QTemporaryDir out;
        QVERIFY(out.isValid());
        fake->folderAnswers.push_back(QFile::encodeName(out.path()).toStdString());
        window->Action(Command::ExtractDirectory)->trigger();  // the root: its items straight into the folder
        QStringList written = QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Sorted by character code, to match the expected order whatever order the folder listing
        // used.
        written.sort();
        QCOMPARE(written, QStringList({Q("アイ"), Q("テスト.TXT")}));
        QCOMPARE(Contents(out.filePath(Q("テスト.TXT"))), QByteArray("data"));
        // The directory's name is converted as well as the file's, each part of the path by
        // itself.
        QCOMPARE(Contents(out.filePath(Q("アイ/ウ.BIN"))), QByteArray("u"));

        fake->log.clear();
        const std::string temp = QFile::encodeName(out.filePath("opened")).toStdString();
        fake->tempPaths.push_back(temp);
        window->List().SelectRow(0);
        window->Action(Command::OpenItem)->trigger();
        // The file that is opened is the temporary name, a dot and the item's name as shown, so
        // the shell gets UTF-8 and not the stored bytes.
        QCOMPARE(fake->Lines("shell"), std::vector<std::string>({"shell|" + temp + ".テスト.TXT"}));

        // Typed in UTF-8 while the archive holds CP932, so the two can only match once the stored
        // name has been converted.
        fake->inputAnswers.push_back(std::string("ウ"));
        window->Action(Command::SearchItem)->trigger();
        const QModelIndex found = NodeIndex(window->Tree().SelectedNode());
        QCOMPARE(window->Tree().Model().data(found, Qt::DisplayRole).toString(), Q("アイ"));
        QCOMPARE(ListColumn(0), QStringList({Q("ウ.BIN")}));
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({0}));
        // Part of a name. The last match was item 3 and this one is item 1, so a new search begins
        // at the top and not at the place reached.
        fake->inputAnswers.push_back(std::string("スト"));
        window->Action(Command::SearchItem)->trigger();
        QCOMPARE(window->Tree().SelectedNode(), NodeWithData(0));
        QCOMPARE(ListColumn(0), QStringList({Q("テスト.TXT")}));
        QCOMPARE(window->List().SelectedRows(), std::vector<std::int32_t>({0}));
        QVERIFY(fake->Messages().empty());  // no "End of file"
    }

    void dropsAreAnsweredAsCopiesNeverAsMoves_data() {
        QTest::addColumn<bool>("report");
        QTest::addColumn<int>("possible");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("proposed");
        QTest::addColumn<int>("answer");  // IgnoreAction: refused
        const int move = Qt::MoveAction, copy = Qt::CopyAction, link = Qt::LinkAction;
        const int shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        // The two modes have views of their own, and each has to answer drops by the same rule.
        for (const bool report : {false, true}) {
            const char* view = report ? "report" : "list";
            // The source allows all three actions and Shift proposes a move. The answer has to be
            // a copy, because a source that is told "moved" may delete its file.
            QTest::addRow("%s: move proposed", view) << report << (move | copy | link) << shift << move << copy;
            QTest::addRow("%s: copy proposed", view) << report << (move | copy) << ctrl << copy << copy;
            QTest::addRow("%s: link proposed", view)
                << report << (move | copy | link) << (ctrl | shift) << link << link;
            // No copy is allowed here, so the link is the next choice; a move is not taken even
            // when it is the one proposed.
            QTest::addRow("%s: move or link", view) << report << (move | link) << shift << move << link;
            // Only a move is on offer, so the drag is refused altogether.
            QTest::addRow("%s: move only", view) << report << move << shift << move << int(Qt::IgnoreAction);
        }
    }
    void dropsAreAnsweredAsCopiesNeverAsMoves() {
        QFETCH(bool, report);
        QFETCH(int, possible);
        QFETCH(int, modifiers);
        QFETCH(int, proposed);
        QFETCH(int, answer);
        if (report) window->Action(Command::ViewTable)->trigger();
        QWidget* target = window->List().CurrentView()->viewport();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(archive)});
        const auto actions = Qt::DropActions(possible);
        const auto keys = Qt::KeyboardModifiers(modifiers);
        QDragEnterEvent enter(QPoint(10, 10), actions, &mime, Qt::LeftButton, keys);
        // Qt works out the proposal from the allowed actions and the keys. Checking it first makes
        // sure the row tests the case it is named after.
        QCOMPARE(int(enter.proposedAction()), proposed);
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(QPoint(12, 12), actions, &mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(12, 12), actions, &mime, Qt::LeftButton, keys);
        QCOMPARE(int(drop.proposedAction()), proposed);
        QApplication::sendEvent(target, &drop);
        const bool accepted = answer != Qt::IgnoreAction;
        // The answer must be the same at every stage: entering, moving and dropping. A refused
        // event has no action worth comparing.
        for (QDropEvent* e : {static_cast<QDropEvent*>(&enter), static_cast<QDropEvent*>(&move), &drop}) {
            QCOMPARE(e->isAccepted(), accepted);
            if (accepted) QCOMPARE(int(e->dropAction()), answer);
        }
        // A refused drop opens nothing, so the tree keeps its 0 nodes in place of the sample's 4.
        QCOMPARE(app->reader.IsOpen(), accepted);
        QCOMPARE(window->Tree().NodeCount(), accepted ? 4 : 0);
    }

    void dialogsStartWithoutTheLastChosenFile() {
        window->SetServices(fake.get(), nullptr, fake.get());  // the Qt dialogs
        // The first dialog is accepted with a file, so there is a last choice that the second
        // dialog could wrongly offer again.
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            // As the user types it: selectFile() leaves a line edit that has the focus alone.
            if (auto* edit = d->findChild<QLineEdit*>()) edit->setText(archive);
            static_cast<QDialog*>(d)->accept();  // QFileDialog keeps its accept() protected
        });
        window->Action(Command::OpenArchive)->trigger();
        QVERIFY(app->reader.IsOpen());
        window->Tree().SetSelectedNode(NodeWithData(0));
        window->List().SelectRow(0);

        // Not empty to begin with: the test expects an empty selection and empty text, which would
        // pass unseen if the dialog never opened.
        QStringList selected = {"(not shown)"};
        QString typed = "(not shown)", title, folder;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            selected = d->selectedFiles();
            const auto* edit = d->findChild<QLineEdit*>();
            typed = edit ? edit->text() : QString("(no line edit)");
            title = d->windowTitle();
            folder = d->directory().absolutePath();
            d->reject();
        });
        window->Action(Command::Replace)->trigger();
        QCOMPARE(title, Q(qm::text::kOpen));
        QCOMPARE(selected, QStringList());
        QCOMPARE(typed, QString());
        QCOMPARE(folder, QDir(dir.path()).absolutePath());  // the folder is kept
        QVERIFY(fake->Messages().empty());                  // cancelled: nothing replaced
    }

    // Replace's dialog reads "All File (*.*)" exactly and still lists a file without a dot; closing it
    // leaves no QtProject settings file behind.
    void replaceDialogFilterShowsEveryFile() {
        const QString folder = dir.filePath("pick");
        QVERIFY(QDir().mkpath(folder));
        // "nodot" is the file that matters: a filter taking "*.*" literally would hide it and show
        // only "with.dot".
        for (const char* name : {"nodot", "with.dot"}) {
            QFile f(folder + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Name and time of change together, so a file that was rewritten is noticed as well as a
        // new one.
        const auto qtFiles = [&] {
            QStringList out;
            for (const QFileInfo& f : QDir(config).entryInfoList({"QtProject*"}, QDir::Files))
                out << f.fileName() + " " + QString::number(f.lastModified().toMSecsSinceEpoch());
            return out;
        };
        // Taken before the dialog opens. Files that were already there are no failure as long as
        // they stay unchanged.
        const QStringList before = qtFiles();

        Open();
        window->Tree().SetSelectedNode(NodeWithData(0));
        window->List().SelectRow(0);
        window->SetServices(fake.get(), nullptr, fake.get());  // the Qt dialogs
        window->QtDialogService().SetFolders(folder, QString());
        QStringList filters, shown;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            filters = d->nameFilters();
            // The name Qt's own file dialog gives its list of files; a native dialog would have no
            // such child.
            auto* view = d->findChild<QListView*>("listView");
            (void)QTest::qWaitFor([&] { return view && view->model()->rowCount(view->rootIndex()) >= 2; }, 5000);
            if (view)
                for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                    shown << view->model()->index(r, 0, view->rootIndex()).data().toString();
            d->reject();
        });
        window->Action(Command::Replace)->trigger();
        QCOMPARE(filters, QStringList({"All File (*.*)"}));
        // The dialog's sort order is not under test.
        shown.sort();
        QCOMPARE(shown, QStringList({"nodot", "with.dot"}));
        QCOMPARE(qtFiles(), before);
    }

    // The walk's boxes stand in front of the nodes found so far.
    void treeShowsTheNodesFoundBehindTheWalksBoxes() {
        ArchiveBuilder b;
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "First");
        b.AddFile(d, "x", "TXT", std::string_view("x"));
        // An entry of a kind the walk does not know, placed after a good directory, so that the
        // box comes up when First has already been found.
        b.AddBadKind(ArchiveBuilder::kRoot, 7);
        const QString path = dir.filePath("bad.rez");
        QVERIFY(b.Write(QFile::encodeName(path).toStdString()));
        // Takes the place of the message box and notes which nodes the tree shows at that very
        // moment; after the open it would be too late to tell.
        class Witness final : public qm::MessageBoxService {
        public:
            explicit Witness(qm::MainWindow& w) : window(w) {}
            qm::MainWindow& window;
            QStringList shown;
            int ShowMessage(std::string_view text, std::string_view, std::uint32_t) override {
                QStringList nodes;
                const QAbstractItemModel& m = window.Tree().Model();
                for (int r = 0; r < m.rowCount(); ++r) {
                    nodes << m.index(r, 0).data().toString();
                    const QModelIndex root = m.index(r, 0);
                    // Two levels are enough here: the root and the directories right under it.
                    for (int c = 0; c < m.rowCount(root); ++c) nodes << m.index(c, 0, root).data().toString();
                }
                shown << QString::fromStdString(std::string(text)) + ": " + nodes.join(",");
                // Answers at once, without a box, so the walk goes on.
                return qm::IDOK;
            }
        } witness(*window);
        window->SetServices(&witness, fake.get(), fake.get());
        window->OpenArchive(QFile::encodeName(path).toStdString());
        // One box for the one bad entry, with both nodes already in the tree behind it.
        QCOMPARE(witness.shown, QStringList({"Bad item type: ROOT,First"}));
    }

    // An open that fails shows no counts of the archive it closed, behind its box or after it.
    void failedOpenLeavesNoCounts() {
        window->OpenArchive(QFile::encodeName(archive).toStdString());
        window->Tree().SetSelectedNode(NodeWithData(0));
        window->List().Publish();
        // The counts arrive in the status bar with a delay, and they have to be there first, or
        // their absence later would prove nothing.
        QTRY_VERIFY(window->StatusLabel()->text().contains(" files, "));
        class Witness final : public qm::MessageBoxService {
        public:
            explicit Witness(qm::MainWindow& w) : window(w) {}
            qm::MainWindow& window;
            QStringList shown;
            int ShowMessage(std::string_view text, std::string_view, std::uint32_t) override {
                // Reads the label while the message is up, which catches counts that would be
                // cleared only afterwards.
                shown << QString::fromStdString(std::string(text)) + ": " + window.StatusLabel()->text();
                return qm::IDOK;
            }
        } witness(*window);
        window->SetServices(&witness, fake.get(), fake.get());
        window->OpenArchive(QFile::encodeName(dir.filePath("missing.rez")).toStdString());
        // Nothing after the colon: the status was already empty when the box appeared.
        QCOMPARE(witness.shown, QStringList({"Failed to open file: "}));
        QCOMPARE(window->StatusLabel()->text(), QString());
    }

    void longTextsAreReadableAsToolTips() {
        ArchiveBuilder b;
        const auto e = b.AddFile(ArchiveBuilder::kRoot, "a_file_name_far_wider_than_its_column_of_two_hundred_pixels",
                                 "DDS", std::string_view("x"));
        // A high position fills all eight hexadecimal digits of the Pos cell. Only the record is
        // changed, and the test never reads the data behind it.
        b.At(e).dataPos = 0x7FFFFFF0;
        b.AddFile(ArchiveBuilder::kRoot, "noext", "", std::string_view("y"));
        // Each directory goes inside the one before, so the long name stands four levels down,
        // where the indent takes even more of its room.
        auto deep = ArchiveBuilder::kRoot;
        for (const char* name : {"one", "two", "three", "a_directory_name_that_the_tree_cannot_show_whole"})
            deep = b.AddDir(deep, name);
        const QString path = dir.filePath("long.rez");
        QVERIFY(b.Write(QFile::encodeName(path).toStdString()));
        window->OpenArchive(QFile::encodeName(path).toStdString());
        window->Tree().SetSelectedNode(NodeWithData(0));
        window->Action(Command::ViewTable)->trigger();

        qm::ListModel& list = window->List().Model();
        QCOMPARE(ListText(0, 2), QString("7FFFFFF0"));
        for (int row = 0; row < list.rowCount(); ++row)
            for (int column = 0; column < qm::kListColumns; ++column) {
                const QModelIndex i = list.index(row, column);
                // Holds for each cell, the empty ones included: the type of noext gives an empty
                // tip.
                QCOMPARE(list.data(i, Qt::ToolTipRole).toString(), list.data(i, Qt::DisplayRole).toString());
            }
        QCOMPARE(list.data(list.index(0, 0), Qt::ToolTipRole).toString(),
                 QString("a_file_name_far_wider_than_its_column_of_two_hundred_pixels"));

        qm::TreeModel& tree = window->Tree().Model();
        QStringList tips;
        for (qm::NodeId n = 0; n < window->Tree().NodeCount(); ++n) {
            // Nodes inside collapsed directories are checked too, because the model is asked and
            // not the view.
            QCOMPARE(tree.data(NodeIndex(n), Qt::ToolTipRole), tree.data(NodeIndex(n), Qt::DisplayRole));
            tips << tree.data(NodeIndex(n), Qt::ToolTipRole).toString();
        }
        QVERIFY(tips.contains("a_directory_name_that_the_tree_cannot_show_whole"));

        // Hovering the cut Pos cell shows it whole.
        QTreeView* view = window->List().ReportView();
        // The cell has no place to point at until the view has laid out its rows.
        QTRY_VERIFY(view->visualRect(list.index(0, 2)).isValid());
        const QPoint at = view->visualRect(list.index(0, 2)).center();
        // Sent directly, which spares the test the hover delay before Qt asks for a tool tip.
        QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), QString("7FFFFFF0"));
        // There is one tool tip for the whole application, so it is put away before the next test.
        QToolTip::hideText();
    }

    void progressBarShowsLongWork() {
        qm::Services s = window->Bundle();
        // Progress is optional in the bundle, so the pointer is checked before it is used.
        QVERIFY(s.progress);
        s.progress->Progress(50, 200);
        QVERIFY(window->ProgressBar()->isVisible());
        // 50 of 200 is 25 percent.
        QCOMPARE(window->ProgressBar()->value(), 25);
        // Setting a status text, even an empty one, ends the progress display, so an operation
        // that clears its status also puts the bar away.
        s.status.SetStatusText("");
        QVERIFY(!window->ProgressBar()->isVisible());
    }

    void programStartsOnTheSampleAndCloses() {
        QProcess program;
        // The program's own output goes to the test's output, where it helps to explain a failure.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
#ifdef QM_SAMPLE_ARCHIVE
        const QString sample = QStringLiteral(QM_SAMPLE_ARCHIVE);
#else
        const QString sample = archive;
#endif
        // The sample may be named by the build, so a wrong path is told apart from a program that
        // fails to open it.
        QVERIFY(QFile::exists(sample));
        program.start(QM_PROGRAM_PATH, {sample});
        QVERIFY(program.waitForStarted(10000));
        // False means that the 1.5 seconds ran out with the program still alive, which is what is
        // wanted.
        QVERIFY(!program.waitForFinished(1500));  // still running with the archive open
        program.terminate();                      // closes the window the ordinary way
        QVERIFY(program.waitForFinished(10000));
        // A process killed by the signal itself counts as crashed, so a normal exit shows that the
        // program handled it and closed in order.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // --report-painted: one line, printed from the event loop after the opened archive's tree was painted;
    // nothing for the empty window, nothing again on later paints.
    void treePaintIsReportedOnceAfterTheTreeIsDrawn() {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
        QVERIFY(out);
        // Reads the file from the start and leaves the position at the end. The window writes to
        // the same stream, which needs a seek between reading and writing, and its next line must
        // not land on the earlier text.
        auto printed = [&out] {
            std::fflush(out.get());
            std::rewind(out.get());
            QByteArray text;
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, out.get())) text += buffer;
            std::fseek(out.get(), 0, SEEK_END);
            return QString::fromUtf8(text);
        };
        // Asked for before the open, so that the empty window's paint is covered too.
        window->ReportTreePainted(out.get());
        window->Tree().View()->viewport()->repaint();
        // The line is printed from the event loop, so a wrong one for the empty window would
        // appear only now.
        QCoreApplication::processEvents();
        QCOMPARE(printed(), QString());
        Open();
        QCOMPARE(printed(), QString());  // the tree is not drawn yet
        const QString line = QString("tree painted: %1 items\n").arg(app->table.Count());
        // Waiting runs the event loop, which paints the tree and then prints the line.
        QTRY_COMPARE_WITH_TIMEOUT(printed(), line, 30000);
        window->Tree().View()->viewport()->repaint();
        QCoreApplication::processEvents();
        // Still the same single line: a second report would stand after it in the file.
        QCOMPARE(printed(), line);
    }

    // The program itself prints the line on standard output, and still ends cleanly on SIGTERM.
    void programReportsTheTreePainted() {
#ifdef QM_SAMPLE_ARCHIVE
        const QString sample = QStringLiteral(QM_SAMPLE_ARCHIVE);
#else
        const QString sample = archive;
#endif
        // Opened in this process as well, to learn the number of items the program has to print.
        window->OpenArchive(QFile::encodeName(sample).toStdString());
        const std::int32_t items = app->table.Count();
        QVERIFY(items > 0);
        QProcess program;
        // Standard output is kept apart, so that warnings on the error channel cannot get into the
        // line that is read.
        program.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Settings go to a folder of the test's own, so the user's are neither read nor changed.
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        program.setProcessEnvironment(env);
        program.start(QM_PROGRAM_PATH, {"--report-painted", sample});
        QVERIFY(program.waitForStarted(10000));
        QDeadlineTimer deadline(60000);
        // Ends with a line, with the program's end or after 60 seconds. It waits a second at most
        // each time, or less when less is left, so the three conditions are looked at again often.
        while (!program.canReadLine() && !deadline.hasExpired() && program.state() == QProcess::Running)
            program.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 1000)));
        // The text must match up to the newline. If the loop ended without a line, this compares
        // with an empty string and fails.
        QCOMPARE(QString::fromUtf8(program.readLine()), QString("tree painted: %1 items\n").arg(items));
        program.terminate();
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // SIGTERM and SIGINT end the program cleanly while a message box waits for its OK, as at any other time.
    void terminateEndsTheProgramBehindAMessageBox_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void terminateEndsTheProgramBehindAMessageBox() {
        QFETCH(int, signal);
        const QString notAnArchive = dir.filePath("plain.rez");
        QFile f(notAnArchive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an archive");
        // Closed before the program starts, so that the bytes are in the file when it is read.
        f.close();
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        program.setProcessEnvironment(env);
        program.start(QM_PROGRAM_PATH, {notAnArchive});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(!program.waitForFinished(1500));  // "Failed to open file" is up, waiting for its OK
        // QProcess::terminate() can send only SIGTERM, so the signal is sent directly to cover
        // SIGINT too.
        QVERIFY(::kill(static_cast<pid_t>(program.processId()), signal) == 0);
        QVERIFY(program.waitForFinished(10000));
        // Either signal left to its default action would count as a crash. The exit is normal only
        // if the box's own event loop was ended as well.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_MAIN(UiTest)
#include "ui_test.moc"
