// The desktop program's browsing features beyond the menus, offscreen: sortable report columns, the
// filter box, the counts in the status bar.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;

namespace {

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// ROOT in table order: f10.BIN (3 B), f2.TXT (100 B), F1.png (50 B), g (empty entry), alpha.BIN (7 B); Sub/
// with x1.TXT. Data positions grow in table order; g and alpha share one.
bool WriteArchive(const QString& path) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "f10", "BIN", std::string(3, 'a'));
    b.AddFile(ArchiveBuilder::kRoot, "f2", "TXT", std::string(100, 'b'));
    b.AddFile(ArchiveBuilder::kRoot, "F1", "png", std::string(50, 'c'));
    b.AddFile(ArchiveBuilder::kRoot, "g", "", std::string_view());
    b.AddFile(ArchiveBuilder::kRoot, "alpha", "BIN", std::string(7, 'd'));
    const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
    b.AddFile(sub, "x1", "TXT", std::string_view("x"));
    return b.Write(Local(path));
}

}  // namespace

class FeaturesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;
    std::unique_ptr<qm::AppState> app;
    std::unique_ptr<FakeServices> fake;
    std::unique_ptr<qm::MainWindow> window;

    void OpenOnRoot() {
        window->OpenArchive(Local(archive));
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        fake->log.clear();
    }
    /// The captions the views show, top to bottom (list mode: "name.type"; report mode: the name).
    QStringList Shown() {
        QStringList out;
        auto& m = window->List().Model();
        for (int r = 0; r < m.rowCount(); ++r) out << m.data(m.index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
    std::vector<std::int32_t> SelectedItems() {
        std::vector<std::int32_t> out;
        for (std::int32_t row : window->List().SelectedRows()) out.push_back(window->List().RowData(row));
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        archive = dir.filePath("features.rez");
        QVERIFY(WriteArchive(archive));
    }

    void init() {
        app = std::make_unique<qm::AppState>();
        fake = std::make_unique<FakeServices>();
        window = std::make_unique<qm::MainWindow>(*app, qm::NameEncoding());
        window->SetServices(fake.get(), fake.get(), fake.get());
        window->OnMainWindowCreated(std::nullopt);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        window.reset();
        fake.reset();
        app.reset();
    }

    void sortingOrder_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("name, natural") << 0 << 1 << QStringList{"alpha", "F1", "f2", "f10", "g"};
        QTest::newRow("name reversed") << 0 << 2 << QStringList{"g", "f10", "f2", "F1", "alpha"};
        QTest::newRow("type, then name") << 1 << 1 << QStringList{"g", "alpha", "f10", "F1", "f2"};
        QTest::newRow("position, ties in table order") << 2 << 1 << QStringList{"f10", "f2", "F1", "g", "alpha"};
        QTest::newRow("size") << 3 << 1 << QStringList{"g", "f10", "alpha", "F1", "f2"};
        QTest::newRow("size reversed") << 3 << 2 << QStringList{"f2", "F1", "alpha", "f10", "g"};
        QTest::newRow("volume: ties keep table order") << 4 << 1 << QStringList{"f10", "f2", "F1", "g", "alpha"};
        QTest::newRow("three clicks: ascending again") << 0 << 3 << QStringList{"alpha", "F1", "f2", "f10", "g"};
    }
    void sortingOrder() {
        QFETCH(int, column);
        QFETCH(int, clicks);
        QFETCH(QStringList, expected);
        OpenOnRoot();
        window->Action(Command::ViewTable)->trigger();
        QHeaderView* header = window->List().ReportView()->header();
        for (int i = 0; i < clicks; ++i)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
        QCOMPARE(Shown(), expected);
        QCOMPARE(header->sortIndicatorSection(), column);
    }

    // The sort stays through refills and keeps the selection; list mode shows table order.
    void sortSurvivesRefillAndListModeKeepsTableOrder() {
        OpenOnRoot();
        window->Action(Command::ViewTable)->trigger();
        window->List().Publish();
        window->List().SelectRow(1);  // f2
        window->List().SortBy(3);
        QCOMPARE(Shown(), (QStringList{"g", "f10", "alpha", "F1", "f2"}));
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{2});
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);  // Sub
        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"g", "f10", "alpha", "F1", "f2"}));
        window->Action(Command::ViewList)->trigger();
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"}));
        // The operations still see the rows in the order of the fill.
        QCOMPARE(window->List().RowData(0), 1);
    }

    void filterResults_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("folded like the search") << "f1" << QStringList{"f10.BIN", "F1.png"};
        QTest::newRow("the type is part of the name") << ".bin" << QStringList{"f10.BIN", "alpha.BIN"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
        QTest::newRow("empty shows all") << "" << QStringList{"f10.BIN", "f2.TXT", "F1.png", "g", "alpha.BIN"};
    }
    void filterResults() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        OpenOnRoot();
        window->List().FilterBox()->setText(text);
        QCOMPARE(Shown(), expected);
        QCOMPARE(window->List().RowCount(), 5);  // the list's rows stay; the views show fewer
    }

    // The filter works with the sort, stays for the next directory, and a search match that it hides is shown.
    void filterWithSortRefillAndSearch() {
        OpenOnRoot();
        window->Action(Command::ViewTable)->trigger();
        window->List().SortBy(0);
        window->List().FilterBox()->setText("F");
        QCOMPARE(Shown(), (QStringList{"F1", "f2", "f10"}));
        window->List().FilterBox()->setText("x");
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);
        window->List().Publish();
        QCOMPARE(Shown(), (QStringList{"x1"}));

        window->Tree().SetSelectedNode(0);
        window->List().Publish();
        window->List().FilterBox()->setText("alpha");
        fake->inputAnswers.push_back(std::string("f2"));
        window->Action(Command::SearchItem)->trigger();
        QCOMPARE(window->List().FilterBox()->text(), QString());
        QCOMPARE(SelectedItems(), std::vector<std::int32_t>{2});
    }

    void counts() {
        OpenOnRoot();
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B"));
        window->List().SelectRow(1);
        window->List().SelectRow(2);
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B; 2 selected, 150 B"));
        window->List().FilterBox()->setText("f");
        QCOMPARE(window->StatusLabel()->text(), QString("5 files, 160 B; 3 shown; 2 selected, 150 B"));
        window->List().FilterBox()->clear();
        window->Tree().SetSelectedNode(window->Tree().NodeCount() - 1);
        QCOMPARE(window->StatusLabel()->text(), QString("1 file, 1 B"));
        window->Run(Command::CloseArchive);
        QCOMPARE(window->StatusLabel()->text(), QString());
    }
};

QTEST_MAIN(FeaturesTest)
#include "features_test.moc"
