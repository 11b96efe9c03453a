// Opening an archive for upkeep, and verify.
#include <algorithm>
#include <cerrno>
#include <map>

#include "base/File.h"
#include "operations/Upkeep.h"

namespace qm {

namespace {

// The walk's services when nobody watches: the tree and list are not kept, the messages are.
class Recorder final : public TreeSink, public ListSink, public MessageBoxService {
public:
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

struct VolumeState {
    File file;
    std::string error;  // non-empty: it did not open
    std::int64_t size = 0;
};

}  // namespace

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

    std::int64_t total = 0;
    for (std::int32_t i = 1; i <= table.Count(); ++i)
        if (!table.IsDirectory(i)) total += full ? std::max(0, table.RecordAt(i).dataSize) : 1;
    std::int64_t done = 0;
    std::map<std::int32_t, VolumeState> volumes;
    // The files whose data lies inside their volumes, read afterwards in position order.
    std::vector<std::int32_t> reads;
    bool inOrder = true;
    std::int32_t lastVolume = 0;
    std::int64_t lastPos = -1;

    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        if (CancelRequested(progress)) {
            if (cancelled) *cancelled = true;
            return problems;
        }
        if (table.IsDirectory(i)) continue;
        const FileRecord r = table.RecordAt(i);
        if (!full && progress && (++done & 1023) == 0) progress->Progress(done, total);
        if (r.dataPos == 0 && r.dataSize == 0) continue;  // holds no data; its volume is never opened
        auto [it, fresh] = volumes.try_emplace(r.volume);
        VolumeState& v = it->second;
        if (fresh) {
            const std::string path = archive.reader.VolumePath(r.volume);
            if (!v.file.Open(path, File::Mode::Read))
                v.error = VolumeName(r.volume) + " (" + path + "): " + v.file.LastError();
            else
                v.size = v.file.Size();
        }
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
        if (r.volume < lastVolume || (r.volume == lastVolume && r.dataPos < lastPos)) inOrder = false;
        lastVolume = r.volume;
        lastPos = r.dataPos;
        reads.push_back(i);
    }
    if (!full) return problems;

    if (!inOrder)
        std::sort(reads.begin(), reads.end(), [&table](std::int32_t a, std::int32_t b) {
            const FileRecord ra = table.RecordAt(a);
            const FileRecord rb = table.RecordAt(b);
            return ra.volume != rb.volume ? ra.volume < rb.volume : ra.dataPos < rb.dataPos;
        });

    // Each volume is read front to back in large windows: a window holds the data of many small files,
    // and bytes that several files share are read once.
    std::vector<std::uint8_t> buffer(kReadWindow);
    const std::size_t found = problems.size();
    std::int32_t volumeNumber = 0;
    const VolumeState* volume = nullptr;
    std::int64_t at = -1;  // the volume's bytes from the last jump up to here have been read
    for (std::size_t k = 0; k < reads.size(); ++k) {
        if (CancelRequested(progress)) {
            if (cancelled) *cancelled = true;
            break;
        }
        const std::int32_t i = reads[k];
        const FileRecord r = table.RecordAt(i);
        if (!volume || r.volume != volumeNumber) {
            volumeNumber = r.volume;
            volume = &volumes.at(r.volume);
            at = -1;
        }
        const std::int64_t end = static_cast<std::int64_t>(r.dataPos) + r.dataSize;
        if (at < r.dataPos) at = r.dataPos;
        while (at < end) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(volume->size - at, std::ssize(buffer)));
            const std::int64_t got = volume->file.ReadAt(at, std::span(buffer.data(), want));
            if (got <= 0) {
                problems.push_back(
                    {i, got < 0
                            ? VolumeName(r.volume) + ": read failed at " + std::to_string(at) + ": " + ErrorText(errno)
                            : VolumeName(r.volume) + " ended at " + std::to_string(at) + " while reading"});
                at = -1;
                break;
            }
            at += got;
            if (progress) progress->Progress(done + std::min(at, end) - r.dataPos, total);
            if (CancelRequested(progress)) break;
        }
        done += r.dataSize;
    }
    if (progress && !reads.empty()) progress->Progress(done, total);
    // Per file in table order, as the checks before.
    std::stable_sort(problems.begin() + static_cast<std::ptrdiff_t>(found), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.item < b.item; });
    std::inplace_merge(problems.begin(), problems.begin() + static_cast<std::ptrdiff_t>(found), problems.end(),
                       [](const Problem& a, const Problem& b) { return a.item < b.item; });
    return problems;
}

}  // namespace qm
