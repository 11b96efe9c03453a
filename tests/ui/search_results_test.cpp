// The list of every match of a name search in the Qt program, offscreen: its shortcut, its rows, and the
// chosen row shown in the tree and the list.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>

#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"
#include "ui/SearchResults.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;

// Drives the search for every match through the window's own SearchAll action and checks what it
// leaves selected. The archive is built once and shared; each test gets a fresh window. The
// results list is modal, so a test's steps are queued on a zero timer before the action is
// triggered and run inside the dialog's event loop. The tree and list are checked after the
// trigger returns, when the chosen row has been applied.
class SearchResultsTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;

    // Runs `act` on the results dialog once it is up, then triggers the command with `text` typed.
    void WithDialog(const std::string& text, std::function<void(qm::SearchResultsDialog&)> act) {
        // The fake hands this out as the typed text, so it has to be queued before the command
        // asks for it.
        fake->inputAnswers.push_back(text);
        bool seen = false;
        // Queued ahead of trigger(), which does not return until the dialog closes. If another box
        // or none is up, `seen` stays false and the check below fails.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = dynamic_cast<qm::SearchResultsDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            act(*dialog);
        });
        window->Action(Command::SearchAll)->trigger();
        QVERIFY(seen);
    }
    // One string a row, "path|size"; a directory has no size, so its row ends in the bar, as
    // "Docs/Deep|".
    static QStringList Rows(const qm::SearchResultsDialog& dialog) {
        QStringList out;
        const QAbstractItemModel* m = dialog.View()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, 0).data().toString() + "|" + m->index(r, 1).data().toString();
        return out;
    }
    // Scans the nodes for the one carrying this item index; kNoNode if the item is no directory in
    // the tree.
    qm::NodeId NodeOf(std::int32_t directory) {
        for (qm::NodeId n = 0; n < window->Tree().NodeCount(); ++n)
            if (window->Tree().NodeData(n) == directory) return n;
        return qm::kNoNode;
    }
    // Item indexes in place of row numbers, so a check names the file itself, wherever the list
    // puts it.
    std::vector<std::int32_t> SelectedItems() {
        std::vector<std::int32_t> out;
        for (std::int32_t r : window->List().SelectedRows()) out.push_back(window->List().RowData(r));
        return out;
    }

