#include "ui/Views.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "ui/ListModel.h"
#include "ui/TreeModel.h"

namespace qm {

namespace {

// Sets a value for the length of one event's handling.
class CauseScope {
public:
    // Keeps the earlier value, so that scopes inside one another unwind correctly, also when the
    // handler leaves early.
    CauseScope(std::int32_t& slot, std::int32_t value) : slot_(slot), old_(slot) { slot_ = value; }
    ~CauseScope() { slot_ = old_; }
    CauseScope(const CauseScope&) = delete;
    CauseScope& operator=(const CauseScope&) = delete;

private:
    std::int32_t& slot_;
    std::int32_t old_;
};

// A dropped archive is only read: the drop is answered as a copy (or a link when that was proposed), never
// as a move, which would let the source delete the file. Returns whether the drop was accepted.
bool AcceptAsCopy(QDropEvent* event) {
    // A source that offers copy and move and proposes move gets a copy. One that proposes a link
    // gets it if links are possible, and one that offers only move is refused.
    const Qt::DropActions possible = event->possibleActions();
    Qt::DropAction action = Qt::IgnoreAction;
    if (event->proposedAction() == Qt::LinkAction || !(possible & Qt::CopyAction))
        action = (possible & Qt::LinkAction) ? Qt::LinkAction : Qt::IgnoreAction;
    else
        action = Qt::CopyAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return false;
    }
    // The action is set before accepting, because the proposed one may be a move.
    event->setDropAction(action);
    event->accept();
    return true;
}

// A drag that started in this program (rows dragged out of the list) is no archive to open.
bool FromThisProgram(const QDropEvent* event) { return event->source() != nullptr; }

void AcceptFileDrag(QDropEvent* event) {
    if (FromThisProgram(event) || FirstDroppedFile(event->mimeData()).empty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void Drop(QDropEvent* event, const FileViewHooks& hooks) {
    // The drop is checked again in full, as its data and actions come with this event and not from
    // the earlier drag events.
    if (FromThisProgram(event)) {
        event->ignore();
        return;
    }
    const std::string path = FirstDroppedFile(event->mimeData());
    if (path.empty()) {
        event->ignore();
        return;
    }
    if (!AcceptAsCopy(event)) return;
    // Called last, when the source already has its answer; the path is a copy that no longer
    // depends on the event.
    if (hooks.onFileDropped) hooks.onFileDropped(path);
}

void Call(const std::function<void()>& f) {
    if (f) f();
}

// The editing keys and Ctrl+V, for the view itself only: a key that the rename box inside it does not
// take (F2, say) comes up to the view and must do nothing there.
bool EditingKey(QAbstractItemView* view, QKeyEvent* event, const ViewKeyHook& hook) {
    if (!hook || !view->hasFocus() || !hook(event)) return false;
    event->accept();
    return true;
}

// Whether the key came up from a box inside the view (the rename box, which leaves Return to its parents).
bool FromBoxInside(const QAbstractItemView* view) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus != view && view->isAncestorOf(focus);
}

// Enter on a row opens it, as a double-click does. True when the key was taken.
bool OpenOnEnter(QAbstractItemView* view, QKeyEvent* event, const FileViewHooks& hooks) {
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) || !view->currentIndex().isValid())
        return false;
    if (FromBoxInside(view)) {
        event->accept();
        return true;
    }
    event->accept();
    Call(hooks.onDoubleClick);
    return true;
}

}  // namespace

std::string FirstDroppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    // Takes the first local file and passes over other URLs: a web address followed by files a and
    // b gives a.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return QFile::encodeName(url.toLocalFile()).toStdString();
    return {};
}

std::vector<std::string> LocalFiles(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (!mime) return paths;
    QList<QUrl> urls = mime->urls();
    if (urls.isEmpty()) {
        // "copy" or "cut", then one URL a line.
        const QStringList lines =
            QString::fromUtf8(mime->data(QStringLiteral("x-special/gnome-copied-files"))).split(QLatin1Char('\n'));
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) urls << QUrl(lines[i].trimmed());
    }
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        // A folder's URL may end in "/": its name is the last component all the same.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        paths.push_back(QFile::encodeName(path).toStdString());
    }
    return paths;
}

