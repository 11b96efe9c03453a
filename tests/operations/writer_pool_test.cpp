// The extraction's writers on their own, with a scripted client instead of files: the order in which files
// are written, where they are written, and which failure is reported when several writers fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operations/WriterPool.h"
#include "support/TempFolder.h"

namespace qm::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the client does with one file: wait first, then succeed or fail with a cause. A worker finds no
// descriptor for it the first `noHandle` times.
struct Script {
    std::chrono::milliseconds wait{0};
    std::string fail;  // "" succeeds
    int noHandle = 0;
};

class ScriptedClient final : public WriterPool::Client {
public:
    struct Written {
        std::int32_t item;
        bool caller;
    };

    std::map<std::int32_t, Script> script;

    WriterPool::Outcome Write(const PlannedFile& file, Directory&, ReadAhead&, Failure& why, bool caller) override {
        const Script s = script.count(file.item) ? script.at(file.item) : Script{};
        {
            std::unique_lock lock(mutex_);
            maxBusy_ = std::max(maxBusy_, ++busy_);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !gated_; });
        }
        std::this_thread::sleep_for(s.wait);
        std::lock_guard lock(mutex_);
        if (!caller && noHandles_[file.item] < s.noHandle) {
            ++noHandles_[file.item];
            --busy_;
            return WriterPool::Outcome::NoHandle;
        }
        --busy_;
        if (!s.fail.empty()) {
            why = {Cause::Other, {}, s.fail};
            failures_.push_back(file.item);
            changed_.notify_all();
            return WriterPool::Outcome::Failed;
        }
        written_.push_back({file.item, caller});
        return WriterPool::Outcome::Written;
    }
    void Placed() override { ++placed; }
    void Report() override { ++reports; }

    std::vector<std::int32_t> Items() {
        std::lock_guard lock(mutex_);
        std::vector<std::int32_t> items;
        for (const Written& w : written_) items.push_back(w.item);
        return items;
    }
    std::vector<Written> Log() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    int MaxBusy() {
        std::lock_guard lock(mutex_);
        return maxBusy_;
    }
    /// Waits until the writers have seen `item` fail.
    void AwaitFailure(std::int32_t item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return std::find(failures_.begin(), failures_.end(), item) != failures_.end(); });
    }

    /// Holds every write at its start until Open().
    void Close() {
        std::lock_guard lock(mutex_);
        gated_ = true;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        gated_ = false;
        changed_.notify_all();
    }
    /// Waits until `n` writes are under way at once.
    void AwaitBusy(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return busy_ >= n; });
    }
    /// As AwaitBusy, giving up after `deadline`: false when fewer were ever under way at once.
    bool AwaitBusy(int n, std::chrono::seconds deadline) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [&] { return busy_ >= n; });
    }

    int placed = 0;  // on the calling thread only
    std::atomic<int> reports{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Written> written_;
    std::vector<std::int32_t> failures_;
    std::map<std::int32_t, int> noHandles_;  // NoHandle answers given per item
    int busy_ = 0;
    int maxBusy_ = 0;
    bool gated_ = false;
};

class WriterPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = MakeTempFolder("qm_pool_");
        ASSERT_FALSE(root_.empty());
        for (const char* name : {"a", "b", "c"}) {
            ASSERT_TRUE(folders_[name].OpenChosen(root_ / name, true)) << folders_[name].LastError();
        }
    }
    void TearDown() override {
        folders_.clear();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Directory& Folder(const char* name) { return folders_.at(name); }
    /// Hands `file` to the pool as one of folder `name`'s.
    bool Add(WriterPool& pool, const char* name, PlannedFile&& file) {
        return pool.Add(Folder(name), static_cast<std::int32_t>(name[0]), std::move(file));
    }
    static PlannedFile File(std::int32_t item, std::int64_t bytes = 1) {
        return PlannedFile{item, "f" + std::to_string(item), nullptr, bytes};
    }

    fs::path root_;
    std::map<std::string, Directory> folders_;
    ScriptedClient client_;
};

