// compact: the same items in a new archive, with only the data still referenced.
#include <algorithm>
#include <map>

#include "archive/ArchiveWriter.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

namespace {

// The archive's own items, with the data positions of the new layout.
class TableSource final : public WriterSource {
public:
    TableSource(const ItemTable& table, const std::vector<std::int32_t>& dataPos) : table_(table), dataPos_(dataPos) {}
    std::int32_t Count() const override { return table_.Count(); }
    ItemKind Kind(std::int32_t i) const override { return table_.At(i).kind; }
    std::string_view Name(std::int32_t i) const override { return table_.At(i).name; }
    FileRecord FileFields(std::int32_t i) const override {
        FileRecord r = table_.At(i).fileRecord();
        r.dataPos = dataPos_[static_cast<std::size_t>(i)];
        return r;
    }
    std::int32_t Aux3(std::int32_t i) const override { return table_.At(i).dirRecord().aux3; }
    std::int32_t FirstChild(std::int32_t d) const override { return table_.FirstChild(d); }
    std::int32_t NextSibling(std::int32_t i) const override { return table_.NextSibling(i); }

private:
    const ItemTable& table_;
    const std::vector<std::int32_t>& dataPos_;
};

// One item's data: 12 bytes, as there may be millions.
struct Range {
    std::int32_t volume;
    std::int32_t pos;
    std::int32_t size;
    std::int32_t item;
};

// Ranges of one volume, sorted, are laid out from `base` on as runs: the union of overlapping or touching
// ranges is copied as one piece, so bytes that several items share stay shared. `onRun(oldPos, length,
// newPos)` is told each run, `onItem(item, newPos)` each range. Returns the end of the layout.
template <class OnRun, class OnItem>
std::int64_t LayOutRuns(std::span<const Range> ranges, std::int64_t base, OnRun&& onRun, OnItem&& onItem) {
    // A zero-size item at position 0 of a data volume would read as an entry without data: keep a byte before it.
    if (base == 0 && !ranges.empty() && ranges.front().size == 0 && ranges.front().pos != 0) base = 1;
    std::int64_t at = base;
    std::int64_t runOld = -1;
    std::int64_t runEnd = -1;
    std::int64_t runNew = base;
    for (const Range& r : ranges) {
        const std::int64_t end = static_cast<std::int64_t>(r.pos) + r.size;
        if (runOld < 0 || r.pos > runEnd) {
            if (runOld >= 0) onRun(runOld, runEnd - runOld, runNew);
            runOld = r.pos;
            runEnd = end;
            runNew = at;
        } else {
            runEnd = std::max(runEnd, end);
        }
        at = runNew + (runEnd - runOld);
        onItem(r.item, runNew + (r.pos - runOld));
    }
    if (runOld >= 0) onRun(runOld, runEnd - runOld, runNew);
    return at;
}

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

    // A damaged archive cannot be copied faithfully: verify says what is wrong with it.
    const std::vector<Problem> problems = VerifyArchive(archive, false, {});
    if (!problems.empty()) return fail(failed, {Cause::Damaged, {}, problems.front().text});
    if (NamesVolumeOf(reader.Path(), out)) return fail(failed, {Cause::ArchiveFile, platform::PathToUtf8(out)});

    // The data still referenced, by volume and position; entries without data keep position 0.
    std::vector<std::int32_t> dataPos(static_cast<std::size_t>(table.Count()) + 1, 0);
    std::vector<Range> ranges;
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView v = table.At(i);
        if (!v.IsFile()) continue;
        ++result.files;
        const FileRecord& r = v.fileRecord();
        if (r.dataPos != 0 || r.dataSize != 0) ranges.push_back({r.volume, r.dataPos, r.dataSize, i});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        if (a.volume != b.volume) return a.volume < b.volume;
        return a.pos != b.pos ? a.pos < b.pos : a.size > b.size;
    });
    const TableSource source(table, dataPos);
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(source, &why);
    if (!layout) return fail(failed, {Cause::Other, {}, why});

    // Each volume's stretch of ranges, and the size its new file will have.
    struct VolumePlan {
        std::size_t first;
        std::size_t count;
        std::int64_t end;
    };
    std::map<std::int32_t, VolumePlan> plans;
    std::int64_t total = 0;
    for (std::size_t k = 0; k < ranges.size();) {
        std::size_t e = k;
        while (e < ranges.size() && ranges[e].volume == ranges[k].volume) ++e;
        const std::int32_t volume = ranges[k].volume;
        const std::span<const Range> part(ranges.data() + k, e - k);
        const std::int64_t end = LayOutRuns(
            part, volume == 0 ? layout->end : 0,
            [&](std::int64_t, std::int64_t length, std::int64_t) { total += length; },
            [](std::int32_t, std::int64_t) {});
        if (end > kMaxOffset) return fail(failed, {Cause::PastLargestOffset});
        plans.emplace(volume, VolumePlan{k, e - k, end});
        k = e;
    }
    if (!plans.contains(0)) plans.emplace(0, VolumePlan{0, 0, layout->end});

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

    // The data first, then the directory, which now knows every new position.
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
        const std::span<const Range> part(ranges.data() + plan.first, plan.count);
        LayOutRuns(
            part, volume == 0 ? layout->end : 0,
            [&](std::int64_t oldPos, std::int64_t length, std::int64_t newPos) {
                if (error.Failed() || length == 0) return;
                if (CancelRequested(progress)) {
                    error = {Cause::Cancelled};
                    return;
                }
                switch (CopyDataTo(in, oldPos, length, dest, newPos, onBytes)) {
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
            },
            [&](std::int32_t item, std::int64_t newPos) {
                dataPos[static_cast<std::size_t>(item)] = static_cast<std::int32_t>(newPos);
            });
        if (error.Failed()) return fail(failed, error);
        // Zero-size items may lie at the end: the file is as long as its layout.
        if (dest.Size() != plan.end && !dest.Truncate(plan.end))
            return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(volume)), dest.LastError()});
        result.bytesAfter += plan.end;
    }
    File& main = *output.Volume(0);
    const bool written = EmitDirectory(
        source, *layout, reader.Header(), reader.Transform(),
        [&main](std::int64_t at, std::span<const std::uint8_t> bytes) { return main.WriteAt(at, bytes); });
    if (!written) return fail(failed, {Cause::Other, platform::PathToUtf8(output.PathOf(0)), main.LastError()});
    if (CancelRequested(progress)) return fail(failed, {Cause::Cancelled});
    if (!output.Commit()) return fail(failed, {Cause::Other, {}, output.Error()});
    result.ok = true;
    return result;
}

}  // namespace qm
