// compact: the same items in a new archive, with only the data still referenced.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "archive/ArchiveWriter.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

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

// A stretch of a volume copied as one piece to its new position.
struct Run {
    std::int32_t volume;
    std::int32_t oldPos;
    std::int32_t length;
    std::int32_t newPos;
};

// One volume's ranges, given in order, laid out from `base` on as runs: the union of overlapping or
// touching ranges is copied as one piece, so bytes that several items share stay shared.
class RunMaker {
public:
    RunMaker(std::int32_t volume, std::int64_t base) : volume_(volume), base_(base), at_(base) {}

    void Add(const Range& r, std::vector<Run>& runs) {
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
    std::int64_t Finish(std::vector<Run>& runs) {
        Close(runs);
        return at_;
    }

private:
    void Close(std::vector<Run>& runs) {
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

// The archive's own items, each file's data at its run's new position.
class TableSource final : public WriterSource {
public:
    TableSource(const ItemTable& table, const std::vector<Run>& runs) : table_(table), runs_(runs) {}
    std::int32_t Count() const override { return table_.Count(); }
    ItemKind Kind(std::int32_t i) const override {
        return table_.IsDirectory(i) ? ItemKind::Directory : ItemKind::File;
    }
    std::string_view Name(std::int32_t i) const override { return table_.NameAt(i); }
    FileRecord FileFields(std::int32_t i) const override {
        FileRecord r = table_.RecordAt(i);
        if (r.dataPos != 0 || r.dataSize != 0) r.dataPos = NewPos(r.volume, r.dataPos);
        return r;
    }
    std::int32_t Aux3(std::int32_t i) const override { return table_.RecordAt(i).volume; }  // a directory's aux3
    std::int32_t FirstChild(std::int32_t d) const override { return table_.FirstChild(d); }
    std::int32_t NextSibling(std::int32_t i) const override { return table_.NextSibling(i); }
    // Every item lies encoded in the archive's main file where the walk read it.
    Stored StoredEntry(std::int32_t i) const override {
        const ItemView v = table_.At(i);
        return {static_cast<std::int64_t>(v.recordPos) - static_cast<std::int64_t>(kKindWordSize), v.fileRecord()};
    }

private:
    // The run holding the data is the last one of its volume that starts at or before it.
    std::int32_t NewPos(std::int32_t volume, std::int32_t pos) const {
        const auto after =
            std::upper_bound(runs_.begin(), runs_.end(), std::pair{volume, pos},
                             [](const std::pair<std::int32_t, std::int32_t>& key, const Run& run) {
                                 return key.first != run.volume ? key.first < run.volume : key.second < run.oldPos;
                             });
        const Run& run = *(after - 1);
        return run.newPos + (pos - run.oldPos);
    }
    const ItemTable& table_;
    const std::vector<Run>& runs_;
};

// The new directory, encoded on threads of their own (a share of the blocks each) while the calling
// thread writes what they hand it. An encoder waits until its piece is written, so memory stays at one
// piece (about 1 MiB) an encoder. They read the archive's main file and call the transform meanwhile:
// a transform library, which may not expect calls from two threads at once, gets one encoder.
class DirectoryPieces {
public:
    DirectoryPieces(const WriterSource& source, const DirectoryLayout& layout, const ArchiveReader& reader) {
        const std::vector<std::int32_t> starts = ShareStarts(layout, reader);
        shares_ = starts.size();
        try {
            Start(source, layout, reader, starts);
        } catch (...) {  // no thread to be had: those started stop before the error goes on
            Abandon();
            for (std::thread& t : encoders_) t.join();
            throw;
        }
    }
    DirectoryPieces(const DirectoryPieces&) = delete;
    DirectoryPieces& operator=(const DirectoryPieces&) = delete;
    ~DirectoryPieces() {
        Abandon();
        for (std::thread& t : encoders_) t.join();
    }

    /// Hands every piece to `write(offset, bytes)`; false as soon as it returns false.
    template <class Write>
    bool WriteAll(Write&& write) {
        for (;;) {
            Piece* piece = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty() || finished_ == shares_ || error_; });
                if (error_) std::rethrow_exception(error_);  // what an encoder threw, on this thread
                if (queue_.empty()) return true;
                piece = queue_.front();
                queue_.pop_front();
            }
            const bool ok = write(piece->at, piece->bytes);
            const std::lock_guard lock(mutex_);
            piece->ok = ok;
            piece->written = true;
            abandoned_ |= !ok;
            changed_.notify_all();
            if (!ok) return false;
        }
    }
    void Abandon() {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }

private:
    void Start(const WriterSource& source, const DirectoryLayout& layout, const ArchiveReader& reader,
               const std::vector<std::int32_t>& starts) {
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::int32_t first = starts[k];
            const std::int32_t end = k + 1 < starts.size() ? starts[k + 1] : source.Count() + 1;
            encoders_.emplace_back([this, &source, &layout, &reader, first, end] {
                std::exception_ptr error;
                try {
                    (void)EmitDirectoryBlocks(
                        source, layout, reader.Header(), reader.Transform(),
                        [this](std::int64_t at, std::span<const std::uint8_t> bytes) { return Hand(at, bytes); },
                        &reader.MainFile(), first, end);  // it stops early only when abandoned
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard lock(mutex_);
                if (error && !error_) error_ = error;
                abandoned_ |= error != nullptr;
                ++finished_;
                changed_.notify_all();
            });
        }
    }

