// The desktop program's upkeep menu, offscreen: it follows the six menus, and each command runs to a
// message box with its result, or to "Cancelled" when Cancel is pressed, leaving no new archive.
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "archive/ArchiveReader.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"
#include "ui/UpkeepMenu.h"
#include "ui/WindowFixture.h"

using qm::testing::ArchiveBuilder;
using qm::testing::FakeServices;
namespace fs = std::filesystem;

// Drives the upkeep commands of a real window against archives in a temporary folder and judges
// them by the text that the fake services log for each box. One two-volume archive is built before
// the first test and shared by all of them, so a test that disturbs it must put it back. Each test
// gets its own window, and the output archives are deleted after it. Answers to file and folder
// dialogs are queued on the fake before a command runs, while the output path comes from a
// callback set on the menu.
class UpkeepUiTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT
private:
    QTemporaryDir dir;
    std::string archive;
    // Not owned: it is found among the window's children, so it dies with the window and is looked
    // up again before each test.
    qm::UpkeepMenu* menu = nullptr;

    std::string Path(const char* name) const { return (fs::path(dir.path().toStdString()) / name).string(); }
    // Keeps only log entries that start with a box prefix, since rfind at position 0 is a prefix
    // test. Other logged calls therefore cannot upset the comparisons.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& l : fake->log)
            if (l.rfind("message|", 0) == 0 || l.rfind("detail|", 0) == 0) out.push_back(l);
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        archive = Path("a.rez");
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "keep", "TXT", std::string(1000, 'k'));
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "D");
        // The last argument puts this file in volume 1, which gives the tests a second volume file
        // to move away or copy.
        b.AddFile(d, "far", "BIN", std::string(500, 'f'), 1);
        QVERIFY(b.Write(archive));
        fs::create_directories(Path("src/sub"));
        std::ofstream(Path("src/sub/x.txt")) << "x";
    }
    void init() {
        QVERIFY(NewWindow());
        menu = window->findChild<qm::UpkeepMenu*>();
        QVERIFY(menu);
        fake->log.clear();
    }
    void cleanup() {
        window.reset();
        // Removing a file that does not exist is no error here, so tests that wrote no output pass
        // through as well.
        for (const char* n : {"c.rez", "c_1.rez", "n.rez"}) fs::remove(Path(n));
    }

    void menuStandsBeforeAbout() {
        const QList<QAction*> bar = window->menuBar()->actions();
        QCOMPARE(bar.size(), 7);
        QCOMPARE(bar[5]->menu(), menu->Menu());
        QCOMPARE(bar[6]->text(), QString("About(&A)"));
        QStringList items;
        for (QAction* a : menu->Menu()->actions()) items << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(items, (QStringList{"Verify...(&V)", "Compact...(&C)", "-", "Create...(&R)"}));
    }

    void verifyReportsProblemsOfTheOpenArchive() {
        window->OpenArchive(archive);
        fake->log.clear();
        menu->Verify();
        // The directory counts too: keep, D and far make 3 items.
        QCOMPARE(Boxes(), (std::vector<std::string>{"message|Message|64|3 items, 0 problems"}));
        fs::rename(qm::VolumePathOf(archive, 1), Path("moved"));
        fake->log.clear();
        menu->Verify();
        // The volume goes back before any check, because a failed QCOMPARE returns at once and
        // would leave the shared archive broken for later tests.
        fs::rename(Path("moved"), qm::VolumePathOf(archive, 1));
        const std::vector<std::string> boxes = Boxes();
        QCOMPARE(boxes.size(), std::size_t{2});
        QCOMPARE(boxes[0], std::string("message|Error|48|3 items, 1 problems"));
        QVERIFY(boxes[1].rfind("detail|D/far.BIN: volume 1", 0) == 0);
    }

    void compactAndCreateWriteTheirArchives() {
        fake->fileAnswers.push_back(archive);  // nothing open: the open-file dialog names the archive
        menu->askOutput = [this](const char*) { return std::optional<std::string>(Path("c.rez")); };
        menu->Compact();
        QVERIFY(fs::exists(Path("c.rez")) && fs::exists(Path("c_1.rez")));
        QCOMPARE(Boxes().front(), std::string("message|Message|64|3 items, 0 bytes reclaimed"));

        // Without this, front() below would still return the box from Compact.
        fake->log.clear();
        fake->folderAnswers.push_back(Path("src"));
        menu->askOutput = [this](const char*) { return std::optional<std::string>(Path("n.rez")); };
        menu->Create();
        // The folder sub and the file x.txt are the 2 items; the only file holds the single byte
        // "x".
        QCOMPARE(Boxes().front(), std::string("message|Message|64|2 items packed, 1 files, 1 bytes"));
        qm::ArchiveReader reader;
        QVERIFY(reader.Open(Path("n.rez")));
    }

    void cancelLeavesNoArchive() {
        // The hook stays set for both commands below. A failed QVERIFY inside it leaves only the
        // lambda, not the test.
        menu->onProgressShown = [](QWidget* dialog) {
            auto* button = dialog->findChild<QPushButton*>();
            QVERIFY(button && button->text() == "Cancel");
            button->click();
        };
        menu->askOutput = [this](const char*) { return std::optional<std::string>(Path("c.rez")); };
        fake->fileAnswers.push_back(archive);
        menu->Compact();
        fake->folderAnswers.push_back(Path("src"));
        menu->Create();
        QCOMPARE(Boxes(), (std::vector<std::string>{"message|Message|64|Cancelled", "message|Message|64|Cancelled"}));
        // Both commands were given this same output path, so one check covers them.
        QVERIFY(!fs::exists(Path("c.rez")));
        // Looks for leftover working files by name prefix, in the top folder only, as this
        // iterator does not descend.
        for (const auto& e : fs::directory_iterator(dir.path().toStdString()))
            QVERIFY2(e.path().filename().string().rfind(".quillmarsh-", 0) != 0, e.path().c_str());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(UpkeepUiTest)
#include "upkeep_ui_test.moc"
