// create: a folder's tree packed into a new archive.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/ArchiveWriter.h"
#include "archive/PodArray.h"
#include "archive/Texts.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

namespace {

// The packed tree in table order: 28 bytes an item beside its stored name, so that a million files fit in
// little memory. The name the folder gives an item is kept only where it is not the stored name with its
// type behind a dot.
class PackList final : public WriterSource {
public:
    struct Item {
        std::uint32_t name;
        std::uint16_t nameLength;
        std::uint8_t flags;        // kDirectory, kOwnFsName
        std::int32_t childOrType;  // a directory's first child, a file's type code
        std::int32_t next;
        std::int32_t volume;
        std::int32_t dataPos;
        std::int32_t size;  // a directory's last child while adding
        bool directory() const { return (flags & kDirectory) != 0; }
    };
    static constexpr std::uint8_t kDirectory = 1;
    static constexpr std::uint8_t kOwnFsName = 2;

    /// Appends an item as the last child of `parent` (0: the root) and returns its index.
    std::int32_t Add(std::int32_t parent, bool directory, std::string_view name, std::string_view fsName,
                     std::int32_t typeCode, std::int32_t size) {
        Item item{static_cast<std::uint32_t>(names_.size()),
                  static_cast<std::uint16_t>(name.size()),
                  directory ? kDirectory : std::uint8_t{0},
                  directory ? 0 : typeCode,
                  0,
                  0,
                  0,
                  directory ? 0 : size};
        names_.Append(name.data(), name.size());
        const auto i = static_cast<std::int32_t>(items_.size()) + 1;
        if (fsName != Joined(name, directory ? 0 : typeCode)) {
            item.flags |= kOwnFsName;
            ownFsNames_.push_back(
                {i, static_cast<std::uint32_t>(fsNames_.size()), static_cast<std::uint32_t>(fsName.size())});
            fsNames_.Append(fsName.data(), fsName.size());
        }
        items_.push_back(item);
        std::int32_t& last = parent == 0 ? rootLast_ : At(parent).size;
        if (last == 0)
            (parent == 0 ? rootFirst_ : At(parent).childOrType) = i;
        else
            At(last).next = i;
        last = i;
        return i;
    }
    /// Drops what only the building needed.
    void DoneAdding() {
        for (std::size_t k = 0; k < items_.size(); ++k)
            if (items_[k].directory()) items_[k].size = 0;
    }
    Item& At(std::int32_t i) { return items_[static_cast<std::size_t>(i - 1)]; }
    const Item& At(std::int32_t i) const { return items_[static_cast<std::size_t>(i - 1)]; }
    /// The name in the folder.
    std::string FsName(std::int32_t i) const {
        const Item& it = At(i);
        if ((it.flags & kOwnFsName) == 0) return Joined(Name(i), it.directory() ? 0 : it.childOrType);
        const auto own = std::lower_bound(ownFsNames_.begin(), ownFsNames_.end(), i,
                                          [](const OwnName& n, std::int32_t item) { return n.item < item; });
        return std::string(fsNames_.data() + own->offset, own->length);
    }
    /// The stored names would pass what the arenas' 32-bit offsets address.
    bool Full() const { return names_.size() > 0xF0000000u || fsNames_.size() > 0xF0000000u; }

    std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
    ItemKind Kind(std::int32_t i) const override { return At(i).directory() ? ItemKind::Directory : ItemKind::File; }
    std::string_view Name(std::int32_t i) const override { return {names_.data() + At(i).name, At(i).nameLength}; }
    FileRecord FileFields(std::int32_t i) const override {
        const Item& it = At(i);
        return FileRecord{it.dataPos, it.size, it.volume, 0, it.childOrType, 0, 0};
    }
    std::int32_t Aux3(std::int32_t) const override { return 0; }
    std::int32_t FirstChild(std::int32_t d) const override { return d == 0 ? rootFirst_ : At(d).childOrType; }
    std::int32_t NextSibling(std::int32_t i) const override { return At(i).next; }

private:
    struct OwnName {
        std::int32_t item;
        std::uint32_t offset;
        std::uint32_t length;
    };
    // The stored name with the type code's bytes behind a dot (a type holds no zero byte).
    static std::string Joined(std::string_view name, std::int32_t typeCode) {
        std::string out(name);
        if (typeCode == 0) return out;
        out += '.';
        const auto code = static_cast<std::uint32_t>(typeCode);
        for (int shift = 24; shift >= 0; shift -= 8)
            if (const auto c = static_cast<char>((code >> shift) & 0xFF); c != 0 || out.back() != '.') out += c;
        return out;
    }

