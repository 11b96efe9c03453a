#include "operations/Edit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "archive/ArchiveWriter.h"
#include "archive/File.h"
#include "archive/Texts.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

namespace {

constexpr std::int64_t kRecordOf[2] = {static_cast<std::int64_t>(kFileRecordSize),
                                       static_cast<std::int64_t>(kDirRecordSize)};
constexpr std::int64_t kTrailerOf[2] = {static_cast<std::int64_t>(kFileTrailerSize),
                                        static_cast<std::int64_t>(kDirTrailerSize)};
constexpr std::size_t kMaxNewName = 65536;  // the walk's bound on a name
constexpr std::size_t kWriteChunk = std::size_t{4} << 20;

/// The key of a caption in a directory's index; captions that share one are told apart by comparing them.
std::uint64_t CaptionKey(std::string_view caption) { return std::hash<std::string_view>{}(caption); }

int KindIndex(ItemKind k) { return k == ItemKind::File ? 0 : 1; }

std::int64_t EntryBytes(ItemKind kind, std::int64_t nameLength) {
    const int k = KindIndex(kind);
    return static_cast<std::int64_t>(kKindWordSize) + kRecordOf[k] + std::max<std::int64_t>(0, nameLength) +
           kTrailerOf[k];
}

Failure Refused(std::string_view subject, std::string why) {
    return {Cause::Other, std::string(subject), std::move(why)};
}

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
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const std::string_view digits = name.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::int64_t{-1};
    return n;
}

}  // namespace

constexpr std::int32_t kGivenPath = -1;
constexpr std::int32_t kInMemory = -2;
constexpr std::int32_t kDropped = -3;

struct ArchiveEdit::Source {
    std::int32_t folder = kGivenPath;  // folders_ index, or one of the three above
    std::int64_t size = 0;             // as staged
    std::string name;                  // its name in its folder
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

// -------------------------------------------------------------------------------------------------

ArchiveEdit::ArchiveEdit(AppState& app, EditOptions options) : app_(app), options_(std::move(options)) {
    if (!app_.reader.IsOpen())
        refusal_ = Refused({}, "No archive is open");
    else if (app_.walk.damaged > 0)
        refusal_ = Refused(app_.reader.Path(), text::kEditAfterDamage);
    else if (app_.walk.badItemTypes > 0)
        refusal_ = Refused(app_.reader.Path(), text::kEditAfterBadType);
    else if (!app_.walk.loaded)
        refusal_ = Refused(app_.reader.Path(), text::kEditPartialWalk);
    else if (!app_.reader.Writable())
        refusal_ = Refused(app_.reader.Path(), text::kReadOnlyArchive);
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
    nodes_[0].parent = 0;
}

void ArchiveEdit::Discard() { Reset(); }

bool ArchiveEdit::Pending() const { return nodes_[0].changed; }

std::int64_t ArchiveEdit::PendingFiles() const {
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

void ArchiveEdit::Materialize(std::int32_t dirNode) {
    if (nodes_[dirNode].materialized) return;
    const std::int32_t origin = nodes_[dirNode].origin;
    std::vector<std::int32_t> children;
    if (dirNode == 0 || origin != 0)
        for (std::int32_t c = app_.table.FirstChild(origin); c != 0; c = app_.table.NextSibling(c))
            children.push_back(NodeOfItem(c, dirNode));
    nodes_[dirNode].Dir().children = std::move(children);
    nodes_[dirNode].materialized = true;
}

std::vector<std::int32_t> ArchiveEdit::Children(std::int32_t dirNode) {
    if (nodes_[dirNode].materialized) return nodes_[dirNode].Dir().children;
    std::vector<std::int32_t> out;
    const std::int32_t origin = nodes_[dirNode].origin;
    if (dirNode == 0 || origin != 0)
        for (std::int32_t c = app_.table.FirstChild(origin); c != 0; c = app_.table.NextSibling(c))
            out.push_back(NodeOfItem(c, dirNode));
    return out;
}

std::string ArchiveEdit::Caption(std::int32_t node) const {
    const Node& n = nodes_[node];
    return n.kind == ItemKind::File ? ListCaption(n.name, TypeCodeToText(n.typeCode)) : n.name;
}

std::string ArchiveEdit::ShownCaption(std::int32_t node) const { return app_.encoding.ToUtf8(Caption(node)); }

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
    for (std::int32_t c : nodes_[dirNode].Dir().children) {
        const std::string raw = Caption(c);
        if (!IsPrintableAscii(raw) && app_.encoding.ToUtf8(raw) == component) return c;
    }
    return std::nullopt;
}

std::optional<std::int32_t> ArchiveEdit::ResolveNode(std::string_view path, Failure& why) {
    why = Refused(path, "No such item");
    if (const std::optional<std::int64_t> n = IndexName(path)) {
        if (*n < 0 || *n > app_.table.Count()) return std::nullopt;
        const auto item = static_cast<std::int32_t>(*n);
        if (item == 0) return 0;
        if (const auto it = nodeOf_.find(item); it != nodeOf_.end())
            return Alive(it->second) ? std::optional<std::int32_t>(it->second) : std::nullopt;
        // Not touched yet: its directories neither, so the table's chain holds.
        std::vector<std::int32_t> chain;
        for (std::int32_t i = item; i != 0; i = app_.table.At(i).parent) chain.push_back(i);
        std::int32_t node = 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (const auto known = nodeOf_.find(*it); known != nodeOf_.end()) {
                node = known->second;
                if (!Alive(node)) return std::nullopt;
                continue;
            }
            node = NodeOfItem(*it, node);
        }
        return node;
    }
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

Failure ArchiveEdit::NewName(std::string_view caption, bool file, std::string& name, std::int32_t& typeCode,
                             std::optional<std::string> typeText) const {
    if (caption.empty() || caption == "." || caption == "..")
        return Refused(caption, "A name cannot be empty, \".\" or \"..\"");
    if (caption.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return Refused(caption, "A name cannot hold \"/\", \"\\\" or a zero byte");
    const auto encode = [&](std::string_view utf8) -> std::optional<std::string> {
        if (options_.encoding) return options_.encoding->FromUtf8(utf8);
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
            type = *typeText;
        } else if (!type.empty()) {
            // A type the code's four bytes cannot hold stays part of the name, as create keeps it.
            const std::optional<std::string> bytes = encode(type);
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
    if (nameBytes->empty() && (!file || typeBytes->empty()))
        return Refused(caption, "A name cannot be empty, \".\" or \"..\"");
    if (nameBytes->size() > kMaxNewName) return Refused(caption, "The name is longer than 65,536 bytes");
    name = *nameBytes;
    typeCode = TypeCodeFromText(*typeBytes);
    return {};
}

Failure ArchiveEdit::CheckFree(std::int32_t dirNode, std::string_view name, std::int32_t typeCode, bool file,
                               std::int32_t except) {
    const std::string caption = file ? ListCaption(name, TypeCodeToText(typeCode)) : std::string(name);
    const std::optional<std::int32_t> there = FindChild(dirNode, caption);
    std::optional<std::int32_t> shown;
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
        n.materialized = true;
        n.changed = true;
    }
    nodes_.push_back(std::move(n));
    const auto id = static_cast<std::int32_t>(nodes_.size() - 1);
    Attach(parent, id);
    return id;
}

void ArchiveEdit::MarkChanged(std::int32_t dirNode) {
    for (std::int32_t d = dirNode;; d = nodes_[d].parent) {
        Materialize(d);
        if (!nodes_[d].changed && logging_) changeLog_.push_back(d);
        nodes_[d].changed = true;
        if (d == 0) break;
    }
}

void ArchiveEdit::Attach(std::int32_t dirNode, std::int32_t node) {
    MarkChanged(dirNode);
    Node& d = nodes_[dirNode];
    d.Dir().children.push_back(node);
    if (!d.Dir().index.empty() || d.Dir().children.size() == 1) d.Dir().index.emplace(CaptionKey(Caption(node)), node);
    nodes_[node].parent = dirNode;
}

void ArchiveEdit::Detach(std::int32_t node) {
    const std::int32_t dirNode = nodes_[node].parent;
    MarkChanged(dirNode);
    Node& d = nodes_[dirNode];
    d.Dir().children.erase(std::find(d.Dir().children.begin(), d.Dir().children.end(), node));
    d.Dir().index.clear();  // made again when next asked: another child may share the caption
    nodes_[node].parent = -1;
    if (nodes_[node].origin != 0) detachedItems_ = true;
}

std::string ArchiveEdit::Shown(const Source& s) const {
    if (s.folder < 0) return s.given ? s.given->shown : std::string();
    std::vector<const std::string*> parts{&s.name};
    std::int32_t f = s.folder;
    for (; folders_[static_cast<std::size_t>(f)].parent >= 0; f = folders_[static_cast<std::size_t>(f)].parent)
        parts.push_back(&folders_[static_cast<std::size_t>(f)].name);
    std::string out = platform::PathToUtf8(folders_[static_cast<std::size_t>(f)].path);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += "/" + **it;
    return out;
}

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
    for (std::int32_t k = node; k != 0; k = nodes_[k].parent)
        if (nodes_[k].parent < 0) return false;
    return true;
}

bool ArchiveEdit::IsBelow(std::int32_t node, std::int32_t ancestor) const {
    for (std::int32_t n = node; n > 0; n = nodes_[n].parent)
        if (n == ancestor) return true;
    return ancestor == 0;
}

Failure ArchiveEdit::ResolveDirectory(std::string_view path, bool make, std::int32_t& dirNode) {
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
        if (!IsValidUtf8(n)) return false;
        any = any || std::any_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    }
    return any;
}

}  // namespace

