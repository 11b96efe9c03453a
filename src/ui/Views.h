// The tree and list widgets: they turn mouse, keyboard, drop and context-menu events into calls.
#pragma once

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

#include "operations/Browse.h"

namespace qm {

/// The in-place rename box of a view: a line edit over the row or node, its text selected. Return, or
/// leaving the box, gives the text to the commit function once; Esc closes it with nothing.
class RenameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    /// Opens the box over `index` of `view` showing `text`; false when the view could not open it.
    bool Start(QAbstractItemView* view, const QModelIndex& index, const QString& text,
               std::function<void(const QString&)> commit);
    /// The box while it is open.
    QLineEdit* Editor() const { return editor_; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    QString text_;
    mutable std::function<void(const QString&)> commit_;
    mutable QPointer<QLineEdit> editor_;
};

/// A key pressed while a view itself has the focus (never a box inside it, such as the rename box):
/// true when it was taken.
using ViewKeyHook = std::function<bool(QKeyEvent* event)>;

/// The directory tree. Knows what caused a selection change: the mouse, the keyboard, or the program.
class DirTreeView final : public QTreeView {
public:
    explicit DirTreeView(QWidget* parent = nullptr);
    std::int32_t Cause() const { return cause_; }
    std::function<void()> onContextMenu;
    ViewKeyHook onKey;
    /// Local files dropped onto a node, while the viewport accepts drops (the window's setting).
    std::function<void(NodeId node, const std::vector<std::string>& paths)> onFilesDropped;
    /// After each paint of the viewport.
    std::function<void()> onPainted;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::int32_t cause_ = kCauseUnknown;
};

/// What both file-list views report.
struct FileViewHooks {
    std::function<void()> onContextMenu;
    std::function<void()> onDoubleClick;
    std::function<void(const std::string& path)> onFileDropped;
    /// Selected rows are being dragged out of the list.
    std::function<void()> onStartDrag;
    ViewKeyHook onKey;
};

/// The file list in list mode: captions flowing in columns.
class FileListView final : public QListView {
public:
    FileListView(FileViewHooks& hooks, QWidget* parent = nullptr);
    /// The size every caption cell gets: that of the widest caption.
    QSize ItemSize() const { return itemSize_; }
    void reset() override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    FileViewHooks& hooks_;
    QSize itemSize_;
};

/// The file list in report mode: one line per file with the five columns.
class FileReportView final : public QTreeView {
public:
    FileReportView(FileViewHooks& hooks, QWidget* parent = nullptr);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    FileViewHooks& hooks_;
};

/// The rename box of a view (each view of the window has one).
RenameDelegate* RenamerOf(QAbstractItemView* view);
/// The key of an event as the command table writes it ("F2", "Del", "Ctrl+Z"), the keypad's own aside.
std::string PortableKey(const QKeyEvent* event);

/// The first local file of a drop, or "" when it carries none.
std::string FirstDroppedFile(const QMimeData* mime);
/// Every local file and folder that a drop or the clipboard carries, as local paths: its URLs, or the
/// file list of GNOME's file manager ("x-special/gnome-copied-files") when it has none.
std::vector<std::string> LocalFiles(const QMimeData* mime);

}  // namespace qm
