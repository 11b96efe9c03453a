#include "operations/CompactPlan.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "archive/ArchiveWriter.h"

namespace qm {

namespace {

// One item's data as it lies in the archive.
struct Range {
    std::int32_t volume;
    std::int32_t pos;
    std::int32_t size;
    std::int32_t item;
};

// The order ranges are laid out in: by volume and position, the longer of two at one position first.
bool Before(const Range& a, const Range& b) {
    if (a.volume != b.volume) return a.volume < b.volume;
    return a.pos != b.pos ? a.pos < b.pos : a.size > b.size;
}

// One volume's ranges, given in order, laid out from `base` on as runs: the union of overlapping or
// touching ranges is copied as one piece, so bytes that several items share stay shared.
class RunMaker {
public:
    RunMaker(std::int32_t volume, std::int64_t base) : volume_(volume), base_(base), at_(base) {}

    void Add(const Range& r, std::vector<CopyRun>& runs) {
        // A zero-size item at position 0 of a data volume would read as an entry without data: keep a byte
        // before it.
        if (first_ && volume_ != 0 && r.size == 0 && r.pos != 0) at_ = base_ = 1;
        first_ = false;
        const std::int64_t end = static_cast<std::int64_t>(r.pos) + r.size;
        if (runOld_ < 0 || r.pos > runEnd_) {
            Close(runs);
            runOld_ = r.pos;
            runEnd_ = end;
            runNew_ = at_;
        } else {
            runEnd_ = std::max(runEnd_, end);
        }
        at_ = runNew_ + (runEnd_ - runOld_);
    }
    /// Closes the last run; returns the end of the layout, which past kMaxOffset holds no run.
    std::int64_t Finish(std::vector<CopyRun>& runs) {
        Close(runs);
        return at_;
    }

private:
    void Close(std::vector<CopyRun>& runs) {
        if (runOld_ < 0 || runNew_ + (runEnd_ - runOld_) > kMaxOffset) return;
        runs.push_back({volume_, static_cast<std::int32_t>(runOld_), static_cast<std::int32_t>(runEnd_ - runOld_),
                        static_cast<std::int32_t>(runNew_)});
    }
    std::int32_t volume_;
    std::int64_t base_;
    std::int64_t at_;
    bool first_ = true;
    std::int64_t runOld_ = -1;
    std::int64_t runEnd_ = -1;
    std::int64_t runNew_ = 0;
};

}  // namespace

std::int64_t PlanRuns(const ItemTable& table, std::vector<CopyRun>& runs, std::map<std::int32_t, VolumePlan>& plans) {
    std::int64_t files = 0;
    // The data still referenced, by volume and position; entries without data keep position 0. An
    // archive's data mostly lies in table order: then the runs are made from the table as it comes.
    // Otherwise each volume's ranges are sorted as position and item in 8 bytes, or, past a few volumes,
    // all of them in one sort of whole ranges.
    auto rangeOf = [&table](std::int32_t i) {
        const FileRecord r = table.RecordAt(i);
        return Range{r.volume, r.dataPos, r.dataSize, i};
    };
    auto holdsData = [&table](std::int32_t i) {
        if (table.IsDirectory(i)) return false;
        const FileRecord r = table.RecordAt(i);
        return r.dataPos != 0 || r.dataSize != 0;
    };

    std::optional<RunMaker> maker;
    std::int32_t volumeOfMaker = 0;
    const auto finish = [&] {
        if (!maker) return;
        const std::size_t first = plans.empty() ? 0 : plans.rbegin()->second.first + plans.rbegin()->second.count;
        const std::int64_t end = maker->Finish(runs);
        plans.emplace(volumeOfMaker, VolumePlan{first, runs.size() - first, end});
        maker.reset();
    };
    const auto add = [&](const Range& r) {
        if (!maker || r.volume != volumeOfMaker) {
            finish();
            volumeOfMaker = r.volume;
            maker.emplace(r.volume, 0);
        }
        maker->Add(r, runs);
    };

    constexpr std::size_t kVolumesSortedApart = 16;
    bool inOrder = true;
    std::optional<Range> last;
    std::int32_t volumeStart = 0;                                   // the first position of last's volume
    std::vector<std::pair<std::int32_t, std::size_t>> volumesHeld;  // volume and its ranges, ascending
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        if (table.IsDirectory(i)) continue;
        ++files;
        const Range r = rangeOf(i);
        if (r.pos == 0 && r.size == 0) continue;
        if (!last || r.volume != last->volume) volumeStart = r.pos;
        // Ranges that share a position make the same runs in any order, but for the first position of a
        // data volume, where the layout looks at the longest one.
        if (inOrder && last && Before(r, *last) &&
            (r.volume != last->volume || r.pos != last->pos || (r.volume != 0 && r.pos == volumeStart))) {
            inOrder = false;
            runs.clear();
            plans.clear();
            maker.reset();
        }
        if (inOrder) add(r);
        last = r;
        const auto at = std::lower_bound(volumesHeld.begin(), volumesHeld.end(), std::pair{r.volume, std::size_t{0}});
        if (at != volumesHeld.end() && at->first == r.volume)
            ++at->second;
        else if (volumesHeld.size() <= kVolumesSortedApart)
            volumesHeld.insert(at, {r.volume, 1});
    }
    if (inOrder) {
        // made as the table came
    } else if (volumesHeld.size() <= kVolumesSortedApart) {
        std::vector<std::uint64_t> keys;  // position (biased to sort as unsigned), item
        for (const auto& [volume, count] : volumesHeld) {
            keys.clear();
            keys.reserve(count);
            for (std::int32_t i = 1; i <= table.Count(); ++i) {
                if (!holdsData(i)) continue;
                const Range r = rangeOf(i);
                if (r.volume == volume)
                    keys.push_back((std::uint64_t{static_cast<std::uint32_t>(r.pos) ^ 0x80000000u} << 32) |
                                   static_cast<std::uint32_t>(r.item));
            }
            // By position, then the ranges that share one (empty files mostly) by size, longer first.
            std::sort(keys.begin(), keys.end());
            for (std::size_t k = 0; k < keys.size();) {
                std::size_t e = k + 1;
                while (e < keys.size() && (keys[e] >> 32) == (keys[k] >> 32)) ++e;
                if (e - k > 1)
                    std::stable_sort(keys.begin() + static_cast<std::ptrdiff_t>(k),
                                     keys.begin() + static_cast<std::ptrdiff_t>(e),
                                     [&](std::uint64_t x, std::uint64_t y) {
                                         return rangeOf(static_cast<std::int32_t>(x)).size >
                                                rangeOf(static_cast<std::int32_t>(y)).size;
                                     });
                k = e;
            }
            for (const std::uint64_t k : keys) add(rangeOf(static_cast<std::int32_t>(k)));
        }
    } else {
        std::vector<Range> sorted;
        for (std::int32_t i = 1; i <= table.Count(); ++i)
            if (holdsData(i)) sorted.push_back(rangeOf(i));
        std::sort(sorted.begin(), sorted.end(), Before);
        for (const Range& r : sorted) add(r);
    }
    finish();
    return files;
}

bool PlaceBehindDirectory(std::int64_t directoryEnd, std::vector<CopyRun>& runs,
                          std::map<std::int32_t, VolumePlan>& plans) {
    for (auto& [volume, plan] : plans) {
        const std::int64_t shift = volume == 0 ? directoryEnd : 0;
        if (plan.end + shift > kMaxOffset) return false;
        plan.end += shift;
        for (std::size_t k = plan.first; k < plan.first + plan.count; ++k)
            runs[k].newPos = static_cast<std::int32_t>(runs[k].newPos + shift);
    }
    return true;
}

std::int32_t NewPosition(const std::vector<CopyRun>& runs, std::int32_t volume, std::int32_t pos) {
    const auto after =
        std::upper_bound(runs.begin(), runs.end(), std::pair{volume, pos},
                         [](const std::pair<std::int32_t, std::int32_t>& key, const CopyRun& run) {
                             return key.first != run.volume ? key.first < run.volume : key.second < run.oldPos;
                         });
    const CopyRun& run = *(after - 1);
    return run.newPos + (pos - run.oldPos);
}

}  // namespace qm
