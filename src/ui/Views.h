// The tree and list widgets: they turn mouse, keyboard, drop and context-menu events into calls.
#pragma once

#include <QListView>
#include <QTreeView>
#include <functional>
#include <string>

#include "operations/Browse.h"

namespace qm {

/// The directory tree. Knows what caused a selection change: the mouse, the keyboard, or the program.
class DirTreeView final : public QTreeView {
public:
    explicit DirTreeView(QWidget* parent = nullptr);
    std::int32_t Cause() const { return cause_; }
    std::function<void()> onContextMenu;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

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

/// The first local file of a drop, or "" when it carries none.
std::string FirstDroppedFile(const QMimeData* mime);

}  // namespace qm
