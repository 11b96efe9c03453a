/*
 * Converts between item indices and "/"-joined UTF-8 paths. Going from an index to a path follows
 * parent links up to the root, index 0, and joins the components in reverse; resolving a name goes
 * down from the root through child and sibling links. PathBuilder gets its components from
 * ItemNames but keeps one string and a stack of directory levels between calls, so the cost of
 * each path depends on the item asked for before it.
 */
#include "operations/ItemNames.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "archive/Records.h"
#include "operations/Controls.h"

namespace qm {

std::string ItemNames::RawComponent(std::int32_t index) const {
    const ItemView item = table_.At(index);
    return item.IsFile() ? ListCaption(item.name, item.typeText) : std::string(item.name);
}

std::string ItemNames::Component(std::int32_t index) const {
    std::string out;
    AppendComponent(out, table_.At(index));
    return out;
}

bool ItemNames::AppendComponent(std::string& out, const ItemView& item) const {
    const std::size_t start = out.size();
    out += item.name;
    if (item.IsFile() && !item.typeText.empty()) {
        out += '.';
        out += item.typeText;
    }
    // Only the appended part is tested and converted, since what stood in the string before is
    // already UTF-8 and must not be converted twice.
    if (IsPrintableAscii(std::string_view(out).substr(start))) return true;
    encoding_.ToUtf8InPlace(out, start);
    return false;
}

std::string ItemNames::Path(std::int32_t index) const {
    std::vector<std::int32_t> chain;
    // A parent always stands before its child, so the chain ends at the root.
    for (std::int32_t i = index; i > 0; i = table_.At(i).parent) chain.push_back(i);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += Component(*it);
    }
    return path;
}

bool ItemNames::Matches(std::int32_t index, std::string_view component) const {
    const std::string raw = RawComponent(index);
    return raw == component || encoding_.ToUtf8(raw) == component;
}

std::optional<std::int32_t> ItemNames::Resolve(std::string_view name) const {
    // "#" alone or "#12a" falls through and is looked up as a path, while "#0" gives the root. All
    // digits settle it: a number too large is refused, not tried as a name.
    if (name.size() > 1 && name[0] == '#') {
        const std::string_view digits = name.substr(1);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec != std::errc() || end != digits.data() + digits.size() || n > table_.Count()) return std::nullopt;
            return static_cast<std::int32_t>(n);
        }
    }
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Empty pieces are dropped, so "/a//b/" gives "a" and "b"; "" and "/" give no component and
    // leave the root as the result.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        if (slash > start) components.push_back(name.substr(start, slash - start));
        start = slash + 1;
    }
    std::int32_t current = 0;
    for (std::size_t c = 0; c < components.size(); ++c) {
        const bool last = c + 1 == components.size();
        std::int32_t found = 0;
        for (std::int32_t child = table_.FirstChild(current); child != 0; child = table_.NextSibling(child)) {
            // Without this skip, a file standing earlier with the same caption would hide the
            // directory that the rest of the path needs.
            if (!last && !table_.At(child).IsDirectory()) continue;
            if (Matches(child, components[c])) {
                found = child;
                break;
            }
        }
        // 0 can mean "none" because the root is nobody's child.
        if (found == 0) return std::nullopt;
        current = found;
    }
    return current;
}

const std::string& PathBuilder::PathOf(std::int32_t index, const ItemView& item) {
    // After directory "a/b", an item whose parent is "a" pops the level of "b" and cuts the string
    // back to length 1 before its own component is added. The root level is never popped.
    const std::int32_t parent = item.parent;
    while (levels_.size() > 1 && levels_.back().dir != parent) levels_.pop_back();
    if (levels_.back().dir != parent) Rebuild(parent);
    path_.resize(levels_.back().length);
    Append(index, item);
    return path_;
}

// As ItemNames::Path: components joined by "/", the first one without it.
void PathBuilder::Append(std::int32_t index, const ItemView& item) {
    if (!path_.empty()) path_ += '/';
    const std::size_t start = path_.size();
    componentControls_ = !names_.AppendComponent(path_, item) && MayHoldControl(std::string_view(path_).substr(start));
    if (item.IsDirectory()) {
        // Pushed after the component is appended, so the length covers it. The level takes over
        // the control flag, which everything below inherits.
        levels_.push_back({index, path_.size(), levels_.back().controls || componentControls_});
        componentControls_ = false;
    }
}

void PathBuilder::Rebuild(std::int32_t dir) {
    std::vector<std::int32_t> chain;
    // A parent always stands before its child, so the chain ends at the root.
    for (std::int32_t i = dir; i > 0; i = table_.At(i).parent) chain.push_back(i);
    levels_.resize(1);
    path_.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Append(*it, table_.At(*it));
        // Append pushes levels for directories only; without this one the caller would cut the
        // path back to an ancestor's length.
        if (levels_.back().dir != *it) {  // a parent that is no directory
            levels_.push_back({*it, path_.size(), levels_.back().controls || componentControls_});
            componentControls_ = false;
        }
    }
}

}  // namespace qm