    PodArray<Item> items_;
    PodArray<char> names_;
    PodArray<char> fsNames_;
    std::vector<OwnName> ownFsNames_;  // by item, ascending
    std::int32_t rootFirst_ = 0;
    std::int32_t rootLast_ = 0;
};

// Lists folders ahead of the scan on a few threads, in the scan's own order (depth first, each folder's
// entries in name order): the folders it reaches next are listed first, and at most kHeld listings wait
// for it. A folder's handle is opened below its parent without following a link. The files of a large
// folder are described and sorted in parts, on every thread that is free.
class Lister {
public:
    static constexpr std::size_t kHeld = 64;
    static constexpr std::size_t kHeldEntries = std::size_t{1} << 16;
    static constexpr std::size_t kPart = 2048;  // a large folder's entries described and sorted at a time

    struct Node {
        std::vector<std::uint32_t> key;           // its place in the scan: its index among the folders of each parent
        std::shared_ptr<const Directory> parent;  // null for the top
        std::string name;
        std::shared_ptr<Directory> dir;
        std::vector<Directory::Listed> entries;  // in name order
        bool opened = false;
        std::string error;  // the open's or the listing's, when it failed
        bool done = false;
        bool counted = false;                         // its entries count among those listed ahead
        std::vector<std::size_t> folders;             // the entries that are folders
        std::vector<std::shared_ptr<Node>> children;  // by folder, from when it is handed out until released
        std::size_t handedOut = 0;                    // folders whose listing has begun
    };

    Lister() {
        const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
        for (std::size_t k = 0; k < threads; ++k) threads_.emplace_back([this] { Serve(); });
    }
    ~Lister() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

    /// Lists the folder `dir` holds open on the calling thread; its subfolders are listed ahead from then on.
    std::shared_ptr<Node> Top(std::shared_ptr<Directory> dir) {
        auto node = std::make_shared<Node>();
        node->dir = std::move(dir);
        Fill(*node);
        Finish(node, false);
        return node;
    }
    /// The listing of folder `k` of `parent` (in name order), listed on the calling thread when no other
    /// has begun it.
    std::shared_ptr<Node> Child(Node& parent, std::size_t k) {
        std::unique_lock lock(mutex_);
        std::shared_ptr<Node> child = parent.children[k];
        if (!child) {
            child = HandOut(parent);
            lock.unlock();
            Fill(*child);
            Finish(child, false);
            lock.lock();
        }
        if (!child->done) {
            awaited_ = child.get();
            done_.wait(lock, [&] { return child->done; });
            awaited_ = nullptr;
        }
        // From here on the scan holds it, not the listing ahead.
        --held_;
        if (child->counted) heldEntries_ -= child->entries.size();
        const bool more = Runnable();
        lock.unlock();
        if (more) wake_.notify_one();
        return child;
    }
    /// The scan is done with folder `k` of `parent` and everything below it.
    void Release(Node& parent, std::size_t k) {
        std::shared_ptr<Node> child;
        const std::lock_guard lock(mutex_);
        child = std::move(parent.children[k]);
    }

private:
    // A large folder's entries, described and sorted in parts by whichever threads take them.
    struct Split {
        const Directory* dir = nullptr;
        std::vector<Directory::Listed>* entries = nullptr;
        std::size_t part = 0;
        std::size_t parts = 0;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;
        std::string error;  // the first description that failed

        void Work() {
            for (std::size_t p; (p = next.fetch_add(1)) < parts;) {
                const auto first = entries->begin() + static_cast<std::ptrdiff_t>(p * part);
                const auto last =
                    entries->begin() + static_cast<std::ptrdiff_t>(std::min(entries->size(), (p + 1) * part));
                const std::string why = DescribeAll(*dir, first, last);
                SortByName(first, last);
                const std::lock_guard lock(mutex);
                if (error.empty()) error = why;
                if (++done == parts) finished.notify_all();
            }
        }
    };
    using Entries = std::vector<Directory::Listed>::iterator;