void ArchiveEdit::ChooseEncoding() const {
    if (encodingChosen_) return;
    encodingChosen_ = true;
    legacy_ = !options_.encoding && !NamesAreUtf8(app_.table);
}

Failure ArchiveEdit::MakeDirectory(std::string_view path) {
    if (refusal_.Failed()) return refusal_;
    std::int32_t dir = 0;
    return ResolveDirectory(path, true, dir);
}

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
    s.size = static_cast<std::int64_t>(data.size());
    s.G().bytes = std::move(data);
    s.G().shown = std::string(path);
    return AddOneFile(dir, last, std::move(s));
}

Failure ArchiveEdit::Add(std::string_view dir, const std::filesystem::path& source, std::string_view as,
                         std::vector<std::string>* skipped, ProgressSink* progress) {
    if (refusal_.Failed()) return refusal_;
    const std::string shown = platform::PathToUtf8(source);
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(source, ec);
    if (ec || !std::filesystem::exists(st))
        return Refused(shown, ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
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
        for (std::size_t n = nodes_.size(); n-- > firstNode;) {
            if (nodes_[n].origin != 0) continue;  // nodes of the table's items stay, as they are
            if (nodes_[n].parent >= 0) Detach(static_cast<std::int32_t>(n));
            nodes_[n].source = -1;
        }
        sources_.resize(firstSource);
        folders_.resize(firstFolder);
        // Directories that were unchanged are again: their children are the table's once more.
        for (std::int32_t d : changeLog_) nodes_[d].changed = false;
    }
    logging_ = false;
    stagingProgress_ = nullptr;
    changeLog_.clear();
    return f;
}

namespace {

/// Fills in what a quick listing left out (kinds, sizes, identities), on a few threads for a large folder.
std::string DescribeAll(const Directory& dir, std::vector<Directory::Listed>& entries) {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].described) todo.push_back(i);
    constexpr std::size_t kPerThread = 256;
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, todo.size() / kPerThread});
    std::vector<std::string> errors(std::max<std::size_t>(threads, 1));
    const auto describe = [&](std::size_t t, std::size_t step) {
        for (std::size_t k = t; k < todo.size() && errors[t].empty(); k += step)
            errors[t] = dir.Describe(entries[todo[k]]);
    };
    if (threads <= 1) {
        describe(0, 1);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(describe, t, threads);
        for (std::thread& t : pool) t.join();
    }
    for (const std::string& e : errors)
        if (!e.empty()) return e;
    return {};
}

}  // namespace

namespace {

/// A folder's entries, listed and described by a lister thread, in byte order of their names.
struct Listing {
    std::shared_ptr<Directory> dir;
    std::vector<Directory::Listed> entries;
    std::string error;
    bool done = false;
};

/// A few threads that list the folders an add is about to stage, ahead of it.
class Listers {
public:
    Listers() {
        for (unsigned t = 0; t < kThreads; ++t) threads_.emplace_back([this] { Work(); });
    }
    ~Listers() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Listers(const Listers&) = delete;
    Listers& operator=(const Listers&) = delete;

