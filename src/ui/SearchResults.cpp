/*
 * Shows the matches of a search as a two-column table in a dialog and hands back the item that the
 * user picked. Model and dialog hold references to the results, and the model one to the
 * application state, so both must outlive the dialog. A cell's text is built when the view asks
 * for it. The Show button and an activated row both go through Choose, which stores the item
 * before it closes the dialog.
 */
#include "ui/SearchResults.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "desktop/Captions.h"

namespace qm {

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of the table, which has no rows under it; without the 0 the tree
    // view would nest the whole list below each row.
    return parent.isValid() ? 0 : static_cast<int>(results_.items.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    // An index left over from a longer list gets an empty value instead of a read past the end.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return {};
    const std::int32_t item = results_.items[static_cast<std::size_t>(index.row())];
    return QString::fromStdString(index.column() == 0 ? ResultPath(app_, item) : ResultSize(app_, item));
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return QString::fromUtf8(section == 0 ? text::kColumnPath : text::kColumnSize);
}

SearchResultsDialog::SearchResultsDialog(const AppState& app, const SearchResults& results, QWidget* parent)
    : QDialog(parent),
      results_(results),
      summary_(new QLabel(QString::fromStdString(ResultsSummary(results)), this)),
      view_(new QTreeView(this)) {
    setWindowTitle(QString::fromUtf8(text::kSearchResultsTitle));
    summary_->setTextFormat(Qt::PlainText);
    // The view is the model's parent and deletes it along with itself.
    view_->setModel(new SearchResultsModel(app, results, view_));
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);  // a million rows cost no per-row measuring
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The path column takes the spare width only if the last column, the size, gives up its own
    // stretching.
    view_->header()->setStretchLastSection(false);
    view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view_->header()->resizeSection(1, 90);
    auto* buttons = new QDialogButtonBox(this);
    show_ = buttons->addButton(QString::fromUtf8(text::kShowResult), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromUtf8(text::kCancelButton), QDialogButtonBox::RejectRole);
    show_->setEnabled(!results.items.empty());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary_);
    layout->addWidget(view_);
    layout->addWidget(buttons);
    // Goes to Choose rather than straight to accept, which would leave chosen_ empty.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Choose(view_->currentIndex()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(view_, &QAbstractItemView::activated, this, [this](const QModelIndex& i) { Choose(i); });
    // With the first match current, Show works without a click.
    if (!results.items.empty()) view_->setCurrentIndex(view_->model()->index(0, 0));
    view_->setFocus();
    resize(560, 360);
}

void SearchResultsDialog::Choose(const QModelIndex& index) {
    // With no current row the dialog stays open and chosen_ stays empty.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= results_.items.size()) return;
    chosen_ = results_.items[static_cast<std::size_t>(index.row())];
    accept();
}

}  // namespace qm