    static std::string DescribeAll(const Directory& dir, Entries first, Entries last) {
        for (; first != last; ++first)
            if (std::string why = dir.Describe(*first); !why.empty()) return why;
        return {};
    }
    static bool ByName(const Directory::Listed& a, const Directory::Listed& b) { return a.name < b.name; }
    static void SortByName(Entries first, Entries last) { std::sort(first, last, ByName); }

    // Opens and lists `node`'s folder, its entries described and in name order.
    void Fill(Node& node) {
        if (node.parent) {
            node.dir = std::make_shared<Directory>();
            if (!node.dir->OpenExistingChild(*node.parent, node.name)) {
                node.error = node.dir->LastError();
                return;
            }
        }
        node.opened = true;
        std::vector<Directory::Listed>& entries = node.entries;
        if (!node.dir->List(entries, true)) {
            node.error = node.dir->LastError();
            return;
        }
        if (entries.size() < 2 * kPart || threads_.empty()) {
            node.error = DescribeAll(*node.dir, entries.begin(), entries.end());
            SortByName(entries.begin(), entries.end());
        } else {
            auto split = std::make_shared<Split>();
            split->dir = node.dir.get();
            split->entries = &entries;
            split->part = std::max(kPart, entries.size() / (4 * (threads_.size() + 1)) + 1);
            split->parts = (entries.size() + split->part - 1) / split->part;
            {
                const std::lock_guard lock(mutex_);
                for (std::size_t k = 0; k < threads_.size() && k + 1 < split->parts; ++k) splits_.push_back(split);
            }
            wake_.notify_all();
            split->Work();
            {
                std::unique_lock lock(split->mutex);
                split->finished.wait(lock, [&] { return split->done == split->parts; });
            }
            node.error = split->error;
            // The sorted parts merged in pairs.
            for (std::size_t width = split->part; width < entries.size(); width *= 2)
                for (std::size_t lo = 0; lo + width < entries.size(); lo += 2 * width)
                    std::inplace_merge(
                        entries.begin() + static_cast<std::ptrdiff_t>(lo),
                        entries.begin() + static_cast<std::ptrdiff_t>(lo + width),
                        entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), lo + 2 * width)),
                        ByName);
        }
        if (!node.error.empty()) return;
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (entries[k].kind == Directory::Listed::Kind::Folder) node.folders.push_back(k);
        node.children.resize(node.folders.size());
    }

    // Marks `node` listed; its subfolders become listable.
    void Finish(const std::shared_ptr<Node>& node, bool ahead) {
        bool awaited = false;
        bool more = false;
        {
            const std::lock_guard lock(mutex_);
            node->done = true;
            node->counted = ahead;
            if (ahead) heldEntries_ += node->entries.size();
            if (!node->folders.empty()) pending_.push_back(node);
            awaited = awaited_ == node.get();
            more = Runnable();
        }
        if (awaited) done_.notify_one();
        if (more) wake_.notify_one();
    }

    // Work for a thread: parts of a large folder, or a folder to list while few are held (under the lock).
    bool Runnable() const {
        return !splits_.empty() || (held_ < kHeld && heldEntries_ < kHeldEntries && !pending_.empty());
    }

    // The next folder of `parent` to be listed, counted as held (under the lock).
    std::shared_ptr<Node> HandOut(Node& parent) {
        const std::size_t k = parent.handedOut++;
        auto child = std::make_shared<Node>();
        child->key = parent.key;
        child->key.push_back(static_cast<std::uint32_t>(k));
        child->parent = parent.dir;
        child->name = parent.entries[parent.folders[k]].name;
        parent.children[k] = child;
        ++held_;
        if (parent.handedOut == parent.folders.size())
            pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                        [&](const std::shared_ptr<Node>& n) { return n.get() == &parent; }));
        return child;
    }

    // The folder the scan reaches first among those not handed out: the smallest key.
    std::vector<std::shared_ptr<Node>>::iterator Soonest() {
        const auto before = [](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
            return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
        };
        return std::min_element(pending_.begin(), pending_.end(), before);
    }

    void Serve() {
        for (;;) {
            std::shared_ptr<Split> split;
            std::shared_ptr<Node> node;
            bool more = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || Runnable(); });
                if (stop_) return;
                if (!splits_.empty()) {
                    split = std::move(splits_.front());
                    splits_.pop_front();
                } else {
                    node = HandOut(**Soonest());
                }
                more = Runnable();
            }
            if (more) wake_.notify_one();  // another thread takes the rest
            if (split) {
                split->Work();
                continue;
            }
            Fill(*node);
            Finish(node, true);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::shared_ptr<Node>> pending_;  // listed folders with subfolders not yet handed out
    std::deque<std::shared_ptr<Split>> splits_;
    std::size_t held_ = 0;           // handed out and not yet taken by the scan
    std::size_t heldEntries_ = 0;    // the entries of those listed
    const Node* awaited_ = nullptr;  // the listing the scan waits for
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

