// The staged tree of an edit, shared by its parts: staging (Edit.cpp), adding folder trees
// (EditFolders.cpp), the commit (EditCommit.cpp), the table's update after it (EditTable.cpp) and
// the root's fields (EditRoot.cpp). Private to the operations floor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "operations/Edit.h"

namespace qm {

namespace edit {

/// A refusal of a rule: what it concerns and the rule's words.
inline Failure Refused(std::string_view subject, std::string why) {
    return {Cause::Other, std::string(subject), std::move(why)};
}

// Where a source's data comes from, beside a folder of the added trees.
inline constexpr std::int32_t kGivenPath = -1;
inline constexpr std::int32_t kInMemory = -2;
inline constexpr std::int32_t kDropped = -3;

/// Writes the header's root fields (rootDirAux as the header has it); false when the write fails.
bool WriteRootFields(File& main, const ArchiveHeader& header, std::int32_t pos, std::int32_t size);

}  // namespace edit

struct ArchiveEdit::Source {
    std::int32_t folder = edit::kGivenPath;  // folders_ index, or one of the three above
    std::int64_t size = 0;                   // as staged
    std::string name;                        // its name in its folder
    /// What only a file named by its path or data in memory has (a folder's files have none of it).
    struct Given {
        std::vector<std::uint8_t> bytes;  // kInMemory
        std::filesystem::path path;       // kGivenPath
        std::string shown;                // for messages
    };
    std::unique_ptr<Given> given;
    Given& G() {
        if (!given) given = std::make_unique<Given>();
        return *given;
    }
};

struct ArchiveEdit::Node {
    ItemKind kind = ItemKind::Directory;
    std::int32_t origin = 0;   // the table item whose entry it copies; 0: a new entry (and the root)
    std::int32_t parent = -1;  // its directory's node; -1: removed
    std::string name;          // stored bytes, up to the first zero byte for a copied entry
    std::int32_t typeCode = 0;
    bool renamed = false;       // name or type differ from the entry copied
    bool materialized = false;  // `children` are the directory's children (else the table's of `origin`)
    bool changed = false;       // a directory that gets a new block
    std::int32_t source = -1;   // data to write at commit
    std::int32_t volume = 0;    // the volume of that data
    /// What only a directory has: a file's node stays small, as most nodes are files.
    struct DirPart {
        std::vector<std::int32_t> children;
        // A key of each raw caption -> the first child with that key; empty: not built.
        std::unordered_map<std::uint64_t, std::int32_t> index;
        std::int64_t blockPos = 0;  // planned at commit
        std::int64_t blockSize = 0;
    };
    std::unique_ptr<DirPart> dirPart;
    DirPart& Dir() {
        if (!dirPart) dirPart = std::make_unique<DirPart>();
        return *dirPart;
    }
    const DirPart& Dir() const {
        static const DirPart kNone;
        return dirPart ? *dirPart : kNone;
    }
    FileRecord written;  // the record the entry is written with (a directory's in the first four fields)
    std::int64_t entryPos = 0;
    std::int32_t tableIndex = 0;  // a new entry's item once the table holds it
};

}  // namespace qm
