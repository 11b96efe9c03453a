// compact: the same items in a new archive, with only the data still referenced: the data planned as
// runs (CompactPlan), the directory encoded beside the copy (CompactDirectory), the runs copied here.
#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "archive/ArchiveWriter.h"
#include "operations/CompactDirectory.h"
#include "operations/CompactPlan.h"
#include "operations/DataCopy.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm {

namespace {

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

// Opens each volume that has data to copy; their identities join `protect`, so that OUT is none of them.
Failure OpenSources(const ArchiveReader& reader, const std::map<std::int32_t, VolumePlan>& plans,
                    std::map<std::int32_t, File>& sources, std::vector<FileId>& protect) {
    if (auto id = reader.MainFile().Identity()) protect.push_back(*id);
    for (const auto& [volume, plan] : plans) {
        if (plan.count == 0) continue;
        File& f = sources[volume];
        const std::string path = reader.VolumePath(volume);
        if (!f.Open(path, File::Mode::Read)) return {Cause::Other, path, f.LastError()};
        if (auto id = f.Identity()) protect.push_back(*id);
    }
    return {};
}

constexpr std::int64_t kCopyPiece = std::int64_t{16} << 20;

// Copies one volume's runs from `in` into its new file `dest`, which then gets the planned length. The runs
// lie side by side in the new file: they are gathered into few reads and writes, a long one copied by the
// kernel where it offers that.
Failure CopyVolume(const ArchiveReader& reader, const std::vector<CopyRun>& runs, std::int32_t volume,
                   const VolumePlan& plan, const File& in, File& dest, const std::string& destPath,
                   ProgressSink* progress, const std::function<void(std::int64_t)>& onBytes) {
    GatheredCopy copy(dest, onBytes);
    const auto failure = [&](CopyResult result) -> Failure {
        switch (result) {
            case CopyResult::Ok:
                break;
            case CopyResult::Short:
                return {Cause::VolumeShort, reader.VolumePath(volume)};
            case CopyResult::ReadError:
                return {Cause::ReadFailed, reader.VolumePath(volume)};
            case CopyResult::WriteError:
                return {Cause::WriteFailed, destPath, copy.Cause()};  // "No space left on device", "File too large"
        }
        return {};
    };
    for (std::size_t k = plan.first; k < plan.first + plan.count; ++k) {
        const CopyRun& run = runs[k];
        // A long run is copied in pieces, a stop asked for before each.
        for (std::int64_t at = 0; at < run.length; at += kCopyPiece) {
            if (CancelRequested(progress)) return {Cause::Cancelled};
            const std::int64_t length = std::min<std::int64_t>(kCopyPiece, run.length - at);
            if (const Failure f = failure(copy.Copy(in, run.oldPos + at, length, run.newPos + at)); f.Failed())
                return f;
        }
    }
    if (const Failure f = failure(copy.Flush()); f.Failed()) return f;
    // Zero-size items may lie at the end: the file is as long as its layout.
    if (dest.Size() != plan.end && !dest.Truncate(plan.end)) return {Cause::Other, destPath, dest.LastError()};
    return {};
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
    std::vector<CopyRun> runs;
    const TableSource source(table, runs);  // the layout reads no positions
    std::string why;
    std::future<std::optional<DirectoryLayout>> laidOut =
        std::async(std::launch::async, [&] { return LayOutDirectory(source, &why); });
    // Each volume's runs, laid out from 0 until the directory's size is known, and the size of its new file.
    std::map<std::int32_t, VolumePlan> plans;
    result.files = PlanRuns(table, runs, plans);

    const std::vector<Problem> problems = verified.get();
    if (!problems.empty()) return fail(failed, {Cause::Damaged, {}, problems.front().text});
    if (NamesVolumeOf(reader.Path(), out)) return fail(failed, {Cause::ArchiveFile, platform::PathToUtf8(out)});
    const std::optional<DirectoryLayout> layout = laidOut.get();
    if (!layout) return fail(failed, {Cause::Other, {}, why});
    // Volume 0's data goes behind the new directory.
    if (!PlaceBehindDirectory(layout->end, runs, plans)) return fail(failed, {Cause::PastLargestOffset});
    std::int64_t total = 0;
    for (const CopyRun& run : runs) total += run.length;
    std::vector<CopyRun>(runs).swap(runs);
    if (!plans.contains(0)) plans.emplace(0, VolumePlan{runs.size(), 0, layout->end});

    // The files of the archive, to refuse an OUT that is one of them.
    std::vector<FileId> protect;
    std::map<std::int32_t, File> sources;
    if (const Failure opened = OpenSources(reader, plans, sources, protect); opened.Failed())
        return fail(failed, opened);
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
    const std::function<void(std::int64_t)> onBytes = [&](std::int64_t n) {
        done += n;
        if (progress) progress->Progress(done, total);
    };
    for (const auto& [volume, plan] : plans) {
        const Failure copied = CopyVolume(reader, runs, volume, plan, sources[volume], *output.Volume(volume),
                                          platform::PathToUtf8(output.PathOf(volume)), progress, onBytes);
        if (copied.Failed()) return fail(failed, copied);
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