struct Scan {
    const CreateOptions& options;
    PackList& list;
    std::vector<std::string>& skipped;
    Lister& lister;
    const std::vector<FileId>& own;  // OUT and its volumes as they stand: never packed into themselves
    Failure error;

    std::string Shown(const std::string& rel) const { return platform::PathToUtf8(options.folder / rel); }

    bool Fail(Failure why) {
        error = std::move(why);
        return false;
    }
    bool Fail(const std::string& rel, std::string why) { return Fail({Cause::Other, Shown(rel), std::move(why)}); }

    bool BadName(const std::string& path) {
        const std::string encoding = options.encoding.Name().empty() ? "UTF-8" : options.encoding.Name();
        return Fail(path, "The name cannot be stored in " + encoding);
    }

    // Adds the entries of `node` (the folder below FOLDER at `rel`) under `parent`, depth first.
    bool Walk(Lister::Node& node, std::int32_t parent, const std::string& rel, std::int32_t depth) {
        std::size_t folder = 0;
        for (const Directory::Listed& e : node.entries) {
            const auto path = [&] { return rel.empty() ? e.name : rel + "/" + e.name; };
            if (e.kind == Directory::Listed::Kind::Link || e.kind == Directory::Listed::Kind::Other) {
                skipped.push_back(path());
                continue;
            }
            if (list.Full()) return Fail({Cause::Other, {}, "Too many names to pack"});
            if (e.name.size() > 0xFFFF) return BadName(path());
            if (e.kind == Directory::Listed::Kind::Folder) {
                const std::optional<std::string> name = options.encoding.FromUtf8(e.name);
                if (!name || name->find('\0') != std::string::npos || name->size() > 0xFFFF) return BadName(path());
                if (depth + 1 >= kMaxWalkDepth)
                    return Fail(path(), "Folders lie deeper than " + std::to_string(kMaxWalkDepth) + " levels");
                const std::int32_t index = list.Add(parent, true, *name, e.name, 0, 0);
                const std::shared_ptr<Lister::Node> child = lister.Child(node, folder);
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
                name = options.encoding.FromUtf8(e.name);
                typeBytes = std::string();
            }
            if (!name || !typeBytes || name->find('\0') != std::string::npos || name->size() > 0xFFFF)
                return BadName(path());
            list.Add(parent, false, *name, e.name, TypeCodeFromText(*typeBytes), static_cast<std::int32_t>(e.size));
        }
        return true;
    }
};

// A run of files side by side in one folder and in the data, read by one of the readers into one
// buffer and written at its place in table order.
struct Batch {
    std::shared_ptr<const Directory> dir;
    std::string rel;  // the folder below FOLDER, for messages
    std::vector<std::int32_t> files;
    std::int32_t volume = 0;
    std::int64_t pos = 0;
    std::vector<std::uint8_t> data;
    Failure error;  // the first of its files that failed
    bool done = false;
};

// Copies the data of every file in table order, the folders reopened below their parents without
// following a link. Readers (the cores, at most 8) open and read the files of small-file runs; the calling
// thread lists the folders, writes the runs in table order and copies files too big for a run itself.
class Pack {
public:
    static constexpr std::int64_t kBatchBytes = std::int64_t{1} << 20;
    static constexpr std::size_t kBatchFiles = 256;

    Pack(const CreateOptions& options, const PackList& list, ArchiveOutput& output, ProgressSink* progress,
         const std::function<void(std::int64_t)>& onBytes)
        : options_(options), list_(list), output_(output), progress_(progress), onBytes_(onBytes) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t readers = std::min<std::size_t>(cores, 8);
        maxInFlight_ = readers * 2 + 2;
        for (std::size_t k = 0; k < readers; ++k) readers_.emplace_back([this] { Read(); });
    }
    ~Pack() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : readers_) t.join();
    }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    /// Copies everything below the chosen folder; on failure Error() says what failed first in table order.
    bool Run(std::shared_ptr<const Directory> top) { return Copy(top, 0, "") && Close() && Drain(); }
    const Failure& Error() const { return error_; }