    struct Piece {
        std::int64_t at;
        std::span<const std::uint8_t> bytes;
        bool written = false;
        bool ok = false;
    };

    // Where each share starts: the blocks split by their bytes into about equal shares, one for each core
    // beside the writer's (at most 3), none smaller than 2 MiB.
    static std::vector<std::int32_t> ShareStarts(const DirectoryLayout& layout, const ArchiveReader& reader) {
        constexpr std::int64_t kSmallestShare = std::int64_t{2} << 20;
        const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
        std::int64_t shares = std::clamp<std::int64_t>(cores - 1, 1, 3);
        shares = std::clamp<std::int64_t>(layout.end / kSmallestShare, 1, shares);
        if (dynamic_cast<const BuiltinTransform*>(&reader.Transform()) == nullptr) shares = 1;
        std::vector<std::int32_t> starts{0};
        const std::vector<std::int32_t>& dirs = layout.blockPos.Items();
        const std::vector<std::int32_t>& pos = layout.blockPos.Values();
        for (std::size_t k = 0; k < dirs.size() && static_cast<std::int64_t>(starts.size()) < shares; ++k)
            if (pos[k] >= layout.end * static_cast<std::int64_t>(starts.size()) / shares) starts.push_back(dirs[k]);
        return starts;
    }

