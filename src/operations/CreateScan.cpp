/*
 * Turns folder listings from the lister into items of the packed list, checking names, sizes and
 * depth as it goes. Walk calls itself for a subfolder as soon as it meets one, so everything below
 * it is added before its next sibling, under the index that Add gave the subfolder. Every refusal
 * goes through Fail, which stores the reason in `error` and returns false; that false ends each
 * level of the recursion in turn. Items added before a failure stay in the list.
 */
#include "operations/CreateScan.h"

#include <algorithm>
#include <optional>

#include "archive/Walk.h"
#include "platform/Platform.h"

namespace qm {

std::string FolderScan::Shown(const std::string& rel) const { return platform::PathToUtf8(options.folder / rel); }

bool FolderScan::Fail(Failure why) {
    error = std::move(why);
    return false;
}

bool FolderScan::Fail(const std::string& rel, std::string why) {
    return Fail({Cause::Other, Shown(rel), std::move(why)});
}

bool FolderScan::BadName(const std::string& path) {
    const std::string encoding = options.encoding.Name().empty() ? "UTF-8" : options.encoding.Name();
    return Fail(path, "The name cannot be stored in " + encoding);
}

bool FolderScan::Walk(FolderLister::Node& node, std::int32_t parent, const std::string& rel, std::int32_t depth) {
    if (CancelRequested(progress)) return Fail({Cause::Cancelled});
    // Counts the subfolders met, not the entries: with a file followed by folders A and B, A is
    // child 0 and B is child 1.
    std::size_t folder = 0;
    for (const Directory::Listed& e : node.entries) {
        const auto path = [&] { return rel.empty() ? e.name : rel + "/" + e.name; };
        if (e.kind == Directory::Listed::Kind::Link || e.kind == Directory::Listed::Kind::Other) {
            skipped.push_back(path());
            continue;
        }
        // Asked before each Add. Above 0xF0000000 the 32-bit range still has 268,435,456 bytes,
        // and one entry adds at most 65,535 to either arena, so no offset can wrap.
        if (list.Full()) return Fail({Cause::Other, {}, "Too many names to pack"});
        if (e.name.size() > 0xFFFF) return BadName(path());
        if (e.kind == Directory::Listed::Kind::Folder) {
            const std::optional<std::string> name = options.encoding.FromUtf8(e.name);
            if (!name || name->find('\0') != std::string::npos || name->size() > 0xFFFF) return BadName(path());
            if (depth + 1 >= kMaxWalkDepth)
                return Fail(path(), "Folders lie deeper than " + std::to_string(kMaxWalkDepth) + " levels");
            const std::int32_t index = list.Add(parent, true, *name, e.name, 0, 0);
            const std::shared_ptr<FolderLister::Node> child = lister.Child(node, folder);
            if (!child->opened || !child->error.empty()) return Fail(path(), child->error);
            if (!Walk(*child, index, path(), depth + 1)) return false;
            lister.Release(node, folder++);
            continue;
        }
        if (std::find(own.begin(), own.end(), e.id) != own.end()) continue;
        if (e.size > kMaxOffset) return Fail(path(), "Larger than " + std::to_string(kMaxOffset) + " bytes");
        if (options.volumeSize > 0 && e.size > options.volumeSize)
            return Fail(path(), "Larger than the volume size (" + std::to_string(options.volumeSize) + " bytes)");
        auto [base, type] = SplitFileName(e.name);
        std::optional<std::string> name = options.encoding.FromUtf8(base);
        std::optional<std::string> typeBytes = options.encoding.FromUtf8(type);
        // A type that takes more than the type code's four bytes stays part of the name.
        if (typeBytes && (typeBytes->size() > 4 || typeBytes->find('\0') != std::string::npos)) {
            // A type "xhtml" takes 5 bytes, so the whole name is stored and the type left empty.
            name = options.encoding.FromUtf8(e.name);
            typeBytes = std::string();
        }
        if (!name || !typeBytes || name->find('\0') != std::string::npos || name->size() > 0xFFFF)
            return BadName(path());
        // The cast loses nothing, because sizes above kMaxOffset were refused earlier.
        list.Add(parent, false, *name, e.name, TypeCodeFromText(*typeBytes), static_cast<std::int32_t>(e.size));
    }
    return true;
}

}  // namespace qm
