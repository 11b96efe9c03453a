// Opening an archive for upkeep, and verify.
#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "archive/PodArray.h"
#include "base/File.h"
#include "operations/Upkeep.h"

namespace qm {

namespace {

// The walk's services when nobody watches: the tree and list are not kept, the messages are.
class Recorder final : public TreeSink, public ListSink, public MessageBoxService {
public:
    // Holds the caller's vector by reference, so it must not outlive it; messages land there as
    // the walk reports them.
    explicit Recorder(std::vector<std::string>& messages) : messages_(messages) {}
    void RemoveAllNodes() override {}
    NodeId AddNode(NodeId, std::string_view, std::int32_t) override { return 0; }
    void ExpandNode(NodeId) override {}
    void DeleteAllRows() override {}
    int ShowMessage(std::string_view text, std::string_view, std::uint32_t) override {
        messages_.emplace_back(text);
        return IDOK;
    }

private:
    std::vector<std::string>& messages_;
};

constexpr std::size_t kReadWindow = std::size_t{256} << 10;

std::string VolumeName(std::int32_t volume) { return "volume " + std::to_string(volume); }

// A file's data to read, taken from its record once.
struct DataRead {
    std::int32_t pos;  // not negative
    std::int32_t size;
    std::int32_t item;
};

struct VolumeState {
    File file;
    std::string error;  // non-empty: it did not open
    std::int64_t size = 0;
    PodArray<DataRead> reads;  // in table order, then in position order
    bool inOrder = true;
};

// Into position order, files that start together in table order: a stable radix sort of the 31-bit
// positions, 11 bits a pass, a pass whose digit is the same for every read skipped.
void SortReads(PodArray<DataRead>& reads) {
    constexpr int kBits = 11;
    constexpr std::uint32_t kMask = (1u << kBits) - 1;
    const std::size_t n = reads.size();
    if (n < 2) return;
    const std::unique_ptr<DataRead[]> scratch(new DataRead[n]);
    DataRead* from = reads.data();
    DataRead* to = scratch.get();
    std::vector<std::size_t> count(kMask + 1);
    for (int shift = 0; shift < 31; shift += kBits) {
        auto digit = [shift](const DataRead& r) { return (static_cast<std::uint32_t>(r.pos) >> shift) & kMask; };
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t k = 0; k < n; ++k) ++count[digit(from[k])];
        if (count[digit(from[0])] == n) continue;
        std::size_t sum = 0;
        for (std::size_t& c : count) sum += std::exchange(c, sum);
        for (std::size_t k = 0; k < n; ++k) to[count[digit(from[k])]++] = from[k];
        std::swap(from, to);
    }
    if (from != reads.data()) std::copy(from, from + n, reads.data());
}

}  // namespace

// True means only that the archive opened: what the walk found wrong is left in walkMessages and
// report, and VerifyArchive turns the messages into problems of item 0.
bool OpenArchiveForUpkeep(const std::string& path, OpenedArchive& archive, std::string& error, ProgressSink* progress) {
    if (!archive.reader.Open(path)) {
        error = archive.reader.OpenError();
        return false;
    }
    Recorder recorder(archive.walkMessages);
    archive.report = LoadDirectory(archive.table, archive.reader, WalkServices{recorder, recorder, recorder, progress});
    return true;
}