    void Submit(std::shared_ptr<Listing> l) {
        {
            std::lock_guard lock(mutex_);
            todo_.push_back(std::move(l));
        }
        wake_.notify_one();
    }
    void Wait(const Listing& l) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return l.done; });
    }

private:
    static constexpr unsigned kThreads = 4;
    void Work() {
        for (;;) {
            std::shared_ptr<Listing> l;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
                if (stop_) return;
                l = std::move(todo_.front());
                todo_.pop_front();
            }
            if (!l->dir->List(l->entries, true))
                l->error = l->dir->LastError();
            else
                l->error = DescribeAll(*l->dir, l->entries);
            std::sort(l->entries.begin(), l->entries.end(),
                      [](const Directory::Listed& a, const Directory::Listed& b) { return a.name < b.name; });
            {
                std::lock_guard lock(mutex_);
                l->done = true;
            }
            done_.notify_all();
        }
    }
    std::vector<std::thread> threads_;
    std::deque<std::shared_ptr<Listing>> todo_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stop_ = false;
};

}  // namespace

Failure ArchiveEdit::AddTree(std::int32_t dirNode, const std::filesystem::path& folder, std::string_view as,
                             std::vector<std::string>* skipped) {
    const std::string top = platform::PathToUtf8(folder);
    const auto firstFolder = static_cast<std::int32_t>(folders_.size());
    folders_.push_back({-1, {}, folder});
    auto topDir = std::make_shared<Directory>();
    if (!topDir->OpenChosen(folder, false)) return Refused(top, topDir->LastError());

    // Depth first, each folder's entries in byte order of their names, as create packs them. The next few
    // folders to stage are opened and listed ahead on other threads; a folder waiting further back holds
    // only its parent's handle, shared, so that open folders stay few however wide the tree.
    struct Frame {
        std::shared_ptr<Directory> parent;  // null for the top folder
        std::string name;                   // its name in the parent
        std::int32_t folderIndex;
        std::int32_t node;
        std::string rel;
        std::shared_ptr<Listing> listing;  // once submitted
    };
    constexpr std::size_t kAhead = 16;
    Listers listers;
    const auto submit = [&](Frame& f, std::shared_ptr<Directory> dir) {
        f.listing = std::make_shared<Listing>();
        f.listing->dir = std::move(dir);
        listers.Submit(f.listing);
    };
    std::vector<Frame> stack;
    std::size_t staged = 0;
    std::int32_t topNode = 0;
    {
        const std::optional<std::int32_t> there = FindChild(dirNode, as);
        if (there && nodes_[*there].kind == ItemKind::Directory) {
            topNode = *there;
        } else {
            std::string name;
            std::int32_t type = 0;
            if (Failure f = NewName(as, false, name, type); f.Failed()) return f;
            if (Failure f = CheckFree(dirNode, name, 0, false); f.Failed()) return f;
            topNode = NewNode(dirNode, true, std::move(name), 0);
        }
    }
    stack.push_back({nullptr, {}, firstFolder, topNode, std::string(as), nullptr});
    submit(stack.back(), topDir);
    while (!stack.empty()) {
        // The folders next in line are opened and listed ahead.
        for (std::size_t k = 0; k < std::min(kAhead, stack.size()); ++k) {
            Frame& f = stack[stack.size() - 1 - k];
            if (f.listing) continue;
            auto dir = std::make_shared<Directory>();
            if (!dir->OpenExistingChild(*f.parent, f.name)) return Refused(f.rel, dir->LastError());
            f.parent.reset();
            submit(f, std::move(dir));
        }
        if (CancelRequested(stagingProgress_)) return {Cause::Cancelled};
        Frame frame = std::move(stack.back());
        stack.pop_back();
        listers.Wait(*frame.listing);
        if (!frame.listing->error.empty()) return Refused(frame.rel, frame.listing->error);
        std::vector<Frame> below;
        for (Directory::Listed& e : frame.listing->entries) {
            const std::string rel = frame.rel + "/" + e.name;
            if (e.kind == Directory::Listed::Kind::Link || e.kind == Directory::Listed::Kind::Other) {
                if (skipped) skipped->push_back(rel);
                continue;
            }
            if (e.kind == Directory::Listed::Kind::File && IsArchiveFile(e.id)) {
                if (skipped) skipped->push_back(rel);  // the archive never holds itself
                continue;
            }
            if (e.kind == Directory::Listed::Kind::File) {
                if ((++staged & 255) == 0 && CancelRequested(stagingProgress_)) return {Cause::Cancelled};
                Source s;
                s.folder = frame.folderIndex;
                s.size = e.size;
                s.name = e.name;
                if (Failure f = AddOneFile(frame.node, e.name, std::move(s)); f.Failed()) return f;
                continue;
            }
            std::int32_t node = 0;
            const std::optional<std::int32_t> there = FindChild(frame.node, e.name);
            if (there && nodes_[*there].kind == ItemKind::Directory) {
                node = *there;
            } else {
                std::string name;
                std::int32_t type = 0;
                if (Failure f = NewName(e.name, false, name, type); f.Failed()) return f;
                if (Failure f = CheckFree(frame.node, name, 0, false); f.Failed()) return f;
                node = NewNode(frame.node, true, std::move(name), 0);
            }
            folders_.push_back({frame.folderIndex, e.name, {}});
            below.push_back(
                {frame.listing->dir, e.name, static_cast<std::int32_t>(folders_.size() - 1), node, rel, nullptr});
        }
        // Folders in name order: the last pushed is walked first.
        for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
    }
    return {};
}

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
            dropped = Source();
            dropped.folder = kDropped;
            nodes_[k].source = -1;
        }
        if (nodes_[k].materialized)
            for (std::int32_t c : nodes_[k].Dir().children) stack.push_back(c);
    }
    return {};
}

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
    if (onto && nodes_[*onto].kind == ItemKind::Directory && *onto != *n) {
        target = *onto;
        caption = ShownCaption(*n);
    } else {
        const std::vector<std::string_view> parts = Components(newPath);
        if (parts.empty() || IndexName(newPath)) return Refused(newPath, "A new path is needed");
        const std::string_view last = parts.back();
        const std::string_view dirPath = newPath.substr(0, static_cast<std::size_t>(last.data() - newPath.data()));
        if (Failure f = ResolveDirectory(dirPath, false, target); f.Failed()) return f;
        caption = std::string(last);
    }
    if (!file && IsBelow(target, *n)) return Refused(newPath, "A directory cannot be moved into itself");
    std::string name = nodes_[*n].name;
    std::int32_t type = nodes_[*n].typeCode;
    const bool sameCaption = caption == ShownCaption(*n) || caption == Caption(*n);
    if (!sameCaption) {
        if (Failure f = NewName(caption, file, name, type); f.Failed()) return f;
    }
    if (Failure f = CheckFree(target, name, type, file, *n); f.Failed()) return f;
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
        nodes_[target].Dir().index.clear();
    }
    return {};
}

