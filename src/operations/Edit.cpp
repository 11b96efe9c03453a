/*
 * Stages changes to an open archive as a tree of nodes laid over the item table, which itself is
 * only read here. Node 0 is the root; other nodes are made when an operation first touches an item
 * or adds one, and a directory reads its children from the table until a change gives it a list of
 * its own. Public operations test `refusal_`, resolve paths to nodes, check names, and only then
 * attach, detach or mark. New data waits in `sources_`, which nodes refer to by position, so a
 * dropped source keeps its slot.
 */
#include "operations/Edit.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "archive/ArchiveWriter.h"
#include "base/Texts.h"
#include "operations/EditModel.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

using edit::kDropped;
using edit::kGivenPath;
using edit::kInMemory;
using edit::Refused;

namespace {

constexpr auto kMaxNewName = static_cast<std::size_t>(kMaxNameLength);  // a longer one is damage to the walk

/// The key of a caption in a directory's index; captions that share one are told apart by comparing them.
std::uint64_t CaptionKey(std::string_view caption) { return std::hash<std::string_view>{}(caption); }

// Empty parts vanish, so "/a//b/" gives "a" and "b", and "" gives nothing, which callers take as
// the root. The views point into `path`; WriteData and Move rely on that to find where the last
// name starts.
std::vector<std::string_view> Components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

/// "#N" as an item index, when the text is one.
std::optional<std::int64_t> IndexName(std::string_view name) {
    // "#12" is 12, while "#" and "#1a" are ordinary names. Digits too many for 64 bits give -1
    // rather than nullopt, so the text still counts as an index and ResolveNode refuses it.
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const std::string_view digits = name.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::int64_t{-1};
    return n;
}

}  // namespace

// -------------------------------------------------------------------------------------------------

ArchiveEdit::ArchiveEdit(AppState& app, EditOptions options) : app_(app), options_(std::move(options)) {
    // The first reason that applies is kept, and the staging operations return it before they
    // touch anything.
    if (!app_.reader.IsOpen())
        refusal_ = Refused({}, "No archive is open");
    else if (app_.walk.Damaged())
        refusal_ = Refused(app_.reader.Path(), text::kEditAfterDamage);
    else if (app_.walk.badItemTypes > 0)
        refusal_ = Refused(app_.reader.Path(), text::kEditAfterBadType);
    else if (!app_.walk.loaded)
        refusal_ = Refused(app_.reader.Path(), text::kEditPartialWalk);
    else if (!app_.reader.Writable())
        refusal_ = Refused(app_.reader.Path(), text::kReadOnlyArchive);
    // Needed even after a refusal, since Pending() reads the root node.
    Reset();
}

ArchiveEdit::~ArchiveEdit() = default;

void ArchiveEdit::Reset() {
    detachedItems_ = false;
    nodes_.clear();
    nodeOf_.clear();
    sources_.clear();
    folders_.clear();
    nodes_.push_back(Node{});
    // The root is its own parent, so walks upward must stop at 0 themselves; a negative parent is
    // what marks a detached node.
    nodes_[0].parent = 0;
}

void ArchiveEdit::Discard() { Reset(); }

// MarkChanged climbs from every change to the root, so the root's flag speaks for the whole tree.
bool ArchiveEdit::Pending() const { return nodes_[0].changed; }

std::int64_t ArchiveEdit::PendingFiles() const {
    // Sources that were removed or replaced still have their slots and must not be counted.
    return std::count_if(sources_.begin(), sources_.end(), [](const Source& s) { return s.folder != kDropped; });
}

std::int64_t ArchiveEdit::PendingBytes() const {
    std::int64_t n = 0;
    for (const Source& s : sources_)
        if (s.folder != kDropped) n += s.size;
    return n;
}

// ---- the staged tree ------------------------------------------------------------------------------

std::int32_t ArchiveEdit::NodeOfItem(std::int32_t item, std::int32_t parentNode) {
    if (item == 0) return 0;
    // An item has one node for good. When it is known already, `parentNode` is ignored, so a moved
    // item keeps the parent it was moved to.
    if (const auto it = nodeOf_.find(item); it != nodeOf_.end()) return it->second;
    const ItemView v = app_.table.At(item);
    Node n;
    n.kind = v.kind;
    n.origin = item;
    n.parent = parentNode;
    n.name = std::string(v.name);
    n.typeCode = v.IsFile() ? v.fileRecord().typeCode : 0;
    nodes_.push_back(std::move(n));
    const auto id = static_cast<std::int32_t>(nodes_.size() - 1);
    nodeOf_.emplace(item, id);
    return id;
}