    bool Hand(std::int64_t at, std::span<const std::uint8_t> bytes) {
        Piece piece{at, bytes};
        std::unique_lock lock(mutex_);
        if (abandoned_) return false;
        queue_.push_back(&piece);
        changed_.notify_all();
        changed_.wait(lock, [&] { return piece.written || abandoned_; });
        if (!piece.written) {
            queue_.erase(std::find(queue_.begin(), queue_.end(), &piece));
            return false;
        }
        return piece.ok;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece*> queue_;
    std::size_t shares_ = 0;
    std::size_t finished_ = 0;
    bool abandoned_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> encoders_;
};

// OUT named as a volume of the archive ("Pack_3.rez" beside "Pack.rez"), in the same folder.
bool NamesVolumeOf(const std::filesystem::path& archive, const std::filesystem::path& out) {
    const std::string a = platform::PathToUtf8(archive.filename());
    const std::string o = platform::PathToUtf8(out.filename());
    const std::size_t dot = a.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string stem = a.substr(0, dot) + "_";
    const std::string ext = a.substr(dot);
    if (o.size() <= stem.size() + ext.size() || o.compare(0, stem.size(), stem) != 0 ||
        o.compare(o.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    std::string digits = o.substr(stem.size(), o.size() - stem.size() - ext.size());
    if (!digits.empty() && digits[0] == '-') digits.erase(0, 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto dirA = IdentityOf(archive.parent_path().empty() ? "." : archive.parent_path());
    const auto dirO = IdentityOf(out.parent_path().empty() ? "." : out.parent_path());
    return dirA && dirO && *dirA == *dirO;
}

}  // namespace

UpkeepResult CompactArchive(const OpenedArchive& archive, const std::filesystem::path& out, bool force,
                            ProgressSink* progress) {
    UpkeepResult result;
    const ItemTable& table = archive.table;
    const ArchiveReader& reader = archive.reader;
    result.items = table.Count();
    auto fail = [&](std::string error, const Failure& why) { return result.Fail(std::move(error), why); };
    const std::string failed = "Failed to compact " + reader.Path();

    // A damaged archive cannot be copied faithfully: verify says what is wrong with it. Verify and the
    // directory's layout run beside the planning of the data, which only reads the table too; their
    // answers are taken in this order.
    std::future<std::vector<Problem>> verified =
        std::async(std::launch::async, [&] { return VerifyArchive(archive, false, {}); });
    std::vector<Run> runs;
    const TableSource source(table, runs);  // the layout reads no positions
    std::string why;
    std::future<std::optional<DirectoryLayout>> laidOut =
        std::async(std::launch::async, [&] { return LayOutDirectory(source, &why); });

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

    // Each volume's runs, laid out from 0 until the directory's size is known, and the size of its new file.
    struct VolumePlan {
        std::size_t first;
        std::size_t count;
        std::int64_t end;
    };
    std::map<std::int32_t, VolumePlan> plans;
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
        ++result.files;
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

    const std::vector<Problem> problems = verified.get();
    if (!problems.empty()) return fail(failed, {Cause::Damaged, {}, problems.front().text});
    if (NamesVolumeOf(reader.Path(), out)) return fail(failed, {Cause::ArchiveFile, platform::PathToUtf8(out)});
    const std::optional<DirectoryLayout> layout = laidOut.get();
    if (!layout) return fail(failed, {Cause::Other, {}, why});
    // Volume 0's data goes behind the new directory.
    bool tooLarge = false;
    for (auto& [volume, plan] : plans) {
        const std::int64_t shift = volume == 0 ? layout->end : 0;
        tooLarge |= plan.end + shift > kMaxOffset;
        if (tooLarge) break;
        plan.end += shift;
        for (std::size_t k = plan.first; k < plan.first + plan.count; ++k)
            runs[k].newPos = static_cast<std::int32_t>(runs[k].newPos + shift);
    }
    if (tooLarge) return fail(failed, {Cause::PastLargestOffset});
    std::int64_t total = 0;
    for (const Run& run : runs) total += run.length;
    std::vector<Run>(runs).swap(runs);
    if (!plans.contains(0)) plans.emplace(0, VolumePlan{runs.size(), 0, layout->end});

    // The files of the archive, to refuse an OUT that is one of them.
    std::vector<FileId> protect;
    if (auto id = reader.MainFile().Identity()) protect.push_back(*id);
    std::map<std::int32_t, File> sources;
    for (const auto& [volume, plan] : plans) {
        if (plan.count == 0) continue;
        File& f = sources[volume];
        const std::string path = reader.VolumePath(volume);
        if (!f.Open(path, File::Mode::Read)) return fail(failed, {Cause::Other, path, f.LastError()});
        if (auto id = f.Identity()) protect.push_back(*id);
    }
    result.bytesBefore = std::max<std::int64_t>(reader.FileSize(), 0);
    for (const auto& [volume, f] : sources)
        if (volume != 0) result.bytesBefore += std::max<std::int64_t>(f.Size(), 0);

    std::vector<std::int32_t> volumes;
    for (const auto& [volume, plan] : plans) volumes.push_back(volume);
    ArchiveOutput output;
    if (!output.Begin(out, volumes, force, protect)) return fail(failed, {Cause::Other, {}, output.Error()});

    // The data first, then the directory, which now knows every new position and is encoded meanwhile.
    DirectoryPieces directory(source, *layout, reader);
    std::int64_t done = 0;
    const auto onBytes = [&](std::int64_t n) {
        done += n;
        if (progress) progress->Progress(done, total);
    };
    for (const auto& [volumeNumber, plan] : plans) {
        const std::int32_t volume = volumeNumber;  // a plain variable: lambdas may not capture a binding
        File& dest = *output.Volume(volume);
        File& in = sources[volume];
        Failure error;
        for (std::size_t k = plan.first; k < plan.first + plan.count && !error.Failed(); ++k) {
            const Run& run = runs[k];
            if (run.length == 0) continue;
            if (CancelRequested(progress)) {
                error = {Cause::Cancelled};
                break;
            }
            switch (CopyDataTo(in, run.oldPos, run.length, dest, run.newPos, onBytes)) {
                case CopyResult::Ok:
                    break;
                case CopyResult::Short:
                    error = {Cause::VolumeShort, reader.VolumePath(volume)};
                    break;
                case CopyResult::ReadError:
                    error = {Cause::ReadFailed, reader.VolumePath(volume)};
                    break;
                case CopyResult::WriteError:
                    error = {Cause::WriteFailed, platform::PathToUtf8(output.PathOf(volume)), dest.LastError()};
                    break;
            }
        }
        if (error.Failed()) return fail(failed, error);
        // Zero-size items may lie at the end: the file is as long as its layout.
        if (dest.Size() != plan.end && !dest.Truncate(plan.end))
            return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(volume)), dest.LastError()});
        result.bytesAfter += plan.end;
    }
    File& main = *output.Volume(0);
    const bool written = directory.WriteAll(
        [&main](std::int64_t at, std::span<const std::uint8_t> bytes) { return main.WriteAt(at, bytes); });
    if (!written) return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(0)), main.LastError()});
    if (CancelRequested(progress)) return fail(failed, {Cause::Cancelled});
    if (!output.Commit()) return fail(failed, {Cause::Other, {}, output.Error()});
    result.ok = true;
    return result;
}

}  // namespace qm