std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// One writer: each file is written inside the call that hands it over, on the calling thread, in order;
// the first failure ends the extraction and is the one reported.
TEST_F(WriterPoolTest, OneWriterWritesEachFileAtOnceInOrder) {
    client_.script[5] = {0ms, "no room"};
    WriterPool pool(client_, 1);
    EXPECT_FALSE(pool.Parallel());
    const char* folders[] = {"a", "a", "b", "a"};
    for (std::int32_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(Add(pool, folders[i - 1], File(i)));
        EXPECT_EQ(client_.Items(), Range(1, i));
        EXPECT_EQ(client_.placed, i);
    }
    EXPECT_FALSE(Add(pool, "b", File(5)));
    EXPECT_EQ(client_.placed, 4) << "a file that failed was not placed";
    const std::optional<WriterPool::FailedItem> failure = pool.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->item, 5);
    EXPECT_FALSE(failure->directory);
    EXPECT_EQ(failure->why.Text(), "no room");
    for (const ScriptedClient::Written& w : client_.Log()) EXPECT_TRUE(w.caller) << w.item;
}

// A later file that fails first in time does not hide an earlier one that fails after it, nor does one
// that fails last.
TEST_F(WriterPoolTest, TheFirstFailureInPlanOrderIsReportedWhateverTheTiming) {
    for (int workers : {2, 4, 8}) {
        SCOPED_TRACE(workers);
        ScriptedClient client;
        client.script[1] = {40ms, "first"};
        client.script[2] = {0ms, "second"};
        client.script[3] = {80ms, "third"};
        WriterPool pool(client, workers);
        ASSERT_TRUE(pool.Parallel());
        const char* folders[] = {"a", "b", "c"};
        for (std::int32_t i = 1; i <= 3; ++i) {
            (void)Add(pool, folders[i - 1], File(i));
            (void)pool.Break();
        }
        const std::optional<WriterPool::FailedItem> failure = pool.Finish();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->item, 1);
        EXPECT_EQ(failure->why.Text(), "first");
        EXPECT_GE(client.reports.load(), 1) << "the calling thread reports once the writers are done";
    }
}

// A run queued behind a failing one is not started once the failure is known.
TEST_F(WriterPoolTest, RunsBehindAKnownFailureAreNotStarted) {
    client_.script[1] = {150ms, ""};
    client_.script[2] = {20ms, "fails"};
    WriterPool pool(client_, 2);  // one writer busy with a, the other meets b's failure, then c
    const char* folders[] = {"a", "b", "c"};
    for (std::int32_t i = 1; i <= 3; ++i) {
        (void)Add(pool, folders[i - 1], File(i));
        (void)pool.Break();
    }
    const std::optional<WriterPool::FailedItem> failure = pool.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->item, 2);
    EXPECT_EQ(client_.Items(), (std::vector<std::int32_t>{1}));
}

// Runs handed over before the failing one are written whole, even those taken after the failure was
// known; once it is known, nothing more is taken.
TEST_F(WriterPoolTest, EverythingBeforeAFailureIsWrittenAndNothingAfterIt) {
    for (std::int32_t i = 1; i <= 300; ++i) client_.script[i] = {i % 50 == 0 ? 20ms : 0ms, ""};
    client_.script[301] = {0ms, "fails"};
    WriterPool pool(client_, 4);
    // More files than one run holds: folder a goes out as two runs.
    for (std::int32_t i = 1; i <= 300; ++i) ASSERT_TRUE(Add(pool, "a", File(i)));
    (void)Add(pool, "b", File(301));
    (void)pool.Break();
    client_.AwaitFailure(301);
    EXPECT_FALSE(pool.Drain());  // the writer that saw it has told the pool
    EXPECT_FALSE(Add(pool, "c", File(302)));
    const std::optional<WriterPool::FailedItem> failure = pool.Finish();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->item, 301);
    std::vector<std::int32_t> items = client_.Items();
    // Each run (files 1..256, then 257..300) is written by one writer in the plan's order.
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
    for (std::int32_t i : items) (i <= 256 ? first : second).push_back(i);
    EXPECT_EQ(first, Range(1, 256));
    EXPECT_EQ(second, Range(257, 300));
    for (const ScriptedClient::Written& w : client_.Log()) EXPECT_FALSE(w.caller) << w.item;
}

