// Editing in the desktop program, offscreen: each step checked against what `quillmarsh-cli ls` reads from
// the archive; the editing keys only in the views; paste from the clipboard; drops onto the tree; the
// multi-file dialog; a file opened for editing and saved.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>

#include "base/Texts.h"
#include "operations/Edit.h"
#include "support/ArchiveBuilder.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"
#include "ui/WindowFixture.h"

using qm::Command;
using qm::testing::ArchiveBuilder;
using qm::testing::Local;
using qm::testing::WhenModal;

namespace {

constexpr int kDeadline = 20000;  // ms: the conditions are waited for, never a fixed time

// What an archive holds as `ls --json` prints it: the directories' paths and, for each directory's path
// ("" for the root), its files' captions.
struct Listing {
    QStringList dirs;
    std::map<QString, QStringList> files;
    QString error;
};

Listing CliListing(const QString& archive) {
    Listing out;
    QProcess cli;
    cli.start(QStringLiteral(QM_CLI_PATH), {"ls", "--json", archive});
    if (!cli.waitForFinished(60000) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        out.error = "ls failed: " + QString::fromUtf8(cli.readAllStandardError());
        return out;
    }
    std::map<int, QString> pathOf = {{0, QString()}};
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString path = o["path"].toString();
        pathOf[o["index"].toInt()] = path;
        if (o["kind"].toString() == "directory") {
            out.dirs << path;
            out.files[path];
        } else {
            out.files[pathOf[o["parent"].toInt()]] << path.section('/', -1);
        }
    }
    out.dirs.sort();
    for (auto& [dir, names] : out.files) names.sort();
    return out;
}

}  // namespace

class EditUiTest : public QObject, private qm::testing::WindowFixture {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString archive;

