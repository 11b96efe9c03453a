#include "ui/Views.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QMimeData>
#include <QUrl>

namespace qm {

namespace {

// Sets a value for the length of one event's handling.
class CauseScope {
public:
    CauseScope(std::int32_t& slot, std::int32_t value) : slot_(slot), old_(slot) { slot_ = value; }
    ~CauseScope() { slot_ = old_; }
    CauseScope(const CauseScope&) = delete;
    CauseScope& operator=(const CauseScope&) = delete;

private:
    std::int32_t& slot_;
    std::int32_t old_;
};

void AcceptFileDrag(QDropEvent* event) {
    if (!FirstDroppedFile(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void Drop(QDropEvent* event, const FileViewHooks& hooks) {
    const std::string path = FirstDroppedFile(event->mimeData());
    if (path.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (hooks.onFileDropped) hooks.onFileDropped(path);
}

void Call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

std::string FirstDroppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
    return {};
}

DirTreeView::DirTreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setExpandsOnDoubleClick(true);
}

void DirTreeView::mousePressEvent(QMouseEvent* event) {
    CauseScope scope(cause_, kCauseMouse);
    QTreeView::mousePressEvent(event);
}

void DirTreeView::mouseMoveEvent(QMouseEvent* event) {
    CauseScope scope(cause_, kCauseMouse);
    QTreeView::mouseMoveEvent(event);
}

void DirTreeView::keyPressEvent(QKeyEvent* event) {
    CauseScope scope(cause_, kCauseKeyboard);
    QTreeView::keyPressEvent(event);
}

void DirTreeView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(onContextMenu);
}

FileListView::FileListView(FileViewHooks& hooks, QWidget* parent) : QListView(parent), hooks_(hooks) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    Call(hooks_.onDoubleClick);
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(hooks_.onContextMenu);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }
void FileListView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }
void FileListView::dropEvent(QDropEvent* event) { Drop(event, hooks_); }

FileReportView::FileReportView(FileViewHooks& hooks, QWidget* parent) : QTreeView(parent), hooks_(hooks) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

void FileReportView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    Call(hooks_.onDoubleClick);
}

void FileReportView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(hooks_.onContextMenu);
}

void FileReportView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }
void FileReportView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }
void FileReportView::dropEvent(QDropEvent* event) { Drop(event, hooks_); }

}  // namespace qm