RenameDelegate* RenamerOf(QAbstractItemView* view) { return dynamic_cast<RenameDelegate*>(view->itemDelegate()); }

std::string PortableKey(const QKeyEvent* event) {
    const QKeyCombination key(event->modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(event->key()));
    return QKeySequence(key).toString(QKeySequence::PortableText).toStdString();
}

bool RenameDelegate::Start(QAbstractItemView* view, const QModelIndex& index, const QString& text,
                           std::function<void(const QString&)> commit) {
    if (!index.isValid() || view->itemDelegateForIndex(index) != this) return false;
    text_ = text;
    commit_ = std::move(commit);
    editor_ = nullptr;
    view->scrollTo(index);
    view->edit(index);
    if (editor_) return true;
    commit_ = nullptr;
    return false;
}

QWidget* RenameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* box = new QLineEdit(parent);
    box->setFrame(true);
    // A file dropped on the box would become its text.
    box->setAcceptDrops(false);
    editor_ = box;
    return box;
}

void RenameDelegate::setEditorData(QWidget* editor, const QModelIndex&) const {
    auto* box = qobject_cast<QLineEdit*>(editor);
    if (!box) return;
    box->setText(text_);
    box->selectAll();
}

void RenameDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const {
    auto* box = qobject_cast<QLineEdit*>(editor);
    // Once: Return commits, and the box's going afterwards does not commit again.
    std::function<void(const QString&)> commit = std::exchange(commit_, nullptr);
    if (box && commit) commit(box->text());
}

DirTreeView::DirTreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new RenameDelegate(this));
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setExpandsOnDoubleClick(true);
}

void DirTreeView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (onPainted) onPainted();
}

void DirTreeView::mousePressEvent(QMouseEvent* event) {
    // A right-click pops up the directory menu for the selected node; it selects nothing itself.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    // Whatever Qt calls while handling the press, such as a selection change, can read the cause;
    // it is put back when the handler returns.
    CauseScope scope(cause_, kCauseMouse);
    QTreeView::mousePressEvent(event);
}

void DirTreeView::mouseMoveEvent(QMouseEvent* event) {
    // Moving with the button held can change the selection too, so it counts as the mouse as well.
    CauseScope scope(cause_, kCauseMouse);
    QTreeView::mouseMoveEvent(event);
}

void DirTreeView::keyPressEvent(QKeyEvent* event) {
    if (EditingKey(this, event, onKey)) return;
    CauseScope scope(cause_, kCauseKeyboard);
    QTreeView::keyPressEvent(event);
}

void DirTreeView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(onContextMenu);
}

// Drops reach the tree only while its viewport accepts them (the setting): files from elsewhere onto a node.
void DirTreeView::dragEnterEvent(QDragEnterEvent* event) {
    if (FromThisProgram(event) || LocalFiles(event->mimeData()).empty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void DirTreeView::dragMoveEvent(QDragMoveEvent* event) {
    if (FromThisProgram(event) || !indexAt(event->position().toPoint()).isValid() ||
        LocalFiles(event->mimeData()).empty())
        event->ignore();
    else
        AcceptAsCopy(event);
}

void DirTreeView::dropEvent(QDropEvent* event) {
    const NodeId node = TreeModel::NodeOf(indexAt(event->position().toPoint()));
    const std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (FromThisProgram(event) || node == kNoNode || paths.empty()) {
        event->ignore();
        return;
    }
    if (AcceptAsCopy(event) && onFilesDropped) onFilesDropped(node, paths);
}

namespace {

// With uniform item sizes Qt sizes every cell like the last row; this delegate gives every cell the size
// of the widest caption instead, so that no caption is cut short.
class UniformCaptionDelegate final : public RenameDelegate {
public:
    explicit UniformCaptionDelegate(FileListView* view) : RenameDelegate(view), view_(view) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize widest = view_->ItemSize();
        return widest.isValid() ? widest : QStyledItemDelegate::sizeHint(option, index);
    }
    QSize BaseSizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        return QStyledItemDelegate::sizeHint(option, index);
    }

private:
    FileListView* view_;
};

}  // namespace