    QString Source(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath("sources/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }
    QAbstractItemView* ListView() { return window->List().CurrentView(); }
    QAbstractItemView* TreeView() { return window->Tree().View(); }
    QLineEdit* RenameBox(QAbstractItemView* view) { return qm::RenamerOf(view)->Editor(); }
    QString Status() { return window->StatusLabel()->text(); }
    // The tree's directories by path (ROOT left out) and the list's captions.
    QStringList TreeDirs() {
        const qm::TreeModel& m = window->Tree().Model();
        QStringList dirs;
        for (qm::NodeId n = 1; n < m.Count(); ++n) {
            QStringList parts;
            for (qm::NodeId p = n; p > 0; p = m.Parent(p)) parts.prepend(QString::fromUtf8(m.Text(p)));
            dirs << parts.join('/');
        }
        dirs.sort();
        return dirs;
    }
    QStringList ListCaptions() {
        window->List().Publish();
        QStringList names;
        const qm::ListModel& m = window->List().Model();
        for (int r = 0; r < m.Count(); ++r) names << QString::fromUtf8(m.Cell(r, 0));
        names.sort();
        return names;
    }
    QString ShownDir() {
        const qm::NodeId n = window->Tree().SelectedNode();
        if (n <= 0) return {};
        QStringList parts;
        for (qm::NodeId p = n; p > 0; p = window->Tree().Model().Parent(p))
            parts.prepend(QString::fromUtf8(window->Tree().Model().Text(p)));
        return parts.join('/');
    }
    // The window shows what the command-line tool reads: every directory in the tree, and the shown
    // directory's files in the list, which are `files`.
    void CheckAgainstCli(const QStringList& files) {
        const Listing cli = CliListing(archive);
        QCOMPARE(cli.error, QString());
        QCOMPARE(TreeDirs(), cli.dirs);
        const auto shown = cli.files.find(ShownDir());
        QVERIFY(shown != cli.files.end());
        QCOMPARE(ListCaptions(), shown->second);
        QStringList expected = files;
        expected.sort();
        QCOMPARE(shown->second, expected);
    }
    void Focus(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(w->hasFocus(), kDeadline);
    }
    void SelectCaption(const QString& caption) {
        window->List().Publish();
        window->List().Selection()->clearSelection();
        const qm::ListModel& m = window->List().Model();
        for (int r = 0; r < m.Count(); ++r)
            if (QString::fromUtf8(m.Cell(r, 0)) == caption) window->List().SelectRow(r);
    }
    qm::NodeId NodeNamed(const QString& name) {
        const qm::TreeModel& m = window->Tree().Model();
        for (qm::NodeId n = 0; n < m.Count(); ++n)
            if (QString::fromUtf8(m.Text(n)) == name) return n;
        return qm::kNoNode;
    }
    QStringList Messages() {
        QStringList out;
        for (const std::string& m : fake->Messages()) out << QString::fromStdString(m);
        return out;
    }
    QStringList MenuLines(QMenu* menu) {
        QStringList lines;
        for (QAction* a : menu->actions()) {
            const QString keys = a->shortcut().toString(QKeySequence::PortableText);
            lines << (a->isSeparator() ? QString("-") : keys.isEmpty() ? a->text() : a->text() + "\t" + keys);
        }
        return lines;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void init() {
        archive = dir.filePath("edit.rez");
        QFile::remove(archive);
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("alpha"));
        const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
        b.AddFile(sub, "x1", "TXT", std::string_view("x"));
        QVERIFY(b.Write(Local(archive)));
        QVERIFY(NewWindow());
        window->SetEditingFolder(Local(dir.filePath("editing")));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        OpenOnRoot(archive);
    }

    void cleanup() { CloseWindow(); }

    // Add a file (the dialog answered by the fake), rename it in place, delete it, undo twice (and redo
    // once): after each step the tree and the list are what `ls` reads from the archive.
    void addRenameDeleteUndoTwice() {
        CheckAgainstCli({"a.TXT"});
        fake->fileAnswers.push_back(Local(Source("new.TXT", "fresh")));
        window->Action(Command::AddFiles)->trigger();
        QCOMPARE(Status(), QString("Added 1 file"));
        CheckAgainstCli({"a.TXT", "new.TXT"});
        QCOMPARE(window->List().SelectedRows().size(), std::size_t(1));  // the added file

        // F2 in the list opens the box over the selected row, its text selected; typing replaces it.
        Focus(ListView());
        QTest::keyClick(ListView(), Qt::Key_F2);
        QLineEdit* box = RenameBox(ListView());
        QVERIFY(box);
        QCOMPARE(box->text(), QString("new.TXT"));
        QCOMPARE(box->selectedText(), QString("new.TXT"));
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kDeadline);
        QTest::keyClicks(box, "renamed.TXT");
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QString("Renamed"), kDeadline);
        CheckAgainstCli({"a.TXT", "renamed.TXT"});
        // Return was the box's: the row was not opened as Enter in the list opens it.
        QVERIFY2(fake->Lines("tempname").empty() && fake->Lines("shell|").empty(), qPrintable(Messages().join("\n")));

        // Del in the list asks, naming the count; Yes deletes.
        SelectCaption("renamed.TXT");
        Focus(ListView());
        fake->messageAnswers.push_back(qm::IDYES);
        QTest::keyClick(ListView(), Qt::Key_Delete);
        QVERIFY2(Messages().contains("message|Delete|52|Delete 1 item?"), qPrintable(Messages().join("\n")));
        QCOMPARE(Status(), QString("Deleted 1 item"));
        CheckAgainstCli({"a.TXT"});

        // Ctrl+Z in the list, then in the tree: the rename's tree, then the add's.
        QVERIFY(window->Action(Command::Undo)->isEnabled());
        Focus(ListView());
        QTest::keyClick(ListView(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Status(), QString("Undone"));
        CheckAgainstCli({"a.TXT", "renamed.TXT"});
        Focus(TreeView());
        QTest::keyClick(TreeView(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Status(), QString("Undone"));
        CheckAgainstCli({"a.TXT", "new.TXT"});
        QVERIFY(window->Action(Command::Redo)->isEnabled());
        QTest::keyClick(TreeView(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(Status(), QString("Redone"));
        CheckAgainstCli({"a.TXT", "renamed.TXT"});
        QVERIFY(Messages().filter("message|Error").isEmpty());
    }

    // F2, Del, Ctrl+Z and Ctrl+V act in the list and the tree only: not in the filter box, not in the
    // rename box, where they edit the text. Esc closes the rename box with nothing renamed.
    void keysActOnlyInTheViews() {
        SelectCaption("a.TXT");
        QLineEdit* filter = window->List().FilterBox();
        Focus(filter);
        fake->messageAnswers.push_back(qm::IDYES);  // were Del to ask, it would delete
        for (const QKeyCombination key :
             {QKeyCombination(Qt::Key_F2), QKeyCombination(Qt::Key_Delete),
              QKeyCombination(Qt::ControlModifier, Qt::Key_Z), QKeyCombination(Qt::ControlModifier, Qt::Key_Y)})
            QTest::keyClick(filter, key.key(), key.keyboardModifiers());
        QVERIFY(!RenameBox(ListView()));
        QVERIFY(fake->log.empty());  // no box, no input, no status of an edit
        CheckAgainstCli({"a.TXT"});

        // In the tree: F2 opens the box over the node; F2 and Del inside it stay the box's.
        const qm::NodeId sub = NodeNamed("Sub");
        window->Tree().SetSelectedNode(sub);
        Focus(TreeView());
        QTest::keyClick(TreeView(), Qt::Key_F2);
        QLineEdit* box = RenameBox(TreeView());
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Sub"));
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kDeadline);
        QTest::keyClick(box, Qt::Key_F2);
        QTest::keyClick(box, Qt::Key_Delete);
        QCOMPARE(box->text(), QString());  // Del took the selected text
        QCOMPARE(RenameBox(TreeView()), box);
        QTest::keyClicks(box, "Other");
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!RenameBox(TreeView()), kDeadline);
        QTRY_VERIFY_WITH_TIMEOUT(TreeView()->hasFocus(), kDeadline);
        QVERIFY(fake->log.empty());
        QCOMPARE(CliListing(archive).dirs, QStringList{"Sub"});

        // Return renames the directory, and the tree shows it under its new name, selected.
        QTest::keyClick(TreeView(), Qt::Key_F2);
        box = RenameBox(TreeView());
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kDeadline);
        QTest::keyClicks(box, "Renamed");
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QString("Renamed"), kDeadline);
        QCOMPARE(ShownDir(), QString("Renamed"));
        CheckAgainstCli({"x1.TXT"});

        // Del in the tree names the directory and what is in it; No keeps them.
        fake->messageAnswers.clear();
        fake->messageAnswers.push_back(qm::IDNO);
        Focus(TreeView());
        QTest::keyClick(TreeView(), Qt::Key_Delete);
        QCOMPARE(Messages().filter("Delete"), QStringList{"message|Delete|52|Delete 2 items?"});
        CheckAgainstCli({"x1.TXT"});

        // Leaving the box takes the name as Return does.
        SelectCaption("x1.TXT");
        Focus(ListView());
        QTest::keyClick(ListView(), Qt::Key_F2);
        box = RenameBox(ListView());
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kDeadline);
        QTest::keyClicks(box, "left.TXT");
        window->Tree().View()->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(ListCaptions(), QStringList{"left.TXT"}, kDeadline);
        CheckAgainstCli({"left.TXT"});
    }

    // Ctrl+V in the list or the tree adds the files and folders a file manager put on the clipboard (as
    // URLs, or in GNOME's list) into the shown directory; in the filter box it pastes text only.
    void pasteAddsTheClipboardsFiles() {
        const QString one = Source("one.BIN", "1");
        const QString folder = QFileInfo(Source("Folder/two.BIN", "22")).absolutePath();
        Source("Folder/three.BIN", "333");
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(one), QUrl::fromLocalFile(folder + "/")});
        QGuiApplication::clipboard()->setMimeData(mime);
        Focus(window->List().FilterBox());
        QTest::keyClick(window->List().FilterBox(), Qt::Key_V, Qt::ControlModifier);
        CheckAgainstCli({"a.TXT"});

        Focus(ListView());
        QTest::keyClick(ListView(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Status(), QString("Added 3 files"));
        CheckAgainstCli({"a.TXT", "one.BIN"});
        QCOMPARE(CliListing(archive).files["Folder"], (QStringList{"three.BIN", "two.BIN"}));

        // Nautilus's own form, pasted in the tree into the selected directory.
        window->Tree().SetSelectedNode(NodeNamed("Sub"));
        auto* gnome = new QMimeData;
        gnome->setData("x-special/gnome-copied-files", "copy\n" + QUrl::fromLocalFile(one).toEncoded() + "\n");
        QGuiApplication::clipboard()->setMimeData(gnome);
        Focus(TreeView());
        QTest::keyClick(TreeView(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Status(), QString("Added 1 file"));
        CheckAgainstCli({"one.BIN", "x1.TXT"});
        QVERIFY(Messages().filter("message|Error").isEmpty());
    }

    // The editing items come behind a separator after the standard ones, in the menu bar and so in the
    // two context menus (the same menus); greyed while nothing can be edited, with the reason beside the
    // status while an archive is open; the standard items stay enabled.
    void menusAndGreying() {
        QCOMPARE(MenuLines(window->DirectoryMenu()),
                 (QStringList{"Extract(&E)", "-", "New Folder", "Add Folder...", "Rename", "Delete"}));
        QCOMPARE(MenuLines(window->ItemMenu()),
                 (QStringList{"Open(&O)", "-", "Extract Selected(&S)", "Extract All(&A)", "-", "Replace...(&R)", "-",
                              "Add Files...", "Add Folder...", "Rename\tF2", "Delete\tDel", "Open for Editing"}));
        QCOMPARE(MenuLines(window->Menus()[0]).mid(0, 7),
                 (QStringList{"Open\tCtrl+O", "Close\tCtrl+W", "-", "Exit(&X)", "-", "Undo\tCtrl+Z", "Redo\tCtrl+Y"}));
        SelectCaption("a.TXT");
        window->List().CurrentView()->setFocus();
        QContextMenuEvent onList(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 ListView()->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(ListView()->viewport(), &onList);
        QCOMPARE(window->LastPopup(), window->ItemMenu());
        window->ItemMenu()->hide();

        const auto enabled = [&](Command c) { return window->Action(c)->isEnabled(); };
        QVERIFY(enabled(Command::AddFiles) && enabled(Command::RenameDirectory) && enabled(Command::NewFolder));
        QVERIFY(!enabled(Command::Undo) && !enabled(Command::Redo));  // nothing done yet
        QVERIFY(window->EditingReasonLabel()->isHidden());

        // An archive with a bad item type is read, not edited.
        const QString bad = dir.filePath("bad.rez");
        ArchiveBuilder b;
        b.AddFile(ArchiveBuilder::kRoot, "a", "TXT", std::string_view("a"));
        b.AddBadKind(ArchiveBuilder::kRoot, 7);
        QVERIFY(b.Write(Local(bad)));
        window->OpenArchive(Local(bad));
        QVERIFY(app->reader.IsOpen());
        for (int i = 0; i < qm::kAllCommandCount; ++i) {
            const auto c = static_cast<Command>(i);
            if (qm::IsEditing(c)) QVERIFY2(!enabled(c), qm::InfoOf(c).caption);
        }
        for (Command c : {Command::OpenItem, Command::ExtractAll, Command::Replace, Command::ExtractDirectory})
            QVERIFY(enabled(c));
        QVERIFY(!window->EditingReasonLabel()->isHidden());
        const std::string reason = qm::ArchiveEdit(*app).Refusal().Text();
        QVERIFY(!reason.empty());
        QCOMPARE(window->EditingReasonLabel()->text(), QString::fromStdString(reason));
        QCOMPARE(window->windowTitle(), QString(qm::text::kCaption));
        // Del in the list does nothing then.
        SelectCaption("a.TXT");
        Focus(ListView());
        fake->log.clear();
        QTest::keyClick(ListView(), Qt::Key_Delete);
        QVERIFY(Messages().filter("Delete").isEmpty());

        window->Run(Command::CloseArchive);
        QVERIFY(!enabled(Command::AddFiles));
        QVERIFY(window->EditingReasonLabel()->isHidden());
    }

    // An edit keeps the list's place (the row at the top), the expanded directories and the tree's
    // selection, found again by path after the archive is walked again.
    void anEditKeepsThePlace() {
        archive = dir.filePath("many.rez");
        ArchiveBuilder b;
        for (int i = 0; i < 300; ++i)
            b.AddFile(ArchiveBuilder::kRoot, QString("f%1").arg(i, 3, 10, QChar('0')).toStdString(), "BIN",
                      std::string_view("x"));
        const auto sub = b.AddDir(ArchiveBuilder::kRoot, "Sub");
        b.AddFile(b.AddDir(sub, "Deep"), "d", "BIN", std::string_view("d"));
        b.AddDir(ArchiveBuilder::kRoot, "Shut");
        QVERIFY(b.Write(Local(archive)));
        OpenOnRoot(archive);
        window->Run(Command::ViewTable);
        const QModelIndex subIndex = window->Tree().Model().IndexOf(NodeNamed("Sub"));
        window->Tree().View()->expand(subIndex);
        window->Tree().View()->collapse(window->Tree().Model().IndexOf(NodeNamed("Shut")));
        window->List().Publish();
        const auto topCaption = [&] {
            const QModelIndex top = ListView()->indexAt(QPoint(1, 1));
            return top.isValid() ? top.data().toString() : QString();
        };
        SelectCaption("f150");  // report mode: the name column
        ListView()->scrollTo(ListView()->currentIndex(), QAbstractItemView::PositionAtTop);
        QCOMPARE(topCaption(), QString("f150"));

        SelectCaption("f152");  // a row in view: the place stays
        QCOMPARE(topCaption(), QString("f150"));
        Focus(ListView());
        fake->messageAnswers.push_back(qm::IDYES);
        QTest::keyClick(ListView(), Qt::Key_Delete);
        QCOMPARE(Status(), QString("Deleted 1 item"));
        QCOMPARE(ListCaptions().size(), 299);
        QVERIFY(!ListCaptions().contains("f152"));
        QCOMPARE(topCaption(), QString("f150"));
        QCOMPARE(ShownDir(), QString());
        QVERIFY(window->Tree().View()->isExpanded(window->Tree().Model().IndexOf(NodeNamed("Sub"))));
        QVERIFY(!window->Tree().View()->isExpanded(window->Tree().Model().IndexOf(NodeNamed("Deep"))));
        QVERIFY(!window->Tree().View()->isExpanded(window->Tree().Model().IndexOf(NodeNamed("Shut"))));
    }

    // Off by default, the tree refuses drops; on, files dropped onto a node go into its directory. The
    // setting is remembered.
    void dropOntoTheTree() {
        QAction* setting = window->Action(Command::DropAddsToTree);
        QVERIFY(setting->isCheckable() && !setting->isChecked());
        QVERIFY(!TreeView()->viewport()->acceptDrops());
        setting->trigger();
        QVERIFY(setting->isChecked());
        QVERIFY(TreeView()->viewport()->acceptDrops());

        const QModelIndex sub = window->Tree().Model().IndexOf(NodeNamed("Sub"));
        const QPoint at = TreeView()->visualRect(sub).center();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(Source("dropped.BIN", "d"))});
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(TreeView()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(TreeView()->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Status(), QString("Added 1 file"));
        QCOMPARE(CliListing(archive).files["Sub"], (QStringList{"dropped.BIN", "x1.TXT"}));

        setting->trigger();
        QVERIFY(!setting->isChecked());
        QVERIFY(!TreeView()->viewport()->acceptDrops());

        // Remembered in the settings file: the next window starts with it.
        qm::SetSettingsFile(dir.filePath("settings/quillmarsh.conf"));
        const auto forget = qScopeGuard([] { qm::SetSettingsFile(QString()); });
        QVERIFY(NewWindow());  // nothing remembered yet
        QVERIFY(!window->Action(Command::DropAddsToTree)->isChecked());
        window->Action(Command::DropAddsToTree)->trigger();
        QVERIFY(NewWindow());  // the window before wrote it as it went
        QVERIFY(window->Action(Command::DropAddsToTree)->isChecked());
        QVERIFY(TreeView()->viewport()->acceptDrops());
        window->Action(Command::DropAddsToTree)->trigger();
        QVERIFY(NewWindow());
        QVERIFY(!window->Action(Command::DropAddsToTree)->isChecked());
    }

    // Add Files... in Qt's own dialog chooses several files; it starts in, and leaves off at, the folder of
    // the other open dialogs.
    void addFilesChoosesSeveral() {
        const QString first = Source("many/p.BIN", "p"), second = Source("many/q.BIN", "q");
        window->SetServices(fake.get(), nullptr, fake.get());  // the Qt dialogs
        window->QtDialogService().SetFolders(dir.path(), QString());
        QString title, startedIn;
        QFileDialog::FileMode mode = QFileDialog::AnyFile;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            startedIn = d->directory().absolutePath();
            mode = d->fileMode();
            d->setDirectory(QFileInfo(first).absolutePath());
            if (auto* edit = d->findChild<QLineEdit*>()) edit->setText("\"p.BIN\" \"q.BIN\"");
            static_cast<QDialog*>(d)->accept();
        });
        window->Action(Command::AddFiles)->trigger();
        QCOMPARE(title, QString("Add Files"));
        QCOMPARE(startedIn, QDir(dir.path()).absolutePath());
        QCOMPARE(mode, QFileDialog::ExistingFiles);
        QCOMPARE(Status(), QString("Added 2 files"));
        CheckAgainstCli({"a.TXT", "p.BIN", "q.BIN"});
        QCOMPARE(window->QtDialogService().OpenFolder(), QFileInfo(second).absolutePath());
    }

    // Open for Editing watches the copy: a save asks whether to update the item, Yes does (and is undone
    // like any edit); an editor's save through a new file renamed over the copy is seen too.
    void openForEditingWatchesTheCopy() {
        SelectCaption("a.TXT");
        window->Action(Command::OpenForEditing)->trigger();
        const QStringList shell = [&] {
            QStringList out;
            for (const std::string& l : fake->Lines("shell|")) out << QString::fromStdString(l).mid(6);
            return out;
        }();
        QCOMPARE(shell.size(), 1);
        const QString copy = shell.first();
        QCOMPARE(QFileInfo(copy).fileName(), QString("a.TXT"));
        QCOMPARE(window->Watch().Watched(), std::vector<std::string>{Local(copy)});
        window->Watch().SetSettleTime(50);

        const QString question = "message|Open for Editing|68|a.TXT was changed. Update it in the archive?";
        const auto cat = [&] {
            QProcess cli;
            cli.start(QStringLiteral(QM_CLI_PATH), {"cat", archive, "a.TXT"});
            cli.waitForFinished(60000);
            return cli.readAllStandardOutput();
        };
        fake->messageAnswers.push_back(qm::IDYES);
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("edited");
        }
        QTRY_COMPARE_WITH_TIMEOUT(Status(), QString("Updated"), kDeadline);
        QCOMPARE(Messages().filter(question).size(), 1);
        QCOMPARE(cat(), QByteArray("edited"));
        QVERIFY(window->Action(Command::Undo)->isEnabled());

        // Saved as editors do: a new file renamed over the old one. No keeps the archive as it is.
        fake->messageAnswers.push_back(qm::IDNO);
        const QString saved = QFileInfo(copy).absolutePath() + "/a.TXT.new";
        {
            QFile f(saved);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("saved again");
        }
        QVERIFY(std::rename(QFile::encodeName(saved).constData(), QFile::encodeName(copy).constData()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(Messages().filter(question).size(), 2, kDeadline);
        QCOMPARE(cat(), QByteArray("edited"));
    }
};

QTEST_MAIN(EditUiTest)
#include "edit_ui_test.moc"
