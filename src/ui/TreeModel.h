// The directory tree as a model over a compact node vector. Nodes added during a load stay unseen by
// the view until Publish(), which makes them visible with one model reset.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/GuiPort.h"
#include "archive/NameEncoding.h"

namespace qm {

class TreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeModel(QObject* parent = nullptr);

    /// A new encoding re-decodes the shown names at once.
    void SetEncoding(NameEncoding encoding);
    void SetFolderIcon(QIcon icon) { folder_ = std::move(icon); }

    void Clear();
    NodeId Add(NodeId parent, std::string_view text, std::int32_t data);
    /// Shows the nodes added since the last publish (one model reset); does nothing when there are none.
    void Publish();
    bool Pending() const { return published_ != nodes_.size(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(nodes_.size()); }
    std::int32_t Data(NodeId node) const;
    NodeId Parent(NodeId node) const { return nodes_[static_cast<std::size_t>(node)].parent; }
    std::string_view Text(NodeId node) const;
    /// The published node's index; invalid for kNoNode or a node not yet published.
    QModelIndex IndexOf(NodeId node) const;
    static NodeId NodeOf(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node {
        NodeId parent;
        std::int32_t data;
        std::uint32_t textOffset;
        std::uint32_t textLength;
        std::int32_t row;  // position among its siblings
    };
    // Children of node n are order_[start_[n + 1] .. start_[n + 2]); slot 0 is the top level.
    std::vector<NodeId> order_;
    std::vector<std::uint32_t> start_;
    void BuildChildren();
    std::uint32_t ChildCount(NodeId node) const;

    std::vector<Node> nodes_;
    std::string texts_;
    std::size_t published_ = 0;
    NameEncoding encoding_;
    QIcon folder_;
};

}  // namespace qm
