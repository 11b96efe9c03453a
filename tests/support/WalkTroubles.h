// Archives of the same good items, "first.TXT" at the root and "sub/kept.TXT", behind which the walk meets
// one kind of trouble each: nothing, a bad item type (no damage: the walk goes on past it) or damage.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/ArchiveBuilder.h"

namespace qm::testing {

struct WalkTrouble {
    const char* label;
    std::function<void(ArchiveBuilder&, ArchiveBuilder::DirId sub)> spoil;
    std::vector<std::string> walkMessages;  // the walk's messages, in order
    bool damaged;
};

inline const std::vector<WalkTrouble>& WalkTroubles() {
    using DirId = ArchiveBuilder::DirId;
    auto loop = [](ArchiveBuilder& b) {
        const auto d = b.AddDir(ArchiveBuilder::kRoot, "loop");
        b.PointDirAt(d, ArchiveBuilder::kRoot);
    };
    static const std::vector<WalkTrouble> troubles = {
        {"nothing", [](ArchiveBuilder&, DirId) {}, {}, false},
        {"bad_item_type", [](ArchiveBuilder& b, DirId sub) { b.AddBadKind(sub, 7); }, {"Bad item type"}, false},
        {"overlapping_block", [loop](ArchiveBuilder& b, DirId) { loop(b); }, {"Damaged file table"}, true},
        {"name_above_the_cap",
         [](ArchiveBuilder& b, DirId sub) { b.AddFile(sub, std::string(kMaxNameLength + 1, 'n'), "TXT", "n"); },
         {"Damaged file table"},
         true},
        {"cut_off_entry",
         [](ArchiveBuilder& b, DirId sub) {
             const auto cut = b.AddFile(sub, "cut", "TXT", "");  // sub's block is the main file's last
             b.BuildMain();
             b.TruncateMainTo(b.EntryOffset(cut) + 10);
         },
         {"Damaged file table"},
         true},
        {"bad_item_type_and_damage",
         [loop](ArchiveBuilder& b, DirId sub) {
             b.AddBadKind(sub, 7);
             loop(b);
         },
         {"Bad item type", "Damaged file table"},
         true},
    };
    return troubles;
}

/// The archive of `trouble`: the good items, then the trouble.
inline ArchiveBuilder TroubledArchive(const WalkTrouble& trouble) {
    ArchiveBuilder b;
    b.AddFile(ArchiveBuilder::kRoot, "first", "TXT", "1");
    const auto sub = b.AddDir(ArchiveBuilder::kRoot, "sub");
    b.AddFile(sub, "kept", "TXT", "2");
    trouble.spoil(b, sub);
    return b;
}

}  // namespace qm::testing
