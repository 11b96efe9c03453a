/*
 * Keeps a tree in flat arrays and serves it to a Qt view. Add appends a node and its text without
 * touching the child tables, so the view goes on reading the old shape. Publish and Clear rebuild
 * those tables inside a model reset. An index carries its node id, which index, parent and data
 * use to find their way back to the node.
 */
#include "ui/TreeModel.h"

namespace qm {

// Building with no nodes still fills start_ with two zeros, so rowCount can be asked before the
// first Publish.
TreeModel::TreeModel(QObject* parent) : QAbstractItemModel(parent) { BuildChildren(); }

void TreeModel::SetEncoding(NameEncoding encoding) {
    encoding_ = std::move(encoding);
    // Same nodes, same places: only the texts change.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

void TreeModel::Clear() {
    beginResetModel();
    nodes_.clear();
    texts_.clear();
    published_ = 0;
    BuildChildren();
    endResetModel();
}

NodeId TreeModel::Add(NodeId parent, std::string_view text, std::int32_t data) {
    Node n{};
    // Only a node added earlier counts as a parent; any other id puts the new node at the top
    // level. Parents therefore have lower ids than their children, which rules out cycles.
    n.parent = parent >= 0 && parent < Count() ? parent : kNoNode;
    n.data = data;
    n.textOffset = static_cast<std::uint32_t>(texts_.size());
    n.textLength = static_cast<std::uint32_t>(text.size());
    n.row = 0;
    texts_.append(text);
    nodes_.push_back(n);
    return static_cast<NodeId>(nodes_.size() - 1);
}

void TreeModel::Publish() {
    if (!Pending()) return;
    beginResetModel();
    BuildChildren();
    published_ = nodes_.size();
    endResetModel();
}

void TreeModel::BuildChildren() {
    // A counting sort by parent keeps each parent's children in the order they were added.
    const std::size_t n = nodes_.size();
    // One slot for the top level, one per node, and a final end bound. With parents {-1, 0, 0, -1}
    // the sums give start_ = {0, 2, 4, 4, 4, 4} and the loop below gives order_ = {0, 3, 1, 2}.
    start_.assign(n + 2, 0);
    for (const Node& node : nodes_) ++start_[static_cast<std::size_t>(node.parent + 1) + 1];
    for (std::size_t i = 1; i < start_.size(); ++i) start_[i] += start_[i - 1];
    order_.assign(n, 0);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        Node& node = nodes_[i];
        const std::size_t slot = static_cast<std::size_t>(node.parent + 1);
        node.row = static_cast<std::int32_t>(fill[slot] - start_[slot]);
        order_[fill[slot]++] = static_cast<NodeId>(i);
    }
}

// The node must be kNoNode or already published, as start_ has no slots for later ones.
std::uint32_t TreeModel::ChildCount(NodeId node) const {
    const std::size_t slot = static_cast<std::size_t>(node + 1);
    return start_[slot + 1] - start_[slot];
}

std::int32_t TreeModel::Data(NodeId node) const {
    if (node < 0 || node >= Count()) return 0;
    return nodes_[static_cast<std::size_t>(node)].data;
}

// The id is not range-checked here, and the view points into texts_, so a later Add can invalidate
// it.
std::string_view TreeModel::Text(NodeId node) const {
    const Node& n = nodes_[static_cast<std::size_t>(node)];
    return std::string_view(texts_).substr(n.textOffset, n.textLength);
}

QModelIndex TreeModel::IndexOf(NodeId node) const {
    // A pending node has no real row yet, so it gets no index.
    if (node < 0 || static_cast<std::size_t>(node) >= published_) return {};
    return createIndex(nodes_[static_cast<std::size_t>(node)].row, 0, static_cast<quintptr>(node));
}

NodeId TreeModel::NodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<NodeId>(index.internalId()) : kNoNode;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const NodeId p = NodeOf(parent);
    if (static_cast<std::uint32_t>(row) >= ChildCount(p)) return {};
    const NodeId child = order_[start_[static_cast<std::size_t>(p + 1)] + static_cast<std::uint32_t>(row)];
    return createIndex(row, 0, static_cast<quintptr>(child));
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    const NodeId c = NodeOf(child);
    if (c == kNoNode) return {};
    // A top-level node's parent is kNoNode, which IndexOf turns into the invalid index Qt expects
    // for the root.
    return IndexOf(nodes_[static_cast<std::size_t>(c)].parent);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(ChildCount(NodeOf(parent)));
}

int TreeModel::columnCount(const QModelIndex&) const { return 1; }

bool TreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // A name can be edited in place; only the rename command opens the box (no edit triggers).
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    const NodeId node = NodeOf(index);
    if (node == kNoNode) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole name of a deep node that the tree's width cuts short
            return QString::fromStdString(encoding_.ToUtf8(Text(node)));
        case Qt::DecorationRole:
            return folder_;
        default:
            return {};
    }
}

}  // namespace qm
