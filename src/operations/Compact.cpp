// compact: the same items in a new archive, with only the data still referenced.
#include <algorithm>
#include <map>

#include "archive/ArchiveWriter.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"

namespace qm {

namespace {

struct Range {
    std::int64_t pos;
    std::int64_t size;
    std::int32_t item;
};

// A stretch of a source volume copied as one piece: the union of overlapping or touching ranges.
struct Run {
    std::int64_t oldPos;
    std::int64_t oldEnd;
    std::int64_t newPos;
};

struct VolumePlan {
    std::vector<Run> runs;
    std::int64_t end = 0;  // size of the new volume file
};

// Lays out the ranges of one volume from `base` on; sets each item's new position in `items`.
VolumePlan PlanVolume(std::vector<Range>& ranges, std::int64_t base, std::vector<WriterItem>& items) {
    VolumePlan plan;
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        return a.pos != b.pos ? a.pos < b.pos : a.size > b.size;
    });
    // A zero-size item at position 0 of a data volume would read as an entry without data: keep a byte before it.
    if (base == 0 && !ranges.empty() && ranges.front().size == 0 && ranges.front().pos != 0) base = 1;
    std::int64_t at = base;
    for (const Range& r : ranges) {
        if (plan.runs.empty() || r.pos > plan.runs.back().oldEnd) {
            plan.runs.push_back({r.pos, r.pos + r.size, at});
        } else {
            plan.runs.back().oldEnd = std::max(plan.runs.back().oldEnd, r.pos + r.size);
        }
        const Run& run = plan.runs.back();
        at = run.newPos + (run.oldEnd - run.oldPos);
        items[static_cast<std::size_t>(r.item - 1)].file.dataPos = static_cast<std::int32_t>(run.newPos + (r.pos - run.oldPos));
    }
    plan.end = at;
    return plan;
}

// OUT named as a volume of the archive ("Pack_3.rez" beside "Pack.rez"), in the same folder.
bool NamesVolumeOf(const std::filesystem::path& archive, const std::filesystem::path& out) {
    const std::string a = archive.filename().string();
    const std::string o = out.filename().string();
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
                            const UpkeepControl& control) {
    UpkeepResult result;
    const ItemTable& table = archive.table;
    const ArchiveReader& reader = archive.reader;
    result.items = table.Count();
    auto fail = [&](std::string error, std::string cause) {
        result.error = std::move(error);
        result.cause = std::move(cause);
        return result;
    };
    const std::string failed = "Failed to compact " + reader.Path();

    // A damaged archive cannot be copied faithfully: verify says what is wrong with it.
    const std::vector<Problem> problems = VerifyArchive(archive, false, {});
    if (!problems.empty()) return fail(failed, "The archive is damaged (" + problems.front().text + "); verify lists every problem");
    if (NamesVolumeOf(reader.Path(), out)) return fail(failed, out.string() + ": It is a file of the archive being read");

    std::vector<WriterItem> items;
    items.reserve(static_cast<std::size_t>(table.Count()));
    std::map<std::int32_t, std::vector<Range>> ranges;
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView v = table.At(i);
        WriterItem w;
        w.parent = v.parent;
        w.kind = v.kind;
        w.name.assign(v.name);
        if (v.IsFile()) {
            w.file = v.fileRecord();
            if (w.file.dataPos != 0 || w.file.dataSize != 0) ranges[w.file.volume].push_back({w.file.dataPos, w.file.dataSize, i});
            ++result.files;
        } else {
            w.aux3 = v.dirRecord().aux3;
        }
        items.push_back(std::move(w));
    }
    std::string why;
    const std::optional<DirectoryLayout> layout = LayOutDirectory(items, &why);
    if (!layout) return fail(failed, why);

    std::map<std::int32_t, VolumePlan> plans;
    std::int64_t total = 0;
    for (auto& [volume, list] : ranges) {
        VolumePlan plan = PlanVolume(list, volume == 0 ? layout->end : 0, items);
        if (plan.end > kMaxOffset) return fail(failed, "The data would reach past the largest offset an archive can hold");
        for (const Run& r : plan.runs) total += r.oldEnd - r.oldPos;
        plans.emplace(volume, std::move(plan));
    }
    if (!plans.contains(0)) plans.emplace(0, VolumePlan{{}, layout->end});

    // The files of the archive, to refuse an OUT that is one of them.
    std::vector<FileId> protect;
    if (auto id = reader.MainFile().Identity()) protect.push_back(*id);
    std::map<std::int32_t, File> sources;
    for (const auto& [volume, plan] : plans) {
        if (plan.runs.empty()) continue;
        File& f = sources[volume];
        const std::string path = reader.VolumePath(volume);
        if (!f.Open(path, File::Mode::Read)) return fail(failed, path + ": " + f.LastError());
        if (auto id = f.Identity()) protect.push_back(*id);
    }
    result.bytesBefore = std::max<std::int64_t>(reader.FileSize(), 0);
    for (const auto& [volume, f] : sources)
        if (volume != 0) result.bytesBefore += std::max<std::int64_t>(f.Size(), 0);

    std::vector<std::int32_t> volumes;
    for (const auto& [volume, plan] : plans) volumes.push_back(volume);
    ArchiveOutput output;
    if (!output.Begin(out, volumes, force, protect)) return fail(failed, output.Error());

    ArchiveHeader header = reader.Header();
    const std::vector<std::uint8_t> directory = EncodeDirectory(items, *layout, header, reader.Transform());
    File& main = *output.Volume(0);
    if (!main.WriteAt(0, directory)) return fail(failed, output.PathOf(0).string() + ": " + main.LastError());

    std::int64_t done = 0;
    const auto onBytes = [&](std::int64_t n) {
        done += n;
        if (control.progress) control.progress->Progress(done, total);
    };
    for (const auto& [volume, plan] : plans) {
        File& dest = *output.Volume(volume);
        for (const Run& r : plan.runs) {
            if (control.Cancelled()) {
                result.cancelled = true;
                return fail("Cancelled", "");
            }
            switch (CopyDataTo(sources[volume], r.oldPos, r.oldEnd - r.oldPos, dest, r.newPos, onBytes)) {
                case CopyResult::Ok:
                    break;
                case CopyResult::Short:
                    return fail(failed, reader.VolumePath(volume) + ": The volume ends before the item's data does");
                case CopyResult::ReadError:
                    return fail(failed, reader.VolumePath(volume) + ": Reading failed");
                case CopyResult::WriteError:
                    return fail(failed, output.PathOf(volume).string() + ": " + dest.LastError());
            }
        }
        // Zero-size items may lie at the end: the file is as long as its layout.
        if (dest.Size() != plan.end && !dest.Truncate(plan.end))
            return fail(failed, output.PathOf(volume).string() + ": " + dest.LastError());
        result.bytesAfter += plan.end;
    }
    if (control.Cancelled()) {
        result.cancelled = true;
        return fail("Cancelled", "");
    }
    if (!output.Commit()) return fail(failed, output.Error());
    result.ok = true;
    return result;
}

}  // namespace qm