private:
    std::string Shown(const std::string& rel, std::string_view name) const {
        return platform::PathToUtf8(options_.folder /
                                    (rel.empty() ? std::string(name) : rel + "/" + std::string(name)));
    }

    bool Copy(const std::shared_ptr<const Directory>& dir, std::int32_t d, const std::string& rel) {
        for (std::int32_t c = list_.FirstChild(d); c != 0; c = list_.NextSibling(c)) {
            if (CancelRequested(progress_)) return Fail({Cause::Cancelled});
            const std::string fsName = list_.FsName(c);
            if (list_.Kind(c) == ItemKind::Directory) {
                if (!Close()) return false;
                auto child = std::make_shared<Directory>();
                if (!child->OpenExistingChild(*dir, fsName))
                    return Fail({Cause::Other, Shown(rel, fsName), child->LastError()});
                if (!Copy(child, c, rel.empty() ? std::string(fsName) : rel + "/" + std::string(fsName))) return false;
                continue;
            }
            const PackList::Item& item = list_.At(c);
            if (item.size == 0) continue;  // nothing to copy: an empty file
            if (item.size > kBatchBytes) {
                if (!Close() || !Drain()) return false;
                if (!CopyBig(*dir, rel, c)) return false;
                continue;
            }
            if (open_ &&
                (open_->dir != dir || open_->volume != item.volume || open_->pos + pendingBytes_ != item.dataPos ||
                 pendingBytes_ + item.size > kBatchBytes || open_->files.size() >= kBatchFiles)) {
                if (!Close()) return false;
            }
            if (!open_) {
                open_ = std::make_unique<Batch>();
                open_->dir = dir;
                open_->rel = rel;
                open_->volume = item.volume;
                open_->pos = item.dataPos;
                pendingBytes_ = 0;
            }
            open_->files.push_back(c);
            pendingBytes_ += item.size;
        }
        return true;
    }

    // Hands the open run to the readers; writes the oldest runs while too many are under way.
    bool Close() {
        if (!open_) return true;
        Batch* b = open_.get();
        {
            const std::lock_guard lock(mutex_);
            inFlight_.push_back(std::move(open_));
            todo_.push_back(b);
        }
        wake_.notify_one();
        while (inFlight_.size() >= maxInFlight_)
            if (!WriteOldest()) return false;
        return true;
    }

    bool Drain() {
        while (!inFlight_.empty())
            if (!WriteOldest()) return false;
        return true;
    }

    bool WriteOldest() {
        std::unique_ptr<Batch> b;
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return inFlight_.front()->done; });
            b = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (b->error.Failed()) return Fail(b->error, true);
        File& dest = *output_.Volume(b->volume);
        if (!dest.WriteAt(b->pos, b->data)) return WriteFailed(b->volume, dest);
        if (onBytes_) onBytes_(static_cast<std::int64_t>(b->data.size()));
        return true;
    }

    bool CopyBig(const Directory& dir, const std::string& rel, std::int32_t c) {
        const PackList::Item& item = list_.At(c);
        const std::string fsName = list_.FsName(c);
        File in;
        std::int64_t size = -1;
        Directory own;
        if (!own.OpenSame(dir)) return Fail({Cause::Other, Shown(rel, fsName), own.LastError()});
        if (!own.OpenFile(fsName, in, &size)) return Fail({Cause::Other, Shown(rel, fsName), own.LastError()});
        if (size != item.size) return Fail({Cause::Changed, Shown(rel, fsName)});
        File& dest = *output_.Volume(item.volume);
        switch (CopyDataTo(in, 0, item.size, dest, item.dataPos, onBytes_)) {
            case CopyResult::Ok:
                return true;
            case CopyResult::Short:
                return Fail({Cause::Changed, Shown(rel, fsName)});
            case CopyResult::ReadError:
                return Fail({Cause::ReadFailed, Shown(rel, fsName)});
            case CopyResult::WriteError:
                return WriteFailed(item.volume, dest);
        }
        return true;
    }

    // A reader: takes runs in turn and reads their files, through its own handle on the run's folder.
    void Read() {
        for (;;) {
            Batch* b = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
                if (stop_) return;
                b = todo_.front();
                todo_.pop_front();
            }
            ReadBatch(*b);
            {
                const std::lock_guard lock(mutex_);
                b->done = true;
            }
            done_.notify_all();
        }
    }

    void ReadBatch(Batch& b) const {
        std::int64_t bytes = 0;
        for (const std::int32_t c : b.files) bytes += list_.At(c).size;
        b.data.resize(static_cast<std::size_t>(bytes));
        Directory dir;
        std::size_t at = 0;
        for (const std::int32_t c : b.files) {
            const std::string fsName = list_.FsName(c);
            if (!dir.IsOpen() && !dir.OpenSame(*b.dir)) {
                b.error = {Cause::Other, Shown(b.rel, fsName), dir.LastError()};
                return;
            }
            const std::int64_t want = list_.At(c).size;
            File in;
            std::int64_t size = -1;
            if (!dir.OpenFile(fsName, in, &size)) {
                b.error = {Cause::Other, Shown(b.rel, fsName), dir.LastError()};
                return;
            }
            if (size != want) {
                b.error = {Cause::Changed, Shown(b.rel, fsName)};
                return;
            }
            const std::int64_t got = in.ReadAt(0, std::span(b.data.data() + at, static_cast<std::size_t>(want)));
            if (got != want) {
                b.error = {got < 0 ? Cause::ReadFailed : Cause::Changed, Shown(b.rel, fsName)};
                return;
            }
            at += static_cast<std::size_t>(want);
        }
    }

    bool WriteFailed(std::int32_t volume, const File& dest) {
        return Fail({Cause::WriteFailed, platform::PathToUtf8(output_.PathOf(volume)), dest.LastError()});
    }

    // The first failure in table order: the runs still under way lie before the caller's failure, unless
    // it is the oldest run's own.
    bool Fail(Failure why, bool fromOldest = false) {
        if (!error_.Failed()) {
            error_ = std::move(why);
            bool earlier = fromOldest;
            open_.reset();
            while (!inFlight_.empty()) {
                std::unique_ptr<Batch> b;
                {
                    std::unique_lock lock(mutex_);
                    done_.wait(lock, [&] { return inFlight_.front()->done; });
                    b = std::move(inFlight_.front());
                    inFlight_.pop_front();
                }
                if (b->error.Failed() && !earlier) {
                    error_ = b->error;
                    earlier = true;
                }
            }
        }
        return false;
    }

    const CreateOptions& options_;
    const PackList& list_;
    ArchiveOutput& output_;
    ProgressSink* progress_;  // may be null
    const std::function<void(std::int64_t)>& onBytes_;
    Failure error_;

    std::unique_ptr<Batch> open_;  // the run being gathered
    std::int64_t pendingBytes_ = 0;
    std::size_t maxInFlight_ = 0;
    std::deque<std::unique_ptr<Batch>> inFlight_;  // handed out, in table order

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Batch*> todo_;
    bool stop_ = false;
    std::vector<std::thread> readers_;
};

}  // namespace