Failure ArchiveEdit::Replace(std::string_view item, std::vector<std::uint8_t> data) {
    Source s;
    s.folder = kInMemory;
    s.size = static_cast<std::int64_t>(data.size());
    s.G().bytes = std::move(data);
    s.G().shown = std::string(item);
    return ReplaceWith(item, std::move(s));
}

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

Failure ArchiveEdit::ReplaceWith(std::string_view item, Source source) {
    if (refusal_.Failed()) return refusal_;
    Failure why;
    const std::optional<std::int32_t> n = ResolveNode(item, why);
    if (!n) return why;
    Node& node = nodes_[*n];
    if (node.kind != ItemKind::File) return Refused(item, "Not a file item");
    if (source.size > kMaxOffset) return Refused(Shown(source), "The file is larger than 2,147,483,647 bytes");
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
    MarkChanged(nodes_[*n].parent);
    return {};
}

// ---- the commit --------------------------------------------------------------------------------

namespace {

/// Appends to one file of the archive through a buffer, from the end it had under the lock.
class Appender {
public:
    Appender(File& file, std::int64_t start, std::string shown, bool main)
        : file_(file), start_(start), end_(start), shown_(std::move(shown)), main_(main) {}
    bool IsMain() const { return main_; }
    std::int64_t End() const { return end_ + static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t Start() const { return start_; }
    const std::string& Shown() const { return shown_; }
    File& Target() { return file_; }
    /// False, with the cause in `why`, when the bytes would pass the largest offset or a write fails.
    bool Put(std::span<const std::uint8_t> bytes, Failure& why, const char* past) {
        if (End() + static_cast<std::int64_t>(bytes.size()) > kMaxOffset) {
            why = {Cause::Other, {}, past};
            return false;
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return buffer_.size() < kWriteChunk || Drain(why);
    }
    bool Drain(Failure& why) {
        if (buffer_.empty()) return true;
        if (!file_.WriteAt(end_, buffer_)) {
            why = {Cause::WriteFailed, shown_, file_.LastError()};
            return false;
        }
        end_ += static_cast<std::int64_t>(buffer_.size());
        buffer_.clear();
        return true;
    }

private:
    File& file_;
    std::int64_t start_;
    std::int64_t end_;
    std::string shown_;
    bool main_;
    std::vector<std::uint8_t> buffer_;
};

/// Reads the old entries' bytes through a window over the main file.
class OldBytes {
public:
    explicit OldBytes(const File& file) : file_(file) {}
    /// `n` bytes at `at`; bytes past the file's end read as zero.
    std::span<const std::uint8_t> At(std::int64_t at, std::size_t n) {
        if (at < start_ || at + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(window_.size())) {
            window_.assign(std::max(n, kWindow), 0);
            const std::int64_t got = file_.ReadAt(at, window_);
            if (got < static_cast<std::int64_t>(n))
                std::fill(window_.begin() + std::max<std::int64_t>(got, 0), window_.end(), 0);
            start_ = at;
        }
        return {window_.data() + (at - start_), n};
    }

private:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    const File& file_;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> window_;
};

}  // namespace

class ArchiveEdit::Committer {
public:
    Committer(ArchiveEdit& edit, ProgressSink* progress) : e_(edit), app_(edit.app_), progress_(progress) {}

    ~Committer() { StopReaders(); }
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    /// `changed` gets the directories given new blocks, parents before children.
    EditResult Run(std::vector<std::int32_t>& changed) {
        EditResult result;
        result.failure = Write(result);
        StopReaders();
        changed = order_;
        if (result.failure.Failed()) result.tailLeft = !CutBack(result.failure);
        return result;
    }

private:
    struct Volume {
        File file;
        std::string path;
        bool created = false;
        std::int64_t oldSize = 0;
        std::int64_t staged = 0;
        std::unique_ptr<Appender> out;
    };

