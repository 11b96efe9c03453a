// The table held brought to an edit's new tree: updated in place where it can be, else made anew.
#include <algorithm>
#include <vector>

#include "operations/Edit.h"
#include "operations/EditModel.h"

namespace qm {

bool ArchiveEdit::UpdateTable(const std::vector<std::int32_t>& changed) {
    // Items that left their directory would need their runs split: the table is made anew then.
    if (detachedItems_) return false;
    ItemTable& table = app_.table;
    // Parents before children: a new directory has its item before its children are appended.
    for (std::int32_t d : changed) {
        const Node& dir = nodes_[d];
        const std::int32_t parent = d == 0 ? 0 : dir.origin != 0 ? dir.origin : dir.tableIndex;
        for (std::int32_t c : dir.Dir().children) {
            Node& node = nodes_[c];
            const FileRecord& r = node.written;
            const DirRecord dr{r.dataPos, r.dataSize, r.volume, r.aux4};
            const auto recordPos = static_cast<std::int32_t>(node.entryPos + static_cast<std::int64_t>(kKindWordSize));
            if (node.origin == 0) {
                node.tableIndex = table.Append(parent, recordPos, node.name, node.kind, r, dr);
                continue;
            }
            ItemRecord rec;
            rec.parent = parent;
            rec.recordPos = recordPos;
            rec.name = node.name;
            rec.entry.kind = node.kind;
            rec.entry.fileRecord = r;
            rec.entry.dirRecord = dr;
            table.Replace(node.origin, rec);
        }
    }
    return true;
}

void ArchiveEdit::RebuildTable() {
    const ItemTable& old = app_.table;
    ItemTable table;
    table.Reserve(static_cast<std::size_t>(old.Count()) + nodes_.size(), old.NameBytes() + 4096);
    // Depth first in block order, as a walk of the new tree meets the entries: a changed directory's
    // children are nodes with new entries; any other directory's are the table's, unchanged.
    struct Frame {
        bool nodes;
        std::int32_t dir;    // node, or table item
        std::int32_t next;   // position in children, or the next table child
        std::int32_t index;  // the directory's index in the new table
    };
    std::vector<Frame> stack{{true, 0, 0, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.nodes) {
            const Node& dir = nodes_[f.dir];
            if (static_cast<std::size_t>(f.next) >= dir.Dir().children.size()) {
                stack.pop_back();
                continue;
            }
            const std::int32_t c = dir.Dir().children[static_cast<std::size_t>(f.next++)];
            const Node& node = nodes_[c];
            const FileRecord& r = node.written;
            const std::int32_t parent = f.index;
            const auto recordPos = static_cast<std::int32_t>(node.entryPos + static_cast<std::int64_t>(kKindWordSize));
            const std::int32_t index = table.Append(parent, recordPos, node.name, node.kind, r,
                                                    DirRecord{r.dataPos, r.dataSize, r.volume, r.aux4});
            if (node.kind == ItemKind::Directory) {
                if (node.changed)
                    stack.push_back({true, c, 0, index});
                else
                    stack.push_back({false, node.origin, old.FirstChild(node.origin), index});
            }
        } else {
            if (f.next == 0) {
                stack.pop_back();
                continue;
            }
            const std::int32_t t = f.next;
            f.next = old.NextSibling(t);
            const ItemView v = old.At(t);
            const FileRecord r = old.RecordAt(t);
            const std::int32_t index = table.Append(f.index, v.recordPos, v.name, v.kind, r,
                                                    DirRecord{r.dataPos, r.dataSize, r.volume, r.aux4});
            if (v.IsDirectory()) stack.push_back({false, t, old.FirstChild(t), index});
        }
    }
    app_.table = std::move(table);
}

}  // namespace qm
