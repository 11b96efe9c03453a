// create's folder lister: the folders below FOLDER listed ahead of the scan on a few threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/File.h"

namespace qm {

// Lists folders ahead of the scan on a few threads, in the scan's own order (depth first, each folder's
// entries in name order): the folders it reaches next are listed first, and at most kHeld listings wait
// for it. A folder's handle is opened below its parent without following a link. The files of a large
// folder are described and sorted in parts, on every thread that is free.
class FolderLister {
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

    FolderLister();
    ~FolderLister();
    FolderLister(const FolderLister&) = delete;
    FolderLister& operator=(const FolderLister&) = delete;

    /// Lists the folder `dir` holds open on the calling thread; its subfolders are listed ahead from then on.
    std::shared_ptr<Node> Top(std::shared_ptr<Directory> dir);
    /// The listing of folder `k` of `parent` (in name order), listed on the calling thread when no other
    /// has begun it.
    std::shared_ptr<Node> Child(Node& parent, std::size_t k);
    /// The scan is done with folder `k` of `parent` and everything below it.
    void Release(Node& parent, std::size_t k);

private:
    struct Split;

    // Opens and lists `node`'s folder, its entries described and in name order.
    void Fill(Node& node);
    // Marks `node` listed; its subfolders become listable.
    void Finish(const std::shared_ptr<Node>& node, bool ahead);
    // Work for a thread: parts of a large folder, or a folder to list while few are held (under the lock).
    bool Runnable() const;
    // The next folder of `parent` to be listed, counted as held (under the lock).
    std::shared_ptr<Node> HandOut(Node& parent);
    // The folder the scan reaches first among those not handed out: the smallest key.
    std::vector<std::shared_ptr<Node>>::iterator Soonest();
    void Serve();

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

}  // namespace qm