    Failure Write(EditResult& result) {
        const std::string mainPath = app_.reader.Path();
        // The volumes new data goes to, and what is staged for each.
        std::map<std::int32_t, std::int64_t> staged{{0, 0}};
        // Nodes with data, in the order it was staged: a member, as the readers use it until they stop.
        std::vector<std::int32_t>& writes = writes_;
        for (std::size_t n = 0; n < e_.nodes_.size(); ++n) {
            const Node& node = e_.nodes_[n];
            if (node.source < 0 || !e_.Alive(static_cast<std::int32_t>(n))) continue;
            writes.push_back(static_cast<std::int32_t>(n));
            staged[node.volume] += e_.sources_[static_cast<std::size_t>(node.source)].size;
        }
        std::sort(writes.begin(), writes.end(),
                  [&](std::int32_t a, std::int32_t b) { return e_.nodes_[a].source < e_.nodes_[b].source; });
        Volume& main = volumes_[0];
        main.path = mainPath;
        main.staged = staged[0];
        if (!main.file.Open(mainPath, File::Mode::ReadWrite)) return {Cause::Other, mainPath, main.file.LastError()};
        if (!main.file.SameFileAs(app_.reader.MainFile())) return {Cause::ArchiveChanged, mainPath};
        // Under the lock no other writer changes the archive: every writer takes the main file's lock first,
        // so a volume made here has been written by no one else.
        if (!app_.reader.LockForWriting(app_.lockWaitMs))
            return {Cause::Other, mainPath, app_.reader.MainFile().LastError()};
        locked_ = true;
        for (const auto& [v, bytes] : staged) {
            if (v == 0) continue;
            Volume& vol = volumes_[v];
            vol.path = app_.reader.VolumePath(v);
            vol.staged = bytes;
            if (!vol.file.Open(vol.path, File::Mode::ReadWrite)) {
                std::error_code ec;
                if (std::filesystem::symlink_status(vol.path, ec).type() != std::filesystem::file_type::not_found)
                    return {Cause::Other, vol.path, vol.file.LastError()};
                if (!vol.file.CreateExclusive(vol.path)) return {Cause::Other, vol.path, vol.file.LastError()};
                vol.created = true;
                // As readable as the main file is.
                std::filesystem::permissions(vol.path, std::filesystem::status(mainPath, ec).permissions(), ec);
            }
            if (!vol.file.SameFileAs(main.file) && !vol.file.LockExclusive(app_.lockWaitMs))
                return {Cause::Other, vol.path, vol.file.LastError()};
        }
        if (CurrentState(app_.reader, *app_.walk.loaded) != *app_.walk.loaded) return {Cause::ArchiveChanged, mainPath};
        for (auto& [v, vol] : volumes_) {
            vol.oldSize = vol.file.Size();
            if (vol.oldSize < 0) return {Cause::Other, vol.path, vol.file.LastError()};
        }
        sized_ = true;

        // Everything that is known beforehand is checked before anything is written.
        const std::int64_t blocks = PlanBlocks();
        if (std::max(main.oldSize + main.staged, app_.walk.reachedEnd) + blocks > kMaxOffset)
            return {Cause::Other, {}, text::kMainFilePast2GiB};
        for (const auto& [v, vol] : volumes_)
            if (v != 0 && vol.oldSize + vol.staged > kMaxOffset)
                return {Cause::Other, vol.path,
                        "The volume would pass 2 GiB (compact the archive, or add with another --volume)"};
        for (auto& [v, vol] : volumes_) vol.out = std::make_unique<Appender>(vol.file, vol.oldSize, vol.path, v == 0);

        // (1) The data, then the blocks behind it in the main file.
        std::int64_t total = 0;
        for (const auto& [v, vol] : volumes_) total += vol.staged;
        std::int64_t done = 0;
        StartReaders(writes);
        for (std::size_t k = 0; k < jobs_.size(); ++k) {
            if (CancelRequested(progress_)) return {Cause::Cancelled};
            Job& job = TakeJob(k);
            for (std::size_t j = 0; j < job.count; ++j) {
                Node& node = e_.nodes_[writes[job.first + j]];
                const Source& source = e_.sources_[static_cast<std::size_t>(node.source)];
                Appender& out = *volumes_[node.volume].out;
                const std::int64_t at = out.End();
                if (job.direct) {
                    if (Failure f = CopySource(source, out, done, total); f.Failed()) return f;
                } else {
                    if (job.error.Failed() && j == job.failedAt) return job.error;
                    Failure why;
                    const auto size = static_cast<std::size_t>(job.sizes[j]);
                    if (!out.Put(std::span<const std::uint8_t>(job.data.data() + job.offsets[j], size), why,
                                 PastText(out)))
                        return why;
                    done += static_cast<std::int64_t>(size);
                    if (progress_) progress_->Progress(done, total);
                }
                node.written.dataPos = static_cast<std::int32_t>(at);
                node.written.dataSize = static_cast<std::int32_t>(out.End() - at);
                result.filesAdded += 1;
                result.bytesAdded += out.End() - at;
            }
            DoneWithJob(k);
        }
        StopReaders();
        if (CancelRequested(progress_)) return {Cause::Cancelled};
        if (Failure f = WriteBlocks(*main.out); f.Failed()) return f;
        // (2) Every file written and the folder of each volume made, on stable storage.
        for (auto& [v, vol] : volumes_) {
            Failure why;
            if (!vol.out->Drain(why)) return why;
            if (vol.out->End() != vol.oldSize && !vol.file.Flush())
                return {Cause::WriteFailed, vol.path, vol.file.LastError()};
            if (vol.created) {
                Directory folder;
                std::filesystem::path parent = std::filesystem::path(vol.path).parent_path();
                if (parent.empty()) parent = ".";
                if (!folder.OpenChosen(parent, false) || !folder.Sync())
                    return {Cause::WriteFailed, platform::PathToUtf8(parent), folder.LastError()};
            }
        }
        if (CancelRequested(progress_)) return {Cause::Cancelled};
        // (3) The switch: the root's fields, one write inside the first sector; (4) made durable.
        std::array<std::uint8_t, 12> root{};
        StoreLE32(root.data(), static_cast<std::int32_t>(e_.nodes_[0].Dir().blockPos));
        StoreLE32(root.data() + 4, static_cast<std::int32_t>(e_.nodes_[0].Dir().blockSize));
        StoreLE32(root.data() + 8, app_.reader.Header().rootDirAux);
        if (!main.file.WriteAt(kRootFieldsAt, root)) return {Cause::WriteFailed, mainPath, main.file.LastError()};
        rootWritten_ = true;
        if (!main.file.Flush()) return {Cause::WriteFailed, mainPath, main.file.LastError()};

        app_.reader.SetRootDir(static_cast<std::int32_t>(e_.nodes_[0].Dir().blockPos),
                               static_cast<std::int32_t>(e_.nodes_[0].Dir().blockSize));
        app_.reader.DiscardBuffer();
        LoadedState& state = *app_.walk.loaded;
        state.rootPos = static_cast<std::int32_t>(e_.nodes_[0].Dir().blockPos);
        state.rootSize = static_cast<std::int32_t>(e_.nodes_[0].Dir().blockSize);
        for (auto& [v, vol] : volumes_) NoteGrown(state, v, vol.out->End());
        app_.walk.reachedEnd = std::max(app_.walk.reachedEnd, main.out->End());
        Unlock();
        return {};
    }