// Gives a directory its own list of children, after which the table is not asked about it again.
// The list is built apart and stored by index at the end, because NodeOfItem appends to `nodes_`
// and a reference taken earlier might not survive that.
void ArchiveEdit::Materialize(std::int32_t dirNode) {
    if (nodes_[dirNode].materialized) return;
    const std::int32_t origin = nodes_[dirNode].origin;
    std::vector<std::int32_t> children;
    // Origin 0 means the root for node 0 but "not in the table" for any other node. Without this
    // test a new directory would list the root's children.
    if (dirNode == 0 || origin != 0)
        for (std::int32_t c = app_.table.FirstChild(origin); c != 0; c = app_.table.NextSibling(c))
            children.push_back(NodeOfItem(c, dirNode));
    nodes_[dirNode].Dir().children = std::move(children);
    nodes_[dirNode].materialized = true;
}

// Returns a copy, so a caller can loop over it while nodes are being added. Unlike Materialize it
// leaves the directory reading from the table, though nodes for the children are made.
std::vector<std::int32_t> ArchiveEdit::Children(std::int32_t dirNode) {
    if (nodes_[dirNode].materialized) return nodes_[dirNode].Dir().children;
    std::vector<std::int32_t> out;
    const std::int32_t origin = nodes_[dirNode].origin;
    if (dirNode == 0 || origin != 0)
        for (std::int32_t c = app_.table.FirstChild(origin); c != 0; c = app_.table.NextSibling(c))
            out.push_back(NodeOfItem(c, dirNode));
    return out;
}

// The bytes as stored, in the archive's encoding; ShownCaption gives the same in UTF-8.
std::string ArchiveEdit::Caption(std::int32_t node) const {
    const Node& n = nodes_[node];
    return n.kind == ItemKind::File ? ListCaption(n.name, TypeCodeToText(n.typeCode)) : n.name;
}

std::string ArchiveEdit::ShownCaption(std::int32_t node) const { return app_.encoding.ToUtf8(Caption(node)); }

