// Adding a folder tree: its folders listed and described ahead on a few threads, staged depth first.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "operations/Edit.h"
#include "operations/EditModel.h"
#include "platform/Platform.h"

namespace qm {

using edit::Refused;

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

}  // namespace qm
