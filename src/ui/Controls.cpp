/*
 * Puts Qt tree and list widgets behind the TreeControl and ListControl ports. Nodes and rows go
 * into a model first and reach the views when it publishes, so methods that need a view position
 * publish before they look one up. The list numbers rows in two ways: the port uses list rows, in
 * fill order, while the views use view rows, which shift with filter and sort; ViewRow and
 * SourceRow convert between them. Both list views share one model and one selection, and a change
 * of filter, sort or encoding runs through KeepSelection, which carries the selection across the
 * renumbering.
 */
#include "ui/Controls.h"

#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace qm {

QtTree::QtTree(QWidget* parent) : view_(new DirTreeView(parent)) {
    view_->setModel(&model_);
    // The selection model exists only once setModel has run, so the connection has to follow it.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, view_,
                     [this](const QItemSelection&, const QItemSelection&) {
                         // The view's own cause is passed on only for changes that did not come
                         // from SetSelectedNode.
                         if (onSelectionChanged) onSelectionChanged(programmatic_ ? kCauseUnknown : view_->Cause());
                     });
}

void QtTree::RemoveAllNodes() { model_.Clear(); }

NodeId QtTree::AddNode(NodeId parent, std::string_view text, std::int32_t data) {
    return model_.Add(parent, text, data);
}

// Publishes first, so that a node added just before has an index to expand.
void QtTree::ExpandNode(NodeId node) {
    model_.Publish();
    view_->expand(model_.IndexOf(node));
}

NodeId QtTree::SelectedNode() const {
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? kNoNode : TreeModel::NodeOf(selected.first());
}

void QtTree::SetSelectedNode(NodeId node) {
    model_.Publish();
    // The previous value is restored, not false: a selection handler may call this method again,
    // and the inner call must not end the outer one's programmatic state.
    const bool old = programmatic_;
    programmatic_ = true;
    const QModelIndex index = model_.IndexOf(node);
    if (index.isValid())
        view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    else
        view_->selectionModel()->clearSelection();
    programmatic_ = old;
}

void QtTree::MakeNodeVisible(NodeId node) {
    model_.Publish();
    if (node < 0 || node >= model_.Count()) return;
    // Starts at the parent, so the ancestors are opened but the node itself keeps its state.
    for (NodeId p = model_.Parent(node); p != kNoNode; p = model_.Parent(p)) view_->expand(model_.IndexOf(p));
    view_->scrollTo(model_.IndexOf(node));
}

namespace {

// Only the list takes drops: a file dropped on the filter box would become its text and empty the list.
class RefuseDrops final : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the handling here, so the line edit never sees the drag.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                event->ignore();
                return true;
            default:
                return QObject::eventFilter(watched, event);
        }
    }
};

}  // namespace