// A file whose output name came before in its folder is written on the calling thread, after every file
// handed over before it.
TEST_F(WriterPoolTest, WriteNowComesAfterEverythingQueued) {
    for (std::int32_t i = 1; i <= 20; ++i) client_.script[i] = {2ms, ""};
    WriterPool pool(client_, 4);
    for (std::int32_t i = 1; i <= 20; ++i) ASSERT_TRUE(Add(pool, i % 2 ? "a" : "b", File(i)));
    ASSERT_TRUE(pool.WriteNow(Folder("a"), File(21)));
    const std::vector<ScriptedClient::Written> log = client_.Log();
    ASSERT_EQ(log.size(), 21u);
    EXPECT_EQ(log.back().item, 21);
    EXPECT_TRUE(log.back().caller);
    EXPECT_FALSE(pool.Finish());
    EXPECT_EQ(client_.placed, 21);
}

// However many workers, at most three write into one folder at once; all of its files land.
TEST_F(WriterPoolTest, AtMostThreeWritersShareAFolder) {
    constexpr std::int64_t kBig = 16 << 20;  // every file a run of its own
    for (std::int32_t i = 1; i <= 40; ++i) client_.script[i] = {5ms, ""};
    WriterPool pool(client_, 8);
    for (std::int32_t i = 1; i <= 40; ++i) ASSERT_TRUE(Add(pool, "a", File(i, kBig)));
    EXPECT_FALSE(pool.Finish());
    EXPECT_LE(client_.MaxBusy(), 3);
    std::vector<std::int32_t> items = client_.Items();
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, Range(1, 40));
}

// The plan hands sibling folders over through one handle object, reopened for each (a loop's local):
// each is a folder of its own, so every writer gets one, while three at most share the one folder that
// has many runs. Writes are held at their start, so the count of writers busy at once is exact.
TEST_F(WriterPoolTest, SiblingFoldersThroughOneHandleEachHaveTheirOwnWriters) {
    constexpr std::int64_t kBig = 8 << 20;  // every file a run of its own, and all of them fit the queue
    WriterPool::Counts().Reset();
    client_.Close();
    {
        WriterPool pool(client_, 8);
        Directory sibling;
        for (std::int32_t k = 1; k <= 12; ++k) {
            ASSERT_TRUE(sibling.OpenChild(Folder("a"), "s" + std::to_string(k))) << sibling.LastError();
            ASSERT_TRUE(pool.Add(sibling, 100 + k, File(k)));
            ASSERT_TRUE(pool.Break());
        }
        for (std::int32_t i = 13; i <= 16; ++i) ASSERT_TRUE(Add(pool, "b", File(i, kBig)));
        const bool all = client_.AwaitBusy(8, std::chrono::seconds(60));
        client_.Open();
        EXPECT_TRUE(all) << "at most " << WriterPool::Counts().mostBusy << " writers at once";
        EXPECT_FALSE(pool.Finish());
    }
    std::vector<std::int32_t> items = client_.Items();
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, Range(1, 16));
    EXPECT_EQ(WriterPool::Counts().mostBusy, 8u);
    EXPECT_LE(WriterPool::Counts().mostInFolder, 3u);
    EXPECT_EQ(WriterPool::Counts().folders, 13u);
}

// The plan fails at an item (a folder that cannot be made, an unusable name): what was planned before it
// is still written, and it is reported unless an earlier file failed.
TEST_F(WriterPoolTest, APlanFailureStandsBehindWhatWasPlannedBeforeIt) {
    struct Case {
        const char* label;
        int workers;
        std::int32_t failingFile;  // 0: none
        std::int32_t reported;
        bool directory;
    } cases[] = {
        {"one writer", 1, 0, 6, true},
        {"several writers", 4, 0, 6, true},
        {"an earlier file failed", 4, 3, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedClient client;
        for (std::int32_t i = 1; i <= 5; ++i) client.script[i] = {3ms, i == c.failingFile ? "write failed" : ""};
        WriterPool pool(client, c.workers);
        for (std::int32_t i = 1; i <= 5; ++i)
            if (!Add(pool, "a", File(i))) break;
        pool.PlanFailed(6, true, {Cause::Other, {}, "cannot make it"});
        const std::optional<WriterPool::FailedItem> failure = pool.Finish();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->item, c.reported);
        EXPECT_EQ(failure->directory, c.directory);
        std::vector<std::int32_t> items = client.Items();
        std::sort(items.begin(), items.end());
        if (c.failingFile == 0) {
            EXPECT_EQ(items, Range(1, 5));
        }
    }
}

