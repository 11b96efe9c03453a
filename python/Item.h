// An archive's item as the Python package shows it, its path kept as shared parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qm::python {

/// One component of an item's path and the path of the directory above it, shared by every item below
/// that directory: a list of items holds each name once, however deep the tree.
struct PathNode {
    std::string component;
    std::shared_ptr<const PathNode> parent;  // null: the root
};

/// The path of `node` as ItemNames::Path gives it: components joined by "/", the first one without it.
std::string JoinedPath(const PathNode* node);

/// An item as Python sees it: the fields of `ls --json`, with None where a kind has no such field. The
/// path is joined when asked for.
struct Item {
    std::int32_t index = 0;
    std::int32_t parent = 0;
    std::string kind;
    std::string name;
    std::optional<std::string> type;
    std::shared_ptr<const PathNode> node;  // null: the root
    std::int32_t recordPos = 0;
    std::optional<std::int32_t> dataPos;
    std::optional<std::int32_t> dataSize;
    std::optional<std::int32_t> volume;
    std::optional<std::int32_t> dirPos;
    std::optional<std::int32_t> dirSize;

    std::string Path() const { return JoinedPath(node.get()); }
};

}  // namespace qm::python