    /// Puts every file back as it was found: the old root (when it was written), the old lengths, no
    /// volume that was made. False when a part of that failed; `why` then says so.
    bool CutBack(Failure& why) {
        bool whole = true;
        if (sized_) {
            Volume& main = volumes_[0];
            if (rootWritten_) {
                std::array<std::uint8_t, 12> root{};
                StoreLE32(root.data(), app_.reader.Header().rootDirPos);
                StoreLE32(root.data() + 4, app_.reader.Header().rootDirSize);
                StoreLE32(root.data() + 8, app_.reader.Header().rootDirAux);
                if (!main.file.WriteAt(kRootFieldsAt, root) || !main.file.Flush()) {
                    why.detail += "; the archive may hold the change: check it with verify";
                    Unlock();
                    return true;
                }
            }
            for (auto& [v, vol] : volumes_) {
                if (vol.created) {
                    vol.file.Close();
                    if (!platform::RemoveFile(vol.path)) {
                        whole = false;
                        why.detail += std::string("; ") + text::kTailLeft + vol.path;
                    }
                } else if (vol.file.Size() != vol.oldSize && !vol.file.Truncate(vol.oldSize)) {
                    whole = false;
                    why.detail += std::string("; ") + text::kTailLeft + vol.path + " (" + vol.file.LastError() + ")";
                }
            }
        } else {
            for (auto& [v, vol] : volumes_)
                if (vol.created) {
                    vol.file.Close();
                    (void)platform::RemoveFile(vol.path);
                }
        }
        app_.reader.DiscardBuffer();
        Unlock();
        return whole;
    }

    void Unlock() {
        if (!locked_) return;
        for (auto& [v, vol] : volumes_) vol.file.Unlock();
        app_.reader.Unlock();
        locked_ = false;
    }

    static const char* PastText(const Appender& out) {
        return out.IsMain() ? text::kMainFilePast2GiB
                            : "The volume would pass 2 GiB (compact the archive, or add with another --volume)";
    }

    /// The source's bytes to the end of `out`, read to their end (a file may have changed since it was
    /// staged), on the committing thread.
    Failure CopySource(const Source& s, Appender& out, std::int64_t& done, std::int64_t total) {
        Failure why;
        const char* past = PastText(out);
        if (s.folder == kInMemory) {
            if (!out.Put(s.given->bytes, why, past)) return why;
            done += static_cast<std::int64_t>(s.given->bytes.size());
            if (progress_) progress_->Progress(done, total);
            return {};
        }
        File in;
        if (Failure f = ownReader_.Open(s, in); f.Failed()) return f;
        chunk_.resize(std::size_t{1} << 20);
        for (std::int64_t at = 0;;) {
            const std::int64_t got = in.ReadAt(at, chunk_);
            if (got < 0) return {Cause::ReadFailed, e_.Shown(s), in.LastError()};
            if (got == 0) break;
            if (at + got > kMaxOffset)
                return {Cause::Other, e_.Shown(s), "The file is larger than 2,147,483,647 bytes"};
            if (!out.Put(std::span<const std::uint8_t>(chunk_.data(), static_cast<std::size_t>(got)), why, past))
                return why;
            at += got;
            done += got;
            if (progress_) progress_->Progress(done, total);
            if (got >= static_cast<std::int64_t>(chunk_.size()) && CancelRequested(progress_))
                return {Cause::Cancelled};
        }
        return {};
    }

    /// Opens the files added: the folders of the added trees opened below their parents without following
    /// a link, a few of them kept open. One for each thread.
    class SourceReader {
    public:
        explicit SourceReader(const ArchiveEdit& edit) : e_(edit) {}
        /// Opens the source; `size` gets its size now.
        Failure Open(const Source& s, File& in, std::int64_t* size = nullptr) {
            if (s.folder == kGivenPath) {
                if (!in.Open(s.given->path, File::Mode::Read)) return {Cause::ReadFailed, e_.Shown(s), in.LastError()};
                if (size) *size = in.Size();
                return {};
            }
            Failure why;
            Directory* dir = FolderOf(s.folder, why);
            if (!dir) return why;
            if (!dir->OpenFile(s.name, in, size)) return {Cause::ReadFailed, e_.Shown(s), dir->LastError()};
            return {};
        }

    private:
        Directory* FolderOf(std::int32_t i, Failure& why) {
            if (const auto it = open_.find(i); it != open_.end()) return &it->second;
            if (open_.size() > 64) open_.clear();
            const Folder& f = e_.folders_[static_cast<std::size_t>(i)];
            Directory d;
            if (f.parent < 0) {
                if (!d.OpenChosen(f.path, false)) {
                    why = {Cause::ReadFailed, platform::PathToUtf8(f.path), d.LastError()};
                    return nullptr;
                }
            } else {
                Directory* parent = FolderOf(f.parent, why);
                if (!parent) return nullptr;
                if (!d.OpenExistingChild(*parent, f.name)) {
                    why = {Cause::ReadFailed, f.name, d.LastError()};
                    return nullptr;
                }
            }
            return &open_.emplace(i, std::move(d)).first->second;
        }
        const ArchiveEdit& e_;
        std::map<std::int32_t, Directory> open_;
    };

    // Small files are read ahead by a few threads, in runs taken in the order they are written and at
    // most a few runs ahead of the writing; large ones and data in memory the committing thread copies
    // itself.
    struct Job {
        std::size_t first = 0;  // in `writes`
        std::size_t count = 0;
        bool direct = false;
        bool done = false;
        std::vector<std::uint8_t> data;
        std::vector<std::size_t> offsets;
        std::vector<std::int64_t> sizes;
        Failure error;  // of the file at failedAt; the ones before it were read
        std::size_t failedAt = 0;
    };
    static constexpr std::int64_t kSmallFile = 256 * 1024;
    static constexpr std::int64_t kJobBytes = std::int64_t{1} << 20;
    static constexpr std::size_t kJobFiles = 256;
    static constexpr std::size_t kAhead = 2;  // runs read ahead for each reader
    // More readers than this only contend for the process's descriptor table (measured: 4 beat 2 and 8).
    static constexpr unsigned kReaders = 4;