std::vector<Problem> VerifyArchive(const OpenedArchive& archive, bool full, ProgressSink* progress, bool* cancelled) {
    std::vector<Problem> problems;
    if (cancelled) *cancelled = false;
    for (const std::string& m : archive.walkMessages) problems.push_back({0, m});
    const ItemTable& table = archive.table;

    // Without full reads progress counts files, known before the pass; with them, bytes, summed in it.
    std::int64_t total = 0;
    if (!full)
        for (std::int32_t i = 1; i <= table.Count(); ++i) total += table.IsDirectory(i) ? 0 : 1;
    std::int64_t done = 0;
    std::map<std::int32_t, VolumeState> volumes;
    // The files whose data lies inside their volumes are kept by volume, read afterwards in position order.
    std::int32_t lastVolumeNumber = 0;
    VolumeState* lastVolume = nullptr;

    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        if (CancelRequested(progress)) {
            if (cancelled) *cancelled = true;
            return problems;
        }
        if (table.IsDirectory(i)) continue;
        const FileRecord r = table.RecordAt(i);
        if (full) {
            total += std::max(0, r.dataSize);
        } else if (progress && (++done & 1023) == 0) {
            progress->Progress(done, total);
        }
        if (r.dataPos == 0 && r.dataSize == 0) continue;  // holds no data; its volume is never opened
        if (!lastVolume || r.volume != lastVolumeNumber) {
            auto [it, fresh] = volumes.try_emplace(r.volume);
            lastVolume = &it->second;
            lastVolumeNumber = r.volume;
            if (fresh) {
                const std::string path = archive.reader.VolumePath(r.volume);
                if (!lastVolume->file.Open(path, File::Mode::Read))
                    lastVolume->error = VolumeName(r.volume) + " (" + path + "): " + lastVolume->file.LastError();
                else
                    lastVolume->size = lastVolume->file.Size();
            }
        }
        VolumeState& v = *lastVolume;
        if (!v.error.empty()) {
            problems.push_back({i, v.error});
            continue;
        }
        bool negative = false;
        if (r.dataPos < 0) {
            problems.push_back({i, "dataPos is negative (" + std::to_string(r.dataPos) + ")"});
            negative = true;
        }
        if (r.dataSize < 0) {
            problems.push_back({i, "dataSize is negative (" + std::to_string(r.dataSize) + ")"});
            negative = true;
        }
        if (negative) continue;
        const std::int64_t end = static_cast<std::int64_t>(r.dataPos) + r.dataSize;
        if (end > v.size) {
            problems.push_back({i, "data ends at " + std::to_string(end) + ", past the end of " + VolumeName(r.volume) +
                                       " (" + std::to_string(v.size) + " bytes)"});
            continue;
        }
        if (!full || r.dataSize == 0) continue;
        if (!v.reads.empty() && r.dataPos < v.reads[v.reads.size() - 1].pos) v.inOrder = false;
        v.reads.push_back(DataRead{r.dataPos, r.dataSize, i});
    }
    if (!full) return problems;

    // Each volume is read front to back in large windows: a window holds the data of many small files,
    // bytes that several files share are read once, and dead bytes between files inside a window are read
    // through rather than jumped over.
    std::vector<std::uint8_t> buffer(kReadWindow);
    const std::size_t found = problems.size();
    bool stopped = false;
    for (auto& [number, volume] : volumes) {
        if (!volume.inOrder) SortReads(volume.reads);
        std::int64_t at = -1;  // the volume's bytes from the last jump up to here have been read
        for (std::size_t k = 0; k < volume.reads.size() && !stopped; ++k) {
            if (CancelRequested(progress)) {
                if (cancelled) *cancelled = true;
                stopped = true;
                break;
            }
            const DataRead& r = volume.reads[k];
            const std::int64_t end = static_cast<std::int64_t>(r.pos) + r.size;
            if (at < r.pos) at = r.pos;
            while (at < end) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::int64_t>(volume.size - at, std::ssize(buffer)));
                const std::int64_t got = volume.file.ReadAt(at, std::span(buffer.data(), want));
                if (got <= 0) {
                    problems.push_back(
                        {r.item, got < 0 ? VolumeName(number) + ": read failed at " + std::to_string(at) + ": " +
                                               ErrorText(errno)
                                         : VolumeName(number) + " ended at " + std::to_string(at) + " while reading"});
                    at = -1;
                    break;
                }
                at += got;
                if (progress) progress->Progress(done + std::min(at, end) - r.pos, total);
                if (CancelRequested(progress)) break;
            }
            done += r.size;
        }
        volume.reads.Release();
    }
    if (progress && done > 0) progress->Progress(done, total);
    // Per file in table order, as the checks before.
    std::stable_sort(problems.begin() + static_cast<std::ptrdiff_t>(found), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.item < b.item; });
    std::inplace_merge(problems.begin(), problems.begin() + static_cast<std::ptrdiff_t>(found), problems.end(),
                       [](const Problem& a, const Problem& b) { return a.item < b.item; });
    return problems;
}

}  // namespace qm