// The plan waits for the writers once 1,024 files are queued: a stop, seen by the plan, ends the work
// soon after it comes.
TEST_F(WriterPoolTest, ThePlanStaysCloseToTheWriters) {
    ScriptedClient client;
    client.Close();
    std::atomic<int> added{0};
    {
        WriterPool pool(client, 4);
        std::thread plan([&] {
            for (std::int32_t i = 1; i <= 20000; ++i) {
                if (!Add(pool, i % 200 < 100 ? "a" : "b", File(i))) break;
                ++added;
                if (i % 100 == 0) (void)pool.Break();
            }
            (void)pool.Finish();
        });
        while (client.reports.load() == 0) std::this_thread::sleep_for(1ms);  // the plan waits for room
        const int held = added.load();
        EXPECT_LE(held, 1024 + 100 + 4 * 100);  // the queue with its last run, and the runs taken
        client.Open();
        plan.join();
    }
    EXPECT_EQ(client.Items().size(), 20000u);
}

// A worker that finds no descriptor for a file hands it back: with fewer writers, and at last on the
// calling thread alone, every file is written once and only a real failure is reported, the first in plan
// order as ever.
TEST_F(WriterPoolTest, NoDescriptorMeansFewerWritersNotAFailure) {
    struct Case {
        const char* label;
        bool always;  // every file, every time a worker tries it
        std::int32_t failing;
    } cases[] = {
        {"now and then", false, 0},
        {"now and then, then a real failure", false, 150},
        {"always: the calling thread writes", true, 0},
        {"always, then a real failure", true, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedClient client;
        for (std::int32_t i = 1; i <= 200; ++i)
            client.script[i] = {0ms, i == c.failing ? "fails" : "", c.always ? 1000 : (i % 7 == 0 ? 2 : 0)};
        WriterPool pool(client, 8);
        const char* folders[] = {"a", "b", "c"};
        for (std::int32_t i = 1; i <= 200; ++i) {
            if (!Add(pool, folders[i % 3], File(i))) break;
            if (i % 10 == 0) (void)pool.Break();
        }
        const std::optional<WriterPool::FailedItem> failure = pool.Finish();
        EXPECT_EQ(failure ? failure->item : 0, c.failing);
        std::vector<std::int32_t> items = client.Items();
        if (c.always) {
            EXPECT_EQ(items, Range(1, c.failing ? c.failing - 1 : 200)) << "in plan order, nothing after a failure";
            for (const ScriptedClient::Written& w : client.Log()) EXPECT_TRUE(w.caller) << w.item;
        }
        std::sort(items.begin(), items.end());
        EXPECT_EQ(std::adjacent_find(items.begin(), items.end()), items.end()) << "a file written twice";
        if (!c.failing) {
            EXPECT_EQ(items, Range(1, 200));
        }
        const std::vector<std::int32_t> before = Range(1, c.failing ? c.failing - 1 : 200);
        EXPECT_TRUE(std::includes(items.begin(), items.end(), before.begin(), before.end()));
    }
}

// The plan, short of a descriptor for a folder, has the pool let go of its handles: everything queued is
// written first, and a second call with nothing held says there was nothing to let go.
TEST_F(WriterPoolTest, ReleasingHandlesWritesWhatIsQueued) {
    for (std::int32_t i = 1; i <= 50; ++i) client_.script[i] = {1ms, ""};
    WriterPool pool(client_, 4);
    for (std::int32_t i = 1; i <= 50; ++i) ASSERT_TRUE(Add(pool, i % 2 ? "a" : "b", File(i)));
    EXPECT_TRUE(pool.ReleaseHandles());
    EXPECT_EQ(client_.Items().size(), 50u);
    EXPECT_FALSE(pool.ReleaseHandles());
    ASSERT_TRUE(Add(pool, "c", File(51)));
    EXPECT_FALSE(pool.Finish());
    EXPECT_EQ(client_.Items().size(), 51u);
}

}  // namespace
}  // namespace qm::testing