    void StartReaders(const std::vector<std::int32_t>& writes) {
        std::size_t readAhead = 0;
        for (std::size_t i = 0; i < writes.size();) {
            const Source& s = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes[i]].source)];
            Job job;
            job.first = i;
            if (s.folder == kInMemory || s.size > kSmallFile) {
                job.direct = true;
                job.count = 1;
                ++i;
            } else {
                std::int64_t bytes = 0;
                while (i < writes.size() && job.count < kJobFiles && bytes <= kJobBytes) {
                    const Source& t = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes[i]].source)];
                    if (t.folder == kInMemory || t.size > kSmallFile) break;
                    bytes += t.size;
                    ++job.count;
                    ++i;
                }
                readAhead += job.count;
            }
            jobs_.push_back(std::move(job));
        }
        if (readAhead < 2 * kJobFiles) return;  // not worth a thread
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kReaders);
        readerCount_ = threads;  // set before any reader reads it
        readers_.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) readers_.emplace_back([this] { ReadAhead(); });
    }

    void ReadAhead() {
        SourceReader reader(e_);
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] {
                    return stop_ || nextJob_ >= jobs_.size() || nextJob_ < consumed_ + kAhead * readerCount_;
                });
                while (nextJob_ < jobs_.size() && jobs_[nextJob_].direct) ++nextJob_;
                if (stop_ || nextJob_ >= jobs_.size()) return;
                k = nextJob_++;
            }
            ReadJob(jobs_[k], reader);
            {
                std::lock_guard lock(mutex_);
                jobs_[k].done = true;
            }
            wake_.notify_all();
        }
    }

    void ReadJob(Job& job, SourceReader& reader) {
        for (std::size_t j = 0; j < job.count; ++j) {
            const Source& s = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes_[job.first + j]].source)];
            File in;
            std::int64_t size = 0;
            if (Failure f = reader.Open(s, in, &size); f.Failed()) {
                job.error = f;
                job.failedAt = j;
                return;
            }
            // A small file is read in one go at the size it has now; one that grew past a small file's
            // size since it was staged ends the commit as changed.
            const std::size_t start = job.data.size();
            if (size < 0 || size > kSmallFile) {
                job.error = {Cause::Changed, e_.Shown(s)};
                job.failedAt = j;
                return;
            }
            job.data.resize(start + static_cast<std::size_t>(size));
            const std::int64_t got =
                size == 0
                    ? 0
                    : in.ReadAt(0, std::span<std::uint8_t>(job.data.data() + start, static_cast<std::size_t>(size)));
            if (got != size) {
                job.error = got < 0 ? Failure{Cause::ReadFailed, e_.Shown(s), in.LastError()}
                                    : Failure{Cause::Changed, e_.Shown(s)};
                job.failedAt = j;
                job.data.resize(start);
                return;
            }
            const std::size_t at = start + static_cast<std::size_t>(size);
            job.data.resize(at);
            job.offsets.push_back(start);
            job.sizes.push_back(static_cast<std::int64_t>(at - start));
        }
    }

    /// Run k, read: by a reader, or now by this thread when there is none.
    Job& TakeJob(std::size_t k) {
        Job& job = jobs_[k];
        if (job.direct) return job;
        if (readers_.empty()) {
            ReadJob(job, ownReader_);
            return job;
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return job.done; });
        return job;
    }

    void DoneWithJob(std::size_t k) {
        {
            std::lock_guard lock(mutex_);
            consumed_ = k + 1;
            std::vector<std::uint8_t>().swap(jobs_[k].data);
        }
        wake_.notify_all();
    }

    void StopReaders() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : readers_) t.join();
        readers_.clear();
    }

    /// Sizes every changed directory's new block and orders them depth first; returns their bytes.
    std::int64_t PlanBlocks() {
        std::int64_t total = 0;
        std::vector<std::int32_t> stack{0};
        while (!stack.empty()) {
            const std::int32_t d = stack.back();
            stack.pop_back();
            Node& dir = e_.nodes_[d];
            std::int64_t size = 0;
            for (std::int32_t c : dir.Dir().children) {
                size += EntryBytes(e_.nodes_[c].kind, NameLengthOf(c));
                if (e_.nodes_[c].kind == ItemKind::Directory && e_.nodes_[c].changed) stack.push_back(c);
            }
            dir.Dir().blockSize = size;
            order_.push_back(d);
            total += size;
        }
        return total;
    }

    /// The name length an entry is written with: a copied entry keeps its record's.
    std::int64_t NameLengthOf(std::int32_t n) const {
        const Node& node = e_.nodes_[n];
        if (node.origin == 0 || node.renamed) return static_cast<std::int64_t>(node.name.size());
        const FileRecord r = app_.table.RecordAt(node.origin);
        return node.kind == ItemKind::File ? r.nameLength : r.aux4;  // a directory's record in the first four
    }

    Failure WriteBlocks(Appender& out) {
        Failure why;
        // Behind every byte a kept block or entry reaches: an entry's trailer may run past the file's end.
        if (const std::int64_t gap = app_.walk.reachedEnd - out.End(); gap > 0) {
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(gap), 0);
            if (!out.Put(zeros, why, text::kMainFilePast2GiB)) return why;
        }
        // Positions first: a parent's entry names its child's new block.
        std::int64_t at = out.End();
        for (std::int32_t d : order_) {
            Node& dir = e_.nodes_[d];
            dir.Dir().blockPos = dir.Dir().blockSize > 0 ? at : 0;
            at += dir.Dir().blockSize;
        }
        OldBytes old(app_.reader.MainFile());
        const RecordTransform& transform = app_.reader.Transform();
        std::vector<std::uint8_t> entry;
        for (std::int32_t d : order_) {
            std::int64_t p = e_.nodes_[d].Dir().blockPos;
            for (std::int32_t c : e_.nodes_[d].Dir().children) {
                EncodeOne(c, p, old, transform, entry);
                if (!out.Put(entry, why, text::kMainFilePast2GiB)) return why;
                p += static_cast<std::int64_t>(entry.size());
            }
        }
        return {};
    }

    /// Entry `n` encoded for offset `p`: a copied entry decoded at its old place with its fields, name
    /// bytes and trailer as they were but for what the edit changes; a new one as create writes it.
    void EncodeOne(std::int32_t n, std::int64_t p, OldBytes& old, const RecordTransform& transform,
                   std::vector<std::uint8_t>& out) {
        Node& node = e_.nodes_[n];
        const int k = KindIndex(node.kind);
        const auto rs = static_cast<std::size_t>(kRecordOf[k]);
        const std::int64_t nameLength = NameLengthOf(n);
        out.assign(static_cast<std::size_t>(EntryBytes(node.kind, nameLength)), 0);
        std::array<std::uint8_t, kFileRecordSize> record{};
        std::span<std::uint8_t> name(out.data() + kKindWordSize + rs,
                                     static_cast<std::size_t>(std::max<std::int64_t>(0, nameLength)));
        FileRecord fr;
        DirRecord dr;
        if (node.origin != 0) {
            const std::int64_t from = static_cast<std::int64_t>(app_.table.At(node.origin).recordPos) -
                                      static_cast<std::int64_t>(kKindWordSize);
            const FileRecord known = app_.table.RecordAt(node.origin);
            const std::int64_t oldName = node.kind == ItemKind::File ? known.nameLength : known.aux4;
            const std::int64_t oldBytes = EntryBytes(node.kind, oldName);
            const std::span<const std::uint8_t> raw = old.At(from, static_cast<std::size_t>(oldBytes));
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(kKindWordSize), rs, record.begin());
            transform.Decode(std::span<std::uint8_t>(record.data(), rs), static_cast<std::int32_t>(from + 4));
            const auto oldNameBytes = static_cast<std::size_t>(std::max<std::int64_t>(0, oldName));
            if (!node.renamed) {
                std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(kKindWordSize + rs), oldNameBytes, name.begin());
                transform.Decode(name, static_cast<std::int32_t>(from + 4 + static_cast<std::int64_t>(rs)));
            }
            const std::size_t trailer = static_cast<std::size_t>(kTrailerOf[k]);
            std::copy_n(raw.end() - static_cast<std::ptrdiff_t>(trailer), trailer,
                        out.end() - static_cast<std::ptrdiff_t>(trailer));
            if (node.kind == ItemKind::File)
                fr = FileRecord::Parse(std::span<const std::uint8_t, kFileRecordSize>(record.data(), kFileRecordSize));
            else
                dr = DirRecord::Parse(std::span<const std::uint8_t, kDirRecordSize>(record.data(), kDirRecordSize));
        } else if (node.kind == ItemKind::File) {
            fr.volume = node.volume;
        }
        if (node.renamed) std::copy(node.name.begin(), node.name.end(), name.begin());
        std::int32_t kindWord = 0;
        if (node.kind == ItemKind::File) {
            if (node.source >= 0) {
                fr.dataPos = node.written.dataPos;
                fr.dataSize = node.written.dataSize;
            }
            if (node.renamed) {
                fr.typeCode = node.typeCode;
                fr.nameLength = static_cast<std::int32_t>(node.name.size());
            }
            const auto bytes = fr.Serialize();
            std::copy(bytes.begin(), bytes.end(), record.begin());
            node.written = fr;
        } else {
            kindWord = 1;
            if (node.changed) {
                dr.dirPos = static_cast<std::int32_t>(node.Dir().blockPos);
                dr.dirSize = static_cast<std::int32_t>(node.Dir().blockSize);
            }
            if (node.renamed) dr.nameLength = static_cast<std::int32_t>(node.name.size());
            const auto bytes = dr.Serialize();
            std::copy(bytes.begin(), bytes.end(), record.begin());
            node.written = {dr.dirPos, dr.dirSize, dr.aux3, dr.nameLength, 0, 0, 0};
        }
        // The name bytes are in `out` already; EncodeEntry puts each field at its offset and encodes it.
        std::vector<std::uint8_t> nameBytes(name.begin(), name.end());
        EncodeEntry(out, p, p, kindWord, std::span<const std::uint8_t>(record.data(), rs), nameBytes, transform);
        node.entryPos = p;
    }

    static constexpr std::int64_t kRootFieldsAt = 131;

    ArchiveEdit& e_;
    AppState& app_;
    ProgressSink* progress_;
    std::map<std::int32_t, Volume> volumes_;
    std::vector<std::int32_t> order_;  // the changed directories, parents before children
    SourceReader ownReader_{e_};
    std::vector<std::uint8_t> chunk_;
    std::vector<Job> jobs_;
    std::vector<std::int32_t> writes_;
    std::vector<std::thread> readers_;
    std::size_t readerCount_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t nextJob_ = 0;
    std::size_t consumed_ = 0;
    bool stop_ = false;
    bool locked_ = false;
    bool sized_ = false;
    bool rootWritten_ = false;
};

