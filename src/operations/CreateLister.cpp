/*
 * Lists a folder tree with a small pool of threads while one scanning thread consumes the
 * listings. Top lists the root, and Finish queues each listed node that has subfolders. From that
 * queue Serve's threads, or Child itself, claim subfolders through HandOut, then fill them outside
 * the lock and publish them with Finish. The queue, the counters and each node's done flag are
 * guarded by mutex_. The scan asks for a parent's folders in index order, takes each with Child
 * and gives it back with Release.
 */
#include "operations/CreateLister.h"

#include <algorithm>
#include <atomic>

namespace qm {

namespace {

using Entries = std::vector<Directory::Listed>::iterator;

// Stops at the first entry that fails and returns its message; an empty result means all were
// described.
std::string DescribeAll(const Directory& dir, Entries first, Entries last) {
    for (; first != last; ++first)
        if (std::string why = dir.Describe(*first); !why.empty()) return why;
    return {};
}

bool ByName(const Directory::Listed& a, const Directory::Listed& b) { return a.name < b.name; }
void SortByName(Entries first, Entries last) { std::sort(first, last, ByName); }

}  // namespace

// A large folder's entries, described and sorted in parts by whichever threads take them.
struct FolderLister::Split {
    const Directory* dir = nullptr;
    std::vector<Directory::Listed>* entries = nullptr;
    // Entries per part; the last part may be shorter.
    std::size_t part = 0;
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    // Guards done and error; the entries need no lock, as no two threads hold the same part.
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
    std::string error;  // the first description that failed

    void Work() {
        // fetch_add gives each part to one thread. A thread that comes late gets a number at or
        // past parts and leaves without touching dir or entries, which may be gone by then.
        for (std::size_t p; (p = next.fetch_add(1)) < parts;) {
            const auto first = entries->begin() + static_cast<std::ptrdiff_t>(p * part);
            const auto last = entries->begin() + static_cast<std::ptrdiff_t>(std::min(entries->size(), (p + 1) * part));
            const std::string why = DescribeAll(*dir, first, last);
            SortByName(first, last);
            const std::lock_guard lock(mutex);
            if (error.empty()) error = why;
            if (++done == parts) finished.notify_all();
        }
    }
};

FolderLister::FolderLister() {
    // hardware_concurrency may return 0, which still gives one thread; 12 cores give 8.
    const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    for (std::size_t k = 0; k < threads; ++k) threads_.emplace_back([this] { Serve(); });
}
FolderLister::~FolderLister() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::shared_ptr<FolderLister::Node> FolderLister::Top(std::shared_ptr<Directory> dir) {
    auto node = std::make_shared<Node>();
    node->dir = std::move(dir);
    Fill(*node);
    Finish(node, false);
    return node;
}

std::shared_ptr<FolderLister::Node> FolderLister::Child(Node& parent, std::size_t k) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<Node> child = parent.children[k];
    if (!child) {
        // Nobody has begun this folder. HandOut takes the parent's next one, which is k only
        // because folders are asked for in order. Claiming it under the lock keeps the pool from
        // listing it too.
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
    // Taking a listing may bring the counts back under their limits, say from 64 held to 63, so a
    // sleeping thread can go on.
    const bool more = Runnable();
    lock.unlock();
    if (more) wake_.notify_one();
    return child;
}

void FolderLister::Release(Node& parent, std::size_t k) {
    // Declared before the lock so that it is destroyed after the unlock: freeing a whole subtree
    // doesn't hold up the other threads.
    std::shared_ptr<Node> child;
    const std::lock_guard lock(mutex_);
    child = std::move(parent.children[k]);
}

// Runs without mutex_: until Finish sets done, only the filling thread uses the node's listing.
void FolderLister::Fill(Node& node) {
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
    // 4095 entries are handled here; 4096 make two parts.
    if (entries.size() < 2 * kPart || threads_.empty()) {
        node.error = DescribeAll(*node.dir, entries.begin(), entries.end());
        SortByName(entries.begin(), entries.end());
    } else {
        auto split = std::make_shared<Split>();
        split->dir = node.dir.get();
        split->entries = &entries;
        // About four parts per thread, but none below kPart: with 8 threads, 100,000 entries give
        // parts of 2778, 36 in all.
        split->part = std::max(kPart, entries.size() / (4 * (threads_.size() + 1)) + 1);
        split->parts = (entries.size() + split->part - 1) / split->part;
        {
            const std::lock_guard lock(mutex_);
            // One fewer than the parts, since this thread works too.
            for (std::size_t k = 0; k < threads_.size() && k + 1 < split->parts; ++k) splits_.push_back(split);
        }
        wake_.notify_all();
        split->Work();
        {
            // Other threads may still be in parts they claimed, and they use this node's entries
            // through raw pointers.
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
                    entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), lo + 2 * width)), ByName);
    }
    if (!node.error.empty()) return;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].kind == Directory::Listed::Kind::Folder) node.folders.push_back(k);
    // Sized once, before the node is published, so HandOut and Child can index it under the lock.
    node.children.resize(node.folders.size());
}

void FolderLister::Finish(const std::shared_ptr<Node>& node, bool ahead) {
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

bool FolderLister::Runnable() const {
    // Parts of a split ignore the limits, because a Fill is waiting for them. The entry limit is
    // checked before a listing starts, so one large folder can exceed it.
    return !splits_.empty() || (held_ < kHeld && heldEntries_ < kHeldEntries && !pending_.empty());
}

std::shared_ptr<FolderLister::Node> FolderLister::HandOut(Node& parent) {
    const std::size_t k = parent.handedOut++;
    auto child = std::make_shared<Node>();
    child->key = parent.key;
    // One index per level: folder 2 inside the top's folder 0 gets {0, 2}.
    child->key.push_back(static_cast<std::uint32_t>(k));
    child->parent = parent.dir;
    child->name = parent.entries[parent.folders[k]].name;
    parent.children[k] = child;
    ++held_;
    // The erase comes last because it may drop the last reference to parent.
    if (parent.handedOut == parent.folders.size())
        pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                    [&](const std::shared_ptr<Node>& n) { return n.get() == &parent; }));
    return child;
}

std::vector<std::shared_ptr<FolderLister::Node>>::iterator FolderLister::Soonest() {
    const auto before = [](const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) {
        return std::lexicographical_compare(a->key.begin(), a->key.end(), b->key.begin(), b->key.end());
    };
    return std::min_element(pending_.begin(), pending_.end(), before);
}

void FolderLister::Serve() {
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
                // With no split queued, Runnable was true only because pending_ isn't empty, so
                // Soonest has an element to return.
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

}  // namespace qm
