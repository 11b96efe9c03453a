// Opening an archive for upkeep, and verify.
#include <algorithm>
#include <cerrno>
#include <map>

#include "archive/File.h"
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
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView item = table.At(i);
        if (item.IsFile()) total += full ? std::max(0, item.fileRecord().dataSize) : 1;
    }
    std::int64_t done = 0;
    std::map<std::int32_t, VolumeState> volumes;
    std::vector<std::uint8_t> buffer;

    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        if (CancelRequested(progress)) {
            if (cancelled) *cancelled = true;
            break;
        }
        const ItemView item = table.At(i);
        if (!item.IsFile()) continue;
        const FileRecord& r = item.fileRecord();
        if (!full && progress && (++done & 1023) == 0) progress->Progress(done, total);
        if (r.dataPos == 0 && r.dataSize == 0) continue;  // holds no data; its volume is never opened
        const std::string volumeName = "volume " + std::to_string(r.volume);
        auto [it, fresh] = volumes.try_emplace(r.volume);
        VolumeState& v = it->second;
        if (fresh) {
            const std::string path = archive.reader.VolumePath(r.volume);
            if (!v.file.Open(path, File::Mode::Read))
                v.error = volumeName + " (" + path + "): " + v.file.LastError();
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
            problems.push_back({i, "data ends at " + std::to_string(end) + ", past the end of " + volumeName + " (" +
                                       std::to_string(v.size) + " bytes)"});
            continue;
        }
        if (!full) continue;
        if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
        for (std::int64_t pos = r.dataPos; pos < end;) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - pos, std::ssize(buffer)));
            const std::int64_t got = v.file.ReadAt(pos, std::span(buffer.data(), want));
            if (got < 0) {
                problems.push_back(
                    {i, volumeName + ": read failed at " + std::to_string(pos) + ": " + ErrorText(errno)});
                break;
            }
            if (got == 0) {
                problems.push_back({i, volumeName + " ended at " + std::to_string(pos) + " while reading"});
                break;
            }
            pos += got;
            done += got;
            if (progress) progress->Progress(done, total);
            if (CancelRequested(progress)) break;
        }
    }
    return problems;
}

}  // namespace qm