EditResult ArchiveEdit::Commit(ProgressSink* progress) {
    if (refusal_.Failed()) return {refusal_};
    if (!Pending()) return {};
    std::vector<std::int32_t> changed;
    EditResult result = Committer(*this, progress).Run(changed);
    if (result.Ok()) {
        if (!options_.refreshTable)
            app_.table.Clear();
        else if (!UpdateTable(changed))
            RebuildTable();
        Reset();
    }
    return result;
}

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

Failure SwitchRoot(AppState& app, std::int32_t rootPos, std::int32_t rootSize) {
    if (!app.reader.IsOpen()) return Refused({}, "No archive is open");
    const std::string path = app.reader.Path();
    if (!app.walk.loaded) return Refused(path, text::kEditPartialWalk);
    if (!app.reader.Writable()) return Refused(path, text::kReadOnlyArchive);
    File main;
    if (!main.Open(path, File::Mode::ReadWrite)) return {Cause::Other, path, main.LastError()};
    if (!main.SameFileAs(app.reader.MainFile())) return {Cause::ArchiveChanged, path};
    if (!app.reader.LockForWriting(app.lockWaitMs)) return {Cause::Other, path, app.reader.MainFile().LastError()};
    struct Unlock {
        ArchiveReader& reader;
        ~Unlock() { reader.Unlock(); }
    } unlock{app.reader};
    if (CurrentState(app.reader, *app.walk.loaded) != *app.walk.loaded) return {Cause::ArchiveChanged, path};
    const auto fields = [&](std::int32_t pos, std::int32_t size) {
        std::array<std::uint8_t, 12> root{};
        StoreLE32(root.data(), pos);
        StoreLE32(root.data() + 4, size);
        StoreLE32(root.data() + 8, app.reader.Header().rootDirAux);
        return root;
    };
    if (!main.WriteAt(131, fields(rootPos, rootSize)) || !main.Flush()) {
        const Failure why{Cause::WriteFailed, path, main.LastError()};
        // The old root back, so that the table held stays the archive's.
        (void)main.WriteAt(131, fields(app.walk.loaded->rootPos, app.walk.loaded->rootSize));
        (void)main.Flush();
        return why;
    }
    app.reader.SetRootDir(rootPos, rootSize);
    app.reader.DiscardBuffer();
    app.walk.loaded->rootPos = rootPos;
    app.walk.loaded->rootSize = rootSize;
    return {};
}

}  // namespace qm