// Accepts a component either in the stored bytes or in UTF-8. A directory still in the table is
// searched item by item; one with its own list goes through an index of caption hashes, and by
// decoding captions only when that finds nothing.
std::optional<std::int32_t> ArchiveEdit::FindChild(std::int32_t dirNode, std::string_view component) {
    Node& d = nodes_[dirNode];
    if (!d.materialized) {
        // The table's children, unchanged: no node made but for the one found.
        const std::int32_t origin = d.origin;
        if (dirNode != 0 && origin == 0) return std::nullopt;
        for (std::int32_t c = app_.table.FirstChild(origin); c != 0; c = app_.table.NextSibling(c)) {
            const ItemView v = app_.table.At(c);
            const std::string raw = v.IsFile() ? ListCaption(v.name, v.typeText) : std::string(v.name);
            if (raw == component || (!IsPrintableAscii(raw) && app_.encoding.ToUtf8(raw) == component))
                return NodeOfItem(c, dirNode);
        }
        return std::nullopt;
    }
    Node::DirPart& part = d.Dir();
    // The index is made on the first search and again after Detach or Move has cleared it. An
    // empty index beside existing children therefore means "not built", never "no such child".
    if (part.index.empty() && !part.children.empty())
        for (std::int32_t c : part.children) part.index.emplace(CaptionKey(Caption(c)), c);
    if (const auto it = part.index.find(CaptionKey(component)); it != part.index.end()) {
        if (Caption(it->second) == component) return it->second;
        // Another caption of the same key: the first child of this one, if any, in order.
        for (std::int32_t c : part.children)
            if (Caption(c) == component) return c;
    }
    // A component given in UTF-8 for names stored in another encoding; bytes of 0x80 and up never show as
    // ASCII, so an ASCII component has matched by now or not at all.
    if (std::all_of(component.begin(), component.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    // Reached only by components with a byte of 0x80 or above; it decodes each caption that is not
    // plain ASCII, so it costs time in proportion to the directory.
    for (std::int32_t c : nodes_[dirNode].Dir().children) {
        const std::string raw = Caption(c);
        if (!IsPrintableAscii(raw) && app_.encoding.ToUtf8(raw) == component) return c;
    }
    return std::nullopt;
}

std::optional<std::int32_t> ArchiveEdit::ResolveNode(std::string_view path, Failure& why) {
    // Set beforehand so that every failing return carries it. It stays set on success too, so
    // callers must test the returned node and not `why`.
    why = Refused(path, "No such item");
    if (const std::optional<std::int64_t> n = IndexName(path)) {
        // Valid indexes run from 0, the root, to Count(); this also catches the -1 for a number
        // that was too large.
        if (*n < 0 || *n > app_.table.Count()) return std::nullopt;
        const auto item = static_cast<std::int32_t>(*n);
        if (item == 0) return 0;
        if (const auto it = nodeOf_.find(item); it != nodeOf_.end())
            return Alive(it->second) ? std::optional<std::int32_t>(it->second) : std::nullopt;
        // Not touched yet: its directories neither, so the table's chain holds.
        std::vector<std::int32_t> chain;
        // Collected upward and then walked downward, so a parent's node exists before its child's
        // is made: item 9 in directory 4 gives 9, 4 and is visited as 4, 9.
        for (std::int32_t i = item; i != 0; i = app_.table.At(i).parent) chain.push_back(i);
        std::int32_t node = 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (const auto known = nodeOf_.find(*it); known != nodeOf_.end()) {
                // A directory that already has a node may have been moved or removed since, so its
                // node counts and not its place in the table. Below a removed one nothing can be
                // found.
                node = known->second;
                if (!Alive(node)) return std::nullopt;
                continue;
            }
            node = NodeOfItem(*it, node);
        }
        return node;
    }
    // A path without components stays at the root.
    std::int32_t current = 0;
    const std::vector<std::string_view> parts = Components(path);
    for (std::size_t c = 0; c < parts.size(); ++c) {
        const bool last = c + 1 == parts.size();
        std::optional<std::int32_t> found;
        if (last) {
            found = FindChild(current, parts[c]);
        } else {
            // Components before the last name directories only: the first directory of that caption.
            const std::optional<std::int32_t> first = FindChild(current, parts[c]);
            if (first && nodes_[*first].kind == ItemKind::Directory) {
                found = first;
            } else if (first) {
                // A file and a directory can share a caption. If the first hit is the file, the
                // directory is looked for among the other children, so that the path can still go
                // through it.
                for (std::int32_t child : Children(current))
                    if (nodes_[child].kind == ItemKind::Directory &&
                        (Caption(child) == parts[c] || ShownCaption(child) == parts[c])) {
                        found = child;
                        break;
                    }
            }
        }
        if (!found) return std::nullopt;
        current = *found;
    }
    return current;
}

// Turns a caption in UTF-8 into stored name bytes and a type code. `name` and `typeCode` are
// written only on success, so after a refusal the caller still has its old values.
Failure ArchiveEdit::NewName(std::string_view caption, bool file, std::string& name, std::int32_t& typeCode,
                             std::optional<std::string> typeText) const {
    if (caption.empty() || caption == "." || caption == "..")
        return Refused(caption, "A name cannot be empty, \".\" or \"..\"");
    // The length is given because the zero byte would otherwise end the literal and not be
    // searched for.
    if (caption.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return Refused(caption, "A name cannot hold \"/\", \"\\\" or a zero byte");
    const auto encode = [&](std::string_view utf8) -> std::optional<std::string> {
        if (options_.encoding) return options_.encoding->FromUtf8(utf8);
        // ASCII is taken before any encoding is chosen, which spares such names the pass over the
        // whole table in ChooseEncoding.
        if (IsPrintableAscii(utf8)) return std::string(utf8);
        ChooseEncoding();
        if (legacy_) return platform::Utf8ToLegacy(utf8);
        if (!IsValidUtf8(utf8)) return std::nullopt;
        return std::string(utf8);
    };
    std::string base(caption);
    std::string type;
    if (file) {
        auto [b, t] = SplitFileName(caption);
        base = std::move(b);
        type = std::move(t);
        if (typeText) {
            // A given type replaces the one split off the caption. If it is too long it is refused
            // further down, whereas the caption's own type is moved back into the name.
            type = *typeText;
        } else if (!type.empty()) {
            // A type the code's four bytes cannot hold stays part of the name, as create keeps it.
            const std::optional<std::string> bytes = encode(type);
            // Measured after encoding: "html" fits in 4 bytes, "xhtml" with 5 does not, and two
            // letters of three UTF-8 bytes each do not either.
            if (!bytes || bytes->size() > 4) {
                base = std::string(caption);
                type.clear();
            }
        }
    }
    const std::optional<std::string> nameBytes = encode(base);
    const std::optional<std::string> typeBytes = encode(type);
    const std::string encodingName = options_.encoding ? options_.encoding->Name()
                                     : legacy_         ? std::string("the ANSI code page")
                                                       : std::string("UTF-8");
    if (!nameBytes || !typeBytes)
        return Refused(caption, "The name cannot be stored in " + (encodingName.empty() ? "UTF-8" : encodingName));
    if (typeBytes->size() > 4) return Refused(caption, "A type text holds at most 4 bytes");
    // A file may have an empty name as long as it has a type; a directory may not.
    if (nameBytes->empty() && (!file || typeBytes->empty()))
        return Refused(caption, "A name cannot be empty, \".\" or \"..\"");
    if (nameBytes->size() > kMaxNewName) return Refused(caption, "The name is longer than 65,536 bytes");
    name = *nameBytes;
    typeCode = TypeCodeFromText(*typeBytes);
    return {};
}

// Compares whole captions rather than name and type apart, because a caption is what a path refers
// to. `except` is the node being moved, which must not clash with itself.
Failure ArchiveEdit::CheckFree(std::int32_t dirNode, std::string_view name, std::int32_t typeCode, bool file,
                               std::int32_t except) {
    const std::string caption = file ? ListCaption(name, TypeCodeToText(typeCode)) : std::string(name);
    const std::optional<std::int32_t> there = FindChild(dirNode, caption);
    std::optional<std::int32_t> shown;
    // Other bytes may show as the same text, so the UTF-8 form is looked up as well.
    if (!there && !IsPrintableAscii(caption)) shown = FindChild(dirNode, app_.encoding.ToUtf8(caption));
    const std::optional<std::int32_t> hit = there ? there : shown;
    if (hit && *hit != except)
        return Refused(app_.encoding.ToUtf8(caption), "An item of that name is already in the directory");
    return {};
}

std::int32_t ArchiveEdit::NewNode(std::int32_t parent, bool directory, std::string name, std::int32_t typeCode) {
    Node n;
    n.kind = directory ? ItemKind::Directory : ItemKind::File;
    n.name = std::move(name);
    n.typeCode = typeCode;
    n.renamed = true;
    if (directory) {
        // A new directory starts with its own empty list, so the table is never asked for its
        // children.
        n.materialized = true;
        n.changed = true;
    }
    nodes_.push_back(std::move(n));
    const auto id = static_cast<std::int32_t>(nodes_.size() - 1);
    Attach(parent, id);
    return id;
}

// Marks a directory and everything above it as changed, giving each its own child list. Other code
// builds on this: whatever is staged can be reached from the root through materialized
// directories. The directory must still be attached, since the climb ends only at node 0.
void ArchiveEdit::MarkChanged(std::int32_t dirNode) {
    for (std::int32_t d = dirNode;; d = nodes_[d].parent) {
        Materialize(d);
        // Only the step from unchanged to changed is logged, so undoing an Add leaves alone the
        // marks that earlier operations made.
        if (!nodes_[d].changed && logging_) changeLog_.push_back(d);
        nodes_[d].changed = true;
        if (d == 0) break;
    }
}

void ArchiveEdit::Attach(std::int32_t dirNode, std::int32_t node) {
    MarkChanged(dirNode);
    Node& d = nodes_[dirNode];
    d.Dir().children.push_back(node);
    // Adds to an index only if it is complete afterwards: either it was built already, or this is
    // the only child. Adding a sixth child to a cleared index would make it look built and hide
    // the other five from the hash lookup.
    if (!d.Dir().index.empty() || d.Dir().children.size() == 1) d.Dir().index.emplace(CaptionKey(Caption(node)), node);
    nodes_[node].parent = dirNode;
}

void ArchiveEdit::Detach(std::int32_t node) {
    const std::int32_t dirNode = nodes_[node].parent;
    // Comes first because it gives the parent the list that the node is then erased from.
    MarkChanged(dirNode);
    Node& d = nodes_[dirNode];
    d.Dir().children.erase(std::find(d.Dir().children.begin(), d.Dir().children.end(), node));
    d.Dir().index.clear();  // made again when next asked: another child may share the caption
    // Only this node is cut off. Those below it keep their parents, which is why Alive has to
    // climb the whole way.
    nodes_[node].parent = -1;
    if (nodes_[node].origin != 0) detachedItems_ = true;
}

std::string ArchiveEdit::Shown(const Source& s) const {
    // Data from memory or from a single given path has no folder entry, and its shown text was
    // stored when it was staged.
    if (s.folder < 0) return s.given ? s.given->shown : std::string();
    std::vector<const std::string*> parts{&s.name};
    std::int32_t f = s.folder;
    // Names are collected from the inside out until the topmost folder, whose full path stands in
    // for its name. With top path "in" and folders "a" and "b", the file "c" shows as "in/a/b/c".
    for (; folders_[static_cast<std::size_t>(f)].parent >= 0; f = folders_[static_cast<std::size_t>(f)].parent)
        parts.push_back(&folders_[static_cast<std::size_t>(f)].name);
    std::string out = platform::PathToUtf8(folders_[static_cast<std::size_t>(f)].path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + **it;
    return out;
}

// Compares file identities, not paths, so another spelling of the same path is recognised. The
// list is gathered at the first question and kept; it holds the main file, the volumes the archive
// uses and the one that new data goes to. A volume whose identity cannot be had is left out.
bool ArchiveEdit::IsArchiveFile(const FileId& id) const {
    if (!archiveFilesKnown_) {
        archiveFilesKnown_ = true;
        if (const std::optional<FileId> main = app_.reader.MainFile().Identity()) archiveFiles_.push_back(*main);
        std::vector<std::int32_t> volumes{options_.volume};
        if (app_.walk.loaded)
            for (const auto& [v, size] : app_.walk.loaded->volumes) volumes.push_back(v);
        for (std::int32_t v : volumes)
            if (v != 0)
                if (const std::optional<FileId> f = IdentityOf(app_.reader.VolumePath(v))) archiveFiles_.push_back(*f);
    }
    return std::find(archiveFiles_.begin(), archiveFiles_.end(), id) != archiveFiles_.end();
}

bool ArchiveEdit::Alive(std::int32_t node) const {
    // The climb reaches 0 only if no directory on the way was detached.
    for (std::int32_t k = node; k != 0; k = nodes_[k].parent)
        if (nodes_[k].parent < 0) return false;
    return true;
}

// A node counts as below itself, which lets Move refuse a directory as its own target, and
// everything counts as below the root.
bool ArchiveEdit::IsBelow(std::int32_t node, std::int32_t ancestor) const {
    for (std::int32_t n = node; n > 0; n = nodes_[n].parent)
        if (n == ancestor) return true;
    return ancestor == 0;
}

Failure ArchiveEdit::ResolveDirectory(std::string_view path, bool make, std::int32_t& dirNode) {
    // An index can only name a directory that exists, so `make` has no effect on it.
    if (IndexName(path)) {
        Failure why;
        const std::optional<std::int32_t> n = ResolveNode(path, why);
        if (!n) return why;
        if (nodes_[*n].kind != ItemKind::Directory) return Refused(path, "Not a directory");
        dirNode = *n;
        return {};
    }
    std::int32_t current = 0;
    std::vector<std::string> missing;  // the directories to make below `current`, all named before any is made
    for (std::string_view part : Components(path)) {
        // After the first missing part nothing deeper can exist, so the rest are only checked as
        // names and queued.
        if (missing.empty()) {
            std::optional<std::int32_t> found = FindChild(current, part);
            if (found && nodes_[*found].kind != ItemKind::Directory) {
                found.reset();
                for (std::int32_t child : Children(current))
                    if (nodes_[child].kind == ItemKind::Directory &&
                        (Caption(child) == part || ShownCaption(child) == part)) {
                        found = child;
                        break;
                    }
                if (!found) return Refused(path, "A file stands where a directory is named");
            }
            if (found) {
                current = *found;
                continue;
            }
            if (!make) return Refused(path, "No such directory");
        }
        std::string name;
        std::int32_t type = 0;
        if (Failure f = NewName(part, false, name, type); f.Failed()) return f;
        missing.push_back(std::move(name));
    }
    // Each new directory becomes the parent of the next: for "a/b/c" with only "a" present, "b" is
    // made in "a" and "c" in "b". Every name has passed NewName by now, so nothing here can stop
    // halfway.
    for (std::string& name : missing) current = NewNode(current, true, std::move(name), 0);
    dirNode = current;
    return {};
}

// ---- staging ------------------------------------------------------------------------------------

namespace {

/// Whether the archive's names call for UTF-8: some are not ASCII, and all of those are valid UTF-8.
bool NamesAreUtf8(const ItemTable& table) {
    bool any = false;
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const std::string_view n = table.NameAt(i);
        if (IsPrintableAscii(n)) continue;
        // One name that is not valid UTF-8 settles the question for the whole archive.
        if (!IsValidUtf8(n)) return false;
        // Control characters also fail the printable test but say nothing about the encoding, so a
        // byte of 0x80 or above is asked for.
        any = any || std::any_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
    return any;
}

}  // namespace

// Decides once, from the table's names alone, so the order in which items are staged cannot change
// the result. An archive with only ASCII names gets the legacy code page.
void ArchiveEdit::ChooseEncoding() const {
    if (encodingChosen_) return;
    encodingChosen_ = true;
    legacy_ = !options_.encoding && !NamesAreUtf8(app_.table);
}

// A directory that is there already is a success and changes nothing.
Failure ArchiveEdit::MakeDirectory(std::string_view path) {
    if (refusal_.Failed()) return refusal_;
    std::int32_t dir = 0;
    return ResolveDirectory(path, true, dir);
}

// All checks come before the source and the node are stored, so a refusal here leaves both lists
// as they were.
Failure ArchiveEdit::AddOneFile(std::int32_t dirNode, std::string_view caption, Source source) {
    std::string name;
    std::int32_t type = 0;
    if (Failure f = NewName(caption, true, name, type, options_.typeText); f.Failed()) return f;
    if (Failure f = CheckFree(dirNode, name, type, true); f.Failed()) return f;
    if (source.size > kMaxOffset) return Refused(Shown(source), "The file is larger than 2,147,483,647 bytes");
    sources_.push_back(std::move(source));
    const std::int32_t node = NewNode(dirNode, false, std::move(name), type);
    nodes_[node].source = static_cast<std::int32_t>(sources_.size() - 1);
    nodes_[node].volume = options_.volume;
    return {};
}

Failure ArchiveEdit::WriteData(std::string_view path, std::vector<std::uint8_t> data) {
    if (refusal_.Failed()) return refusal_;
    const std::vector<std::string_view> parts = Components(path);
    if (parts.empty() || IndexName(path)) return Refused(path, "A new file needs a path");
    const std::string_view last = parts.back();
    // Everything in front of the last name: for "docs/new.txt" that name starts at 5 and the
    // directory part is "docs/".
    const std::string_view dirPath = path.substr(0, static_cast<std::size_t>(last.data() - path.data()));
    // The file's name and size are checked before missing directories are made: a refusal stages nothing.
    std::string name;
    std::int32_t type = 0;
    if (Failure f = NewName(last, true, name, type, options_.typeText); f.Failed()) return f;
    if (static_cast<std::int64_t>(data.size()) > kMaxOffset)
        return Refused(path, "The file is larger than 2,147,483,647 bytes");
    std::int32_t dir = 0;
    if (Failure f = ResolveDirectory(dirPath, true, dir); f.Failed()) return f;
    Source s;
    s.folder = kInMemory;
    // Taken before the bytes are moved away in the next statement.
    s.size = static_cast<std::int64_t>(data.size());
    s.G().bytes = std::move(data);
    s.G().shown = std::string(path);
    // A clash of names can still be refused here, but only in a directory that existed before, so
    // no new directory is left behind by it.
    return AddOneFile(dir, last, std::move(s));
}

// Stages a file or a whole folder under `dir`, making missing directories. Unlike the other
// operations it can fail after much has been staged, so it notes the sizes of its lists first and
// undoes its own additions on failure.
Failure ArchiveEdit::Add(std::string_view dir, const std::filesystem::path& source, std::string_view as,
                         std::vector<std::string>* skipped, ProgressSink* progress) {
    if (refusal_.Failed()) return refusal_;
    const std::string shown = platform::PathToUtf8(source);
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(source, ec);
    if (ec || !std::filesystem::exists(st))
        return Refused(shown, ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    // Made absolute and normal so that "." yields the folder's real name. A path such as
    // "in/docs/" still ends in an empty file name after that, and its parent path "in/docs"
    // supplies "docs".
    std::filesystem::path named = std::filesystem::absolute(source, ec).lexically_normal();
    if (!named.has_filename()) named = named.parent_path();
    const std::string ownName = platform::PathToUtf8(named.filename());
    const std::string caption = as.empty() ? ownName : std::string(as);
    const bool folder = std::filesystem::is_directory(st);
    if (!folder && !std::filesystem::is_regular_file(st)) return Refused(shown, kNotRegularFile);
    Source s;
    if (!folder) {
        s.folder = kGivenPath;
        s.G().path = source;
        s.G().shown = shown;
        s.size = static_cast<std::int64_t>(std::filesystem::file_size(source, ec));
        if (ec) return Refused(shown, ec.message());
        if (s.size > kMaxOffset) return Refused(shown, "The file is larger than 2,147,483,647 bytes");
        if (const std::optional<FileId> id = IdentityOf(source); id && IsArchiveFile(*id))
            return {Cause::ArchiveFile, shown};
    }
    // Missing directories are made only for a name that can be stored: a refusal stages nothing.
    std::int32_t dirNode = 0;
    // A trial without making anything. If it fails, directories may have to be made, so the name
    // is checked beforehand; the call with `make` set below reports the real reason if the path
    // itself is at fault.
    if (ResolveDirectory(dir, false, dirNode).Failed()) {
        std::string name;
        std::int32_t type = 0;
        if (Failure f = NewName(caption, !folder, name, type, folder ? std::nullopt : options_.typeText); f.Failed())
            return f;
    }
    // A folder can still be refused deep inside: what this call staged is taken back then.
    const std::size_t firstNode = nodes_.size();
    const std::size_t firstSource = sources_.size();
    const std::size_t firstFolder = folders_.size();
    changeLog_.clear();
    logging_ = true;
    stagingProgress_ = progress;
    Failure f = ResolveDirectory(dir, true, dirNode);
    if (!f.Failed())
        f = folder ? AddTree(dirNode, source, caption, skipped) : AddOneFile(dirNode, caption, std::move(s));
    if (f.Failed()) {
        // Goes from the last node to the first. NewNode places a child behind its parent, so
        // children are detached while the chain above them is still whole, which MarkChanged
        // needs. `nodes_` is not shortened, because nodes of table items made meanwhile may lie
        // among the new ones and are referred to by position.
        for (std::size_t n = nodes_.size(); n-- > firstNode;) {
            if (nodes_[n].origin != 0) continue;  // nodes of the table's items stay, as they are
            if (nodes_[n].parent >= 0) Detach(static_cast<std::int32_t>(n));
            nodes_[n].source = -1;
        }
        // Can be cut back, since the nodes that pointed past this size have just lost their
        // source.
        sources_.resize(firstSource);
        folders_.resize(firstFolder);
        // Directories that were unchanged are again: their children are the table's once more.
        for (std::int32_t d : changeLog_) nodes_[d].changed = false;
    }
    // Reached after success and failure alike; otherwise later operations would go on filling the
    // log.
    logging_ = false;
    stagingProgress_ = nullptr;
    changeLog_.clear();
    return f;
}

// Cuts the item off its directory and releases whatever data was staged in it or below it.
Failure ArchiveEdit::Remove(std::string_view item) {
    if (refusal_.Failed()) return refusal_;
    Failure why;
    const std::optional<std::int32_t> n = ResolveNode(item, why);
    if (!n) return why;
    if (*n == 0) return Refused(item, "The root cannot be removed");
    Detach(*n);
    // Data staged below it is not written.
    std::vector<std::int32_t> stack{*n};
    while (!stack.empty()) {
        const std::int32_t k = stack.back();
        stack.pop_back();
        if (nodes_[k].source >= 0) {
            Source& dropped = sources_[static_cast<std::size_t>(nodes_[k].source)];
            // Assigning an empty Source frees bytes held in memory. The slot stays, as erasing it
            // would shift the positions that other nodes hold.
            dropped = Source();
            dropped.folder = kDropped;
            nodes_[k].source = -1;
        }
        // A directory without its own list has nothing staged below it, because every change
        // materializes the directories above it. Its items in the table need no visit.
        if (nodes_[k].materialized)
            for (std::int32_t c : nodes_[k].Dir().children) stack.push_back(c);
    }
    return {};
}

// Moves, renames or does both, depending on what `newPath` names. All refusals come before the
// first change to the tree.
Failure ArchiveEdit::Move(std::string_view item, std::string_view newPath) {
    if (refusal_.Failed()) return refusal_;
    Failure why;
    const std::optional<std::int32_t> n = ResolveNode(item, why);
    if (!n) return why;
    if (*n == 0) return Refused(item, "The root cannot be moved");
    const bool file = nodes_[*n].kind == ItemKind::File;
    std::int32_t target = 0;
    std::string caption;
    // Onto an existing directory: into it, under the same caption.
    Failure ignored;
    const std::optional<std::int32_t> onto = ResolveNode(newPath, ignored);
    // The item's own path is left to the other branch, where it is treated as a name in its
    // directory; otherwise a directory would be moved into itself.
    if (onto && nodes_[*onto].kind == ItemKind::Directory && *onto != *n) {
        target = *onto;
        caption = ShownCaption(*n);
    } else {
        const std::vector<std::string_view> parts = Components(newPath);
        if (parts.empty() || IndexName(newPath)) return Refused(newPath, "A new path is needed");
        const std::string_view last = parts.back();
        const std::string_view dirPath = newPath.substr(0, static_cast<std::size_t>(last.data() - newPath.data()));
        // Missing directories are not made for a move; they are refused.
        if (Failure f = ResolveDirectory(dirPath, false, target); f.Failed()) return f;
        caption = std::string(last);
    }
    // Moving "a" to "a/b/c" would hang "a" below its own child and cut both off from the root.
    if (!file && IsBelow(target, *n)) return Refused(newPath, "A directory cannot be moved into itself");
    std::string name = nodes_[*n].name;
    std::int32_t type = nodes_[*n].typeCode;
    // Either form of the caption counts as unchanged. The stored name is then kept byte for byte
    // instead of being encoded anew.
    const bool sameCaption = caption == ShownCaption(*n) || caption == Caption(*n);
    if (!sameCaption) {
        if (Failure f = NewName(caption, file, name, type); f.Failed()) return f;
    }
    if (Failure f = CheckFree(target, name, type, file, *n); f.Failed()) return f;
    // Returns before anything is marked, so a move onto itself leaves Pending() as it was.
    if (target == nodes_[*n].parent && sameCaption) return {};  // nothing changes
    if (target != nodes_[*n].parent) {
        Detach(*n);
        Attach(target, *n);
    } else {
        MarkChanged(target);
        nodes_[target].Dir().index.clear();
    }
    if (!sameCaption) {
        nodes_[*n].name = std::move(name);
        nodes_[*n].typeCode = type;
        nodes_[*n].renamed = true;
        // Attach filed the node under its old caption, as the new name is set only afterwards.
        // Clearing the index makes the next search build it with the new one.
        nodes_[target].Dir().index.clear();
    }
    return {};
}

Failure ArchiveEdit::Replace(std::string_view item, std::vector<std::uint8_t> data) {
    Source s;
    s.folder = kInMemory;
    // The size has to be read before the vector is moved from.
    s.size = static_cast<std::int64_t>(data.size());
    s.G().bytes = std::move(data);
    s.G().shown = std::string(item);
    return ReplaceWith(item, std::move(s));
}

// Checks the file and takes its size now, but keeps only its path; the bytes are not read here.
Failure ArchiveEdit::ReplaceFrom(std::string_view item, const std::filesystem::path& source) {
    Source s;
    s.folder = kGivenPath;
    s.G().path = source;
    s.G().shown = platform::PathToUtf8(source);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) return Refused(s.G().shown, ec ? ec.message() : kNotRegularFile);
    s.size = static_cast<std::int64_t>(std::filesystem::file_size(source, ec));
    if (ec) return Refused(s.G().shown, ec.message());
    return ReplaceWith(item, std::move(s));
}

// Gives an existing file new data; its name, type and place in the directory stay.
Failure ArchiveEdit::ReplaceWith(std::string_view item, Source source) {
    if (refusal_.Failed()) return refusal_;
    Failure why;
    const std::optional<std::int32_t> n = ResolveNode(item, why);
    if (!n) return why;
    Node& node = nodes_[*n];
    if (node.kind != ItemKind::File) return Refused(item, "Not a file item");
    if (source.size > kMaxOffset) return Refused(Shown(source), "The file is larger than 2,147,483,647 bytes");
    // Data staged for this file earlier is given up, so PendingFiles and PendingBytes count only
    // the latest.
    if (node.source >= 0) {
        Source& dropped = sources_[static_cast<std::size_t>(node.source)];
        dropped = Source();
        dropped.folder = kDropped;
    }
    sources_.push_back(std::move(source));
    nodes_[*n].source = static_cast<std::int32_t>(sources_.size() - 1);
    // The new data goes to the item's own volume, as a replacement's does.
    nodes_[*n].volume =
        nodes_[*n].origin != 0 ? app_.table.At(nodes_[*n].origin).fileRecord().volume : nodes_[*n].volume;
    // The file has no list of its own to mark, so its directory and those above it carry the
    // change.
    MarkChanged(nodes_[*n].parent);
    return {};
}

}  // namespace qm
