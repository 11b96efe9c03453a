// The window's part of editing: the keys of the views, the clipboard's files, the rename boxes, the
// editing items' state and the views' place that an edit keeps.
#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "ui/MainWindow.h"
#include "ui/QtServices.h"
#include "ui/Views.h"

namespace qm {

void MainWindow::Run(Command command) {
    desktop_.Run(command);
    RefreshEditing();
}

bool MainWindow::OnViewKey(QKeyEvent* event, KeyFocus focus) {
    if (event->matches(QKeySequence::Paste)) {
        PasteClipboard();
        return true;
    }
    const std::optional<Command> command = CommandOfKey(PortableKey(event), focus);
    if (!command) return false;
    Run(*command);
    return true;
}

void MainWindow::PasteClipboard() {
    const std::vector<std::string> paths = LocalFiles(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
    if (paths.empty()) return;
    desktop_.Paste(paths);
    RefreshEditing();
}

bool MainWindow::StartRename(const RenameRequest& request) {
    QAbstractItemView* view = nullptr;
    QModelIndex index;
    if (request.inTree) {
        tree_.Publish();
        view = tree_.View();
        index = tree_.Model().IndexOf(request.node);
    } else {
        list_.Publish();
        const int shown = list_.Model().ViewRow(request.row);
        if (shown < 0) return false;  // hidden by the filter: the layer asks in its box
        view = list_.CurrentView();
        index = list_.Model().index(shown, 0);
    }
    RenameDelegate* renamer = RenamerOf(view);
    if (!renamer) return false;
    const std::int32_t item = request.item;
    return renamer->Start(view, index, QString::fromUtf8(request.text), [this, item](const QString& text) {
        // After the box has gone: the edit walks the archive again and refills the views it sits in.
        const std::string name = text.toStdString();
        QTimer::singleShot(0, this, [this, item, name] {
            if (destroyed_) return;
            desktop_.FinishRename(item, name);
            RefreshEditing();
        });
    });
}

bool MainWindow::RenameOpen() {
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(tree_.View()), static_cast<QAbstractItemView*>(list_.ListView()),
          static_cast<QAbstractItemView*>(list_.ReportView())})
        if (RenameDelegate* renamer = RenamerOf(view); renamer && renamer->Editor()) return true;
    return false;
}

void MainWindow::EditingStateChanged(std::string_view) { RefreshEditing(); }

void MainWindow::RefreshEditing() {
    if (!editReason_ || CommandRunning()) return;
    for (int i = 0; i < kAllCommandCount; ++i) {
        const auto command = static_cast<Command>(i);
        if (QAction* a = Action(command); a && IsEditing(command)) a->setEnabled(desktop_.Enabled(command));
    }
    if (QAction* drop = Action(Command::DropAddsToTree)) drop->setChecked(desktop_.Checked(Command::DropAddsToTree));
    tree_.View()->viewport()->setAcceptDrops(desktop_.DropAddsToTree());
    // Only while an archive is open: with none, there is nothing to edit and nothing to explain.
    const std::string& reason = desktop_.EditingRefusal();
    const bool shown = app_.reader.IsOpen() && !reason.empty();
    editReason_->setText(shown ? DisplayText(NameEncoding(), reason) : QString());
    editReason_->setVisible(shown);
}

bool MainWindow::NodeExpanded(NodeId node) const {
    const QModelIndex index = tree_.Model().IndexOf(node);
    return index.isValid() && tree_.View()->isExpanded(index);
}

std::int32_t MainWindow::TopRow() const {
    const QModelIndex index = list_.CurrentView()->indexAt(QPoint(1, 1));
    return index.isValid() ? list_.Model().SourceRow(index.row()) : -1;
}

void MainWindow::ScrollRowToTop(std::int32_t row) {
    list_.Publish();
    const int shown = list_.Model().ViewRow(row);
    if (shown >= 0) list_.CurrentView()->scrollTo(list_.Model().index(shown, 0), QAbstractItemView::PositionAtTop);
}

}  // namespace qm