// Members are initialised in the order the class declares them, not the order written here: each
// parent widget, and hooks_, must stay declared before the views that receive them.
QtList::QtList(QWidget* parent)
    : area_(new QWidget(parent)),
      filter_(new QLineEdit(area_)),
      split_(new QSplitter(Qt::Vertical, area_)),
      stack_(new QStackedWidget(split_)),
      listView_(new FileListView(hooks_, stack_)),
      reportView_(new FileReportView(hooks_, stack_)) {
    auto* layout = new QVBoxLayout(area_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(filter_);
    layout->addWidget(split_, 1);
    filter_->setPlaceholderText(QStringLiteral("Filter"));
    filter_->setToolTip(QStringLiteral("Shows only the files whose names contain this text"));
    filter_->setAcceptDrops(false);
    // The filter box is the parent of the event filter and so deletes it.
    filter_->installEventFilter(new RefuseDrops(filter_));
    // The clear button shows only while there is text. It is made with the first text: its icon comes from
    // the style's image files and the icon theme, a lookup that would add several milliseconds to the start.
    QObject::connect(filter_, &QLineEdit::textChanged, filter_, [this](const QString& text) {
        if (!text.isEmpty() && !filter_->isClearButtonEnabled()) filter_->setClearButtonEnabled(true);
        SetFilterText(text);
    });
    split_->addWidget(stack_);
    split_->setChildrenCollapsible(false);

    listView_->setModel(&model_);
    reportView_->setModel(&model_);
    // Both views share one selection, so the list's selected rows do not depend on the mode.
    selection_ = listView_->selectionModel();
    // setModel gave this view a selection model of its own, and setSelectionModel does not delete
    // the one it replaces. The pointer is therefore taken before the swap and freed after it.
    QItemSelectionModel* unused = reportView_->selectionModel();
    reportView_->setSelectionModel(selection_);
    delete unused;
    for (int c = 0; c < kListColumns; ++c) reportView_->header()->resizeSection(c, kColumnWidths[c]);
    QHeaderView* header = reportView_->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    QObject::connect(header, &QHeaderView::sectionClicked, header, [this](int column) { SortBy(column); });
    stack_->addWidget(listView_);
    stack_->addWidget(reportView_);
    stack_->setCurrentWidget(listView_);
}

// The selection is saved as list rows because `change` may renumber the view rows. With list rows
// 2 and 5 selected and a filter that leaves 0 and 5, row 2 has no view row and drops out, while
// row 5 is selected again as view row 1. A dropped row stays unselected when the filter is later
// cleared.
template <class F>
void QtList::KeepSelection(F&& change) {
    const std::vector<std::int32_t> selected = SelectedRows();
    const QModelIndex current = selection_->currentIndex();
    const std::int32_t currentRow = current.isValid() ? model_.SourceRow(current.row()) : -1;
    change();
    QItemSelection keep;
    for (std::int32_t row : selected)
        if (const int v = model_.ViewRow(row); v >= 0)
            keep.select(model_.index(v, 0), model_.index(v, kListColumns - 1));
    selection_->select(keep, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current row without touching the selection just restored.
    if (const int v = model_.ViewRow(currentRow); v >= 0)
        selection_->setCurrentIndex(model_.index(v, 0), QItemSelectionModel::NoUpdate);
    if (onShownChanged) onShownChanged();
}

// Only a repeat on the ascending column reverses it: clicks on one column give ascending,
// descending, ascending, and another column starts ascending.
void QtList::SortBy(int column) {
    const Qt::SortOrder order = column == model_.SortColumn() && model_.SortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    KeepSelection([&] { model_.SetSort(column, order); });
    reportView_->header()->setSortIndicatorShown(true);
    reportView_->header()->setSortIndicator(column, order);
}

void QtList::SetFilterText(const QString& text) {
    KeepSelection([&] { model_.SetFilter(text.toStdString()); });
}

void QtList::SetEncoding(const NameEncoding& encoding) {
    KeepSelection([&] { model_.SetEncoding(encoding); });
}

std::vector<std::int32_t> QtList::ShownRows() const {
    std::vector<std::int32_t> rows;
    for (int v = 0; v < model_.rowCount(); ++v) rows.push_back(model_.SourceRow(v));
    return rows;
}

QAbstractItemView* QtList::CurrentView() {
    return mode_ == ListMode::Report ? static_cast<QAbstractItemView*>(reportView_) : listView_;
}

const QAbstractItemView* QtList::CurrentView() const {
    return mode_ == ListMode::Report ? static_cast<const QAbstractItemView*>(reportView_) : listView_;
}

void QtList::DeleteAllRows() {
    model_.Clear();
    if (onShownChanged) onShownChanged();
}

void QtList::Publish() {
    // Cleared even when nothing is pending, since SchedulePublish arms no new timer while it is
    // set.
    publishScheduled_ = false;
    if (!model_.Pending()) return;
    model_.Publish();
    if (onShownChanged) onShownChanged();
}

std::int32_t QtList::AppendRow(std::string_view caption, std::int32_t /*image*/, std::int32_t data) {
    SchedulePublish();
    return model_.Append(caption, data);
}

void QtList::SetCellText(std::int32_t row, std::int32_t column, std::string_view text) {
    model_.SetCell(row, column, text);
}

// An out-of-range row gives 0, which a caller cannot tell from a stored 0.
std::int32_t QtList::RowData(std::int32_t row) const {
    if (row < 0 || row >= model_.Count()) return 0;
    return model_.Data(row);
}

std::vector<std::int32_t> QtList::SelectedRows() const {
    // A row counts as selected when any of its cells is (list mode selects column 0 only).
    std::vector<std::int32_t> rows;
    for (const QModelIndex& index : selection_->selectedIndexes()) rows.push_back(model_.SourceRow(index.row()));
    // Report mode yields one index per selected cell, and unique removes only neighbouring
    // duplicates, so sorting comes first: 7, 7, 3, 3 becomes 3, 7. The result is in fill order,
    // not in the order shown.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void QtList::SelectRow(std::int32_t row) {
    model_.Publish();
    if (row < 0 || row >= model_.Count()) return;
    // A row that the filter hides is shown by clearing the filter: the search's match must be seen.
    if (model_.ViewRow(row) < 0) filter_->clear();
    // Looked up again because clearing the box runs SetFilterText at once, through textChanged,
    // and renumbers the view rows.
    const int v = model_.ViewRow(row);
    if (v < 0) return;
    // Adds to the selection; rows already selected stay so.
    selection_->select(model_.index(v, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection_->setCurrentIndex(model_.index(v, 0), QItemSelectionModel::NoUpdate);
}

void QtList::DeselectRow(std::int32_t row) {
    model_.Publish();
    const int v = model_.ViewRow(row);
    if (v < 0) return;
    selection_->select(model_.index(v, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
}

// Unlike SelectRow, this leaves the filter alone, so a hidden row is not scrolled to.
void QtList::MakeRowVisible(std::int32_t row) {
    model_.Publish();
    const int v = model_.ViewRow(row);
    if (v >= 0) CurrentView()->scrollTo(model_.index(v, 0));
}

void QtList::SetViewMode(ListMode mode) {
    // Set first, because CurrentView below chooses by it.
    mode_ = mode;
    model_.SetSortActive(mode == ListMode::Report);  // list mode keeps table order
    stack_->setCurrentWidget(CurrentView());
}

void QtList::SetFocus() { CurrentView()->setFocus(Qt::OtherFocusReason); }

void QtList::SchedulePublish() {
    // A fill appends rows without telling the views; they see them all at once when the handler returns.
    if (publishScheduled_) return;
    publishScheduled_ = true;
    // The zero timer fires once control is back in the event loop, so one call covers a whole run
    // of appends. With stack_ as context, it is dropped if that widget is destroyed first.
    QTimer::singleShot(0, stack_, [this] { Publish(); });
}

}  // namespace qm