void FileListView::reset() {
    // Forgotten first, so that the captions of the previous list do not set the size of the new
    // one. It stays invalid if the checks below return early.
    itemSize_ = QSize();
    QListView::reset();
    const auto* list = qobject_cast<const ListModel*>(model());
    auto* delegate = dynamic_cast<UniformCaptionDelegate*>(itemDelegate());
    if (!list || !delegate || list->rowCount() == 0) return;
    // Measuring every caption would cost a text layout per row; the widest is among the longest ones.
    constexpr std::size_t kMeasured = 16;
    // Pairs of caption length and row; std::greater compares the length first, so the longest
    // captions come to the front.
    std::vector<std::pair<std::size_t, int>> longest;
    for (int row = 0; row < list->rowCount(); ++row) {
        longest.emplace_back(list->Cell(list->SourceRow(row), 0).size(), row);
        // At 65 entries the 16 longest are moved to the front and the rest dropped, so the vector
        // stays small however many rows there are. A dropped caption has 16 others at least as
        // long, so it could not have been needed.
        if (longest.size() > 4 * kMeasured) {
            std::nth_element(longest.begin(), longest.begin() + kMeasured, longest.end(), std::greater<>());
            longest.resize(kMeasured);
        }
    }
    std::sort(longest.begin(), longest.end(), std::greater<>());
    if (longest.size() > kMeasured) longest.resize(kMeasured);
    QStyleOptionViewItem option;
    // Fills in the view's own font and style, so that the measured size fits what is drawn.
    initViewItemOption(&option);
    // Starts out invalid (-1 by -1), so the first measurement replaces it. Width and height grow
    // separately: 80x20 and 60x24 give 80x24.
    QSize widest;
    for (const auto& [length, row] : longest)
        widest = widest.expandedTo(delegate->BaseSizeHint(option, list->index(row, 0)));
    itemSize_ = widest;
    // The base reset ran before the size was known, so the items have to be laid out once more.
    scheduleDelayedItemsLayout();
}

FileListView::FileListView(FileViewHooks& hooks, QWidget* parent) : QListView(parent), hooks_(hooks) {
    // reset() looks for this delegate type; with another one no shared size is measured.
    setItemDelegate(new UniformCaptionDelegate(this));
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Lets Qt ask for one size instead of one per row, which is why the delegate has to answer
    // with the widest.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    // Runs after Qt's own handling, and also when the double-click hit no row.
    Call(hooks_.onDoubleClick);
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    if (EditingKey(this, event, hooks_.onKey)) return;
    if (!OpenOnEnter(this, event, hooks_)) QListView::keyPressEvent(event);
}

void FileListView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(hooks_.onContextMenu);
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }
void FileListView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }
void FileListView::dropEvent(QDropEvent* event) { Drop(event, hooks_); }
// Replaces Qt's drag entirely; the hook has to carry out the whole drag.
void FileListView::startDrag(Qt::DropActions) { Call(hooks_.onStartDrag); }

FileReportView::FileReportView(FileViewHooks& hooks, QWidget* parent) : QTreeView(parent), hooks_(hooks) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new RenameDelegate(this));
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

void FileReportView::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeView::mouseDoubleClickEvent(event);
    Call(hooks_.onDoubleClick);
}

void FileReportView::keyPressEvent(QKeyEvent* event) {
    if (EditingKey(this, event, hooks_.onKey)) return;
    if (!OpenOnEnter(this, event, hooks_)) QTreeView::keyPressEvent(event);
}

void FileReportView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    Call(hooks_.onContextMenu);
}

void FileReportView::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }
void FileReportView::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }
void FileReportView::dropEvent(QDropEvent* event) { Drop(event, hooks_); }
void FileReportView::startDrag(Qt::DropActions) { Call(hooks_.onStartDrag); }

}  // namespace qm
