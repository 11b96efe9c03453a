/*
 * Rebuilds an item's path from its parent links, walked upwards and then written backwards; a null
 * node gives an empty path.
 */
#include "Item.h"

#include <vector>

namespace qm::python {

std::string JoinedPath(const PathNode* node) {
    std::vector<const PathNode*> chain;
    std::size_t length = 0;
    for (const PathNode* n = node; n != nullptr; n = n->parent.get()) {
        chain.push_back(n);
        // One extra for each separator: a/bc reserves 5 and uses 4.
        length += n->component.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += (*it)->component;
    }
    return path;
}

}  // namespace qm::python