std::pair<std::string, std::string> SplitFileName(std::string_view fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {std::string(fileName), {}};
    const std::string_view ext = fileName.substr(dot + 1);
    std::size_t characters = 0;
    for (char c : ext)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;  // UTF-8 lead bytes
    if (characters < 1 || characters > 4) return {std::string(fileName), {}};
    return {std::string(fileName.substr(0, dot)), std::string(ext)};
}

std::int32_t TypeCodeFromText(std::string_view type) {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < type.size() && i < 4; ++i) code = (code << 8) | static_cast<std::uint8_t>(type[i]);
    return static_cast<std::int32_t>(code);
}

UpkeepResult CreateArchive(const CreateOptions& options, ProgressSink* progress) {
    UpkeepResult result;
    auto fail = [&](std::string error, const Failure& why) { return result.Fail(std::move(error), why); };
    const std::string failed = "Failed to create " + platform::PathToUtf8(options.out);
    const std::shared_ptr<const RecordTransform> transform =
        options.transform ? options.transform : std::make_shared<BuiltinTransform>();
    if (options.volumeSize < 0 || options.volumeSize > kMaxOffset)
        return fail(
            failed,
            {Cause::Other, {}, "The volume size must lie between 1 and " + std::to_string(kMaxOffset) + " bytes"});

    ArchiveHeader header;
    header.byte0 = 13;
    header.byte63 = 10;
    header.byte126 = 26;
    header.version = 1;
    std::vector<FileId> protect;
    if (!options.headerFrom.empty()) {
        ArchiveReader from(transform);
        if (!from.Open(options.headerFrom))
            return fail(text::kFailedToOpenFile, {Cause::Other, options.headerFrom, from.OpenError()});
        header = from.Header();
        if (auto id = from.MainFile().Identity()) protect.push_back(*id);
    }

    // Everything is listed and checked before a byte is written.
    Directory top;
    if (!top.OpenChosen(options.folder, false))
        return fail(failed, {Cause::Other, platform::PathToUtf8(options.folder), top.LastError()});
    // The files an earlier run left at OUT and its volumes (numbered on while they exist), by identity:
    // under any name inside the folder they are left out.
    std::vector<FileId> own;
    for (std::int32_t v = 0;; ++v) {
        const std::optional<FileId> id =
            IdentityOf(options.out.parent_path() / VolumePathOf(platform::PathToUtf8(options.out.filename()), v));
        if (!id) break;
        own.push_back(*id);
    }
    PackList list;
    auto shared = std::make_shared<Directory>();
    if (!shared->OpenSame(top))
        return fail(failed, {Cause::Other, platform::PathToUtf8(options.folder), shared->LastError()});
    {
        Lister lister;
        Scan scan{options, list, result.skipped, lister, own, {}};
        const std::shared_ptr<Lister::Node> root = lister.Top(shared);
        if (!root->error.empty()) {
            (void)scan.Fail("", root->error);
            return fail(failed, scan.error);
        }
        if (!scan.Walk(*root, 0, "", 0)) return fail(failed, scan.error);
    }
    list.DoneAdding();
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(list, &why);
    if (!layout) return fail(failed, {Cause::Other, {}, why});

    // Data behind the directory in the main file, or volume after volume; a file without data lies in the
    // main file, which always exists, at a position other than 0 so that it reads as an empty file.
    std::map<std::int32_t, std::int64_t> volumeEnd{{0, layout->end}};
    std::int32_t volume = options.volumeSize > 0 ? 1 : 0;
    std::int64_t total = 0;
    for (std::int32_t i = 1; i <= list.Count(); ++i) {
        PackList::Item& item = list.At(i);
        if (item.directory()) continue;
        ++result.files;
        const std::int64_t size = item.size;
        total += size;
        std::int32_t v = volume;
        if (size == 0 && v != 0) {
            v = 0;
        } else if (v != 0) {
            const auto used = volumeEnd.find(v);
            if (used != volumeEnd.end() && used->second + size > options.volumeSize) v = ++volume;
        }
        std::int64_t& end = volumeEnd[v];
        if (end + size > kMaxOffset)
            return fail(failed, {Cause::PastLargestOffset, {}, std::to_string(total) + " bytes of data so far"});
        item.volume = v;
        item.dataPos = static_cast<std::int32_t>(end);
        end += size;
    }
    result.items = list.Count();
    result.bytesBefore = total;

    std::vector<std::int32_t> volumes;
    for (const auto& [v, end] : volumeEnd) volumes.push_back(v);
    ArchiveOutput output;
    if (!output.Begin(options.out, volumes, options.force, protect))
        return fail(failed, {Cause::Other, {}, output.Error()});
    File& main = *output.Volume(0);
    const bool written = EmitDirectory(
        list, *layout, header, *transform,
        [&main](std::int64_t at, std::span<const std::uint8_t> bytes) { return main.WriteAt(at, bytes); });
    if (!written) return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(0)), main.LastError()});

    std::int64_t done = 0;
    const std::function<void(std::int64_t)> onBytes = [&](std::int64_t n) {
        done += n;
        if (progress) progress->Progress(done, total);
    };
    {
        Pack pack(options, list, output, progress, onBytes);
        if (!pack.Run(shared)) return fail(failed, pack.Error());
    }
    for (const auto& [v, end] : volumeEnd) result.bytesAfter += end;
    if (CancelRequested(progress)) return fail(failed, {Cause::Cancelled});
    if (!output.Commit()) return fail(failed, {Cause::Other, {}, output.Error()});
    result.ok = true;
    return result;
}

}  // namespace qm