private slots:
    // 1 read.TXT, 2 Docs/, 3 Docs/readme.TXT, 4 Docs/Deep/, 5 Docs/Deep/README2.BIN
    void initTestCase() {
        QVERIFY(dir.isValid());
        archive = dir.filePath("r.rez");
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "read", "TXT", std::string_view("r"));
        const auto docs = b.AddDir(ArchiveBuilder::kRoot, "Docs");
        // 2048 bytes make exactly the "2 KB" expected in the row.
        b.AddFile(docs, "readme", "TXT", std::string(2048, 'x'));
        const auto deep = b.AddDir(docs, "Deep");
        b.AddFile(deep, "README2", "BIN", std::string_view("12345"));
        QVERIFY(b.Write(qm::testing::Local(archive)));
    }
    void init() { QVERIFY(NewWindow()); }
    void cleanup() { CloseWindow(); }

    // The search's boxes, the text asked for and the list of matches, stand over the window's middle,
    // wherever the window is.
    void boxesCentreOnTheWindow() {
        window->SetServices(fake.get(), nullptr, fake.get());  // the Qt dialogs
        window->OpenArchive(qm::testing::Local(archive));
        // Away from the screen's middle, and larger than the list of matches.
        const QRect screen = window->screen()->availableGeometry();
        window->resize(640, 420);
        window->move(screen.topLeft());
        QTRY_COMPARE(window->frameGeometry().topLeft(), screen.topLeft());
        const QPoint middle = window->frameGeometry().center();
        // Were the two middles close together, a box centred on the screen would pass as centred
        // on the window.
        QVERIFY((middle - screen.center()).manhattanLength() > 100);
        QStringList centres;
        const auto where = [&](const char* name, QWidget* w) {
            const QPoint d = w->frameGeometry().center() - middle;
            // The distance is |dx| + |dy|: off by 10,14 gives 24 and passes, 20,5 gives 25 and is
            // reported with its offset.
            if (d.manhattanLength() <= 24) return QString(name) + " centred";
            return QString(name) + QString(" off by %1,%2").arg(d.x()).arg(d.y());
        };
        QTimer::singleShot(0, this, [&] {
            auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!input) return;
            QTRY_VERIFY(input->isVisible());
            centres << where("text", input);
            input->setTextValue("read");
            // Queued before accept(), so that it fires in the event loop of the list of matches,
            // which opens once the text box has closed.
            QTimer::singleShot(0, this, [&] {
                if (auto* list = dynamic_cast<qm::SearchResultsDialog*>(QApplication::activeModalWidget())) {
                    QTRY_VERIFY(list->isVisible());
                    centres << where("matches", list);
                    list->reject();
                }
            });
            input->accept();
        });
        window->Action(Command::SearchAll)->trigger();
        // A box that never came up leaves its entry out, so this also proves that both were shown,
        // in this order.
        QCOMPARE(centres, QStringList({"text centred", "matches centred"}));
    }

    void placeAndShortcut() {
        QAction* a = window->Action(Command::SearchAll);
        QVERIFY(a);
        QCOMPARE(a->text(), QString("All Matches...(&A)"));
        QCOMPARE(a->shortcut(), QKeySequence("Ctrl+Shift+F"));
        const QList<QAction*> search = window->Menus()[1]->actions();
        QCOMPARE(search.size(), 4);
        // The two standard search items come first, then the separator that sets this addition
        // apart.
        QVERIFY(search[2]->isSeparator());
        QCOMPARE(search[3], a);
    }

    // Every match with its path and size; Show on a file deep down selects its directory and its row.
    void chosenRowIsShown() {
        OpenOnRoot(archive);
        // Case is ignored and part of a name is enough: "READ" finds items 1, 3 and 5, listed in
        // item order.
        WithDialog("READ", [&](qm::SearchResultsDialog& d) {
            QCOMPARE(d.windowTitle(), QString("Search Results"));
            QCOMPARE(d.Summary()->text(), QString("3 items match \"READ\""));
            QCOMPARE(Rows(d), (QStringList{"read.TXT|1 B", "Docs/readme.TXT|2 KB", "Docs/Deep/README2.BIN|5 B"}));
            // Row 2 is item 5, which lies in directory 4, two levels down.
            d.View()->setCurrentIndex(d.View()->model()->index(2, 0));
            d.ShowButton()->click();
        });
        QCOMPARE(window->Tree().SelectedNode(), NodeOf(4));
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{5});
        // A directory chosen by Enter: its own node.
        WithDialog("deep", [&](qm::SearchResultsDialog& d) {
            QCOMPARE(Rows(d), (QStringList{"Docs/Deep|"}));
            // Enter in the view chooses the current row without the button.
            QTest::keyClick(d.View(), Qt::Key_Return);
        });
        QCOMPARE(window->Tree().SelectedNode(), NodeOf(4));
        QCOMPARE(window->List().RowCount(), 1);
    }

    void closedOrEmptyListChangesNothing() {
        OpenOnRoot(archive);
        // Row 0 carries item 1; this selection must outlast both dialogs below.
        window->List().SelectRow(0);
        WithDialog("nothing", [&](qm::SearchResultsDialog& d) {
            QCOMPARE(d.Summary()->text(), QString("No item matches \"nothing\""));
            QVERIFY(!d.ShowButton()->isEnabled());
            d.reject();
        });
        // Closing a list that does have matches must not select one either.
        WithDialog("read", [&](qm::SearchResultsDialog& d) { d.reject(); });
        QCOMPARE(window->Tree().SelectedNode(), qm::NodeId{0});
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{1});
    }
};

QTEST_MAIN(SearchResultsTest)
#include "search_results_test.moc"
