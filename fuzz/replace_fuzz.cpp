// Fuzz target: replacement of a file item of a fuzzed archive. Input: a choice byte (bit 0 the transform,
// bit 1 volume 1 present, a copy of the main file), the file item (among the files, in table order), the
// length of the new data and its bytes, then the main file (at most 32 KiB). After a replacement the
// record read back is the new one and the item holds the new data; an archive that walked clean walks to
// the same items, only the replaced record changed. A refused replacement says why and changes nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "operations/Replace.h"

namespace {

namespace fz = qm::fuzz;

constexpr std::size_t kMaxArchive = 32 * 1024;

bool SameItem(const qm::ItemRecord& a, const qm::ItemRecord& b) {
    return a.parent == b.parent && a.recordPos == b.recordPos && a.name == b.name && a.typeText == b.typeText &&
           a.entry.kind == b.entry.kind && a.entry.fileRecord == b.entry.fileRecord &&
           a.entry.dirRecord == b.entry.dirRecord;
}

std::vector<qm::ItemRecord> Items(const qm::ItemTable& table) {
    std::vector<qm::ItemRecord> out;
    for (std::int32_t i = 1; i <= table.Count(); ++i) out.push_back(table.Record(i));
    return out;
}

}  // namespace

QM_FUZZ_TARGET(replace) {
    fz::Bytes in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::uint8_t selector = in.Byte();
    const std::size_t length = in.Byte();
    const auto rest = in.Rest();
    const auto newData = rest.first(std::min(length, rest.size()));
    auto archive = rest.subspan(newData.size());
    if (archive.size() > kMaxArchive) archive = archive.first(kMaxArchive);

    const std::filesystem::path work = fz::Scratch() / "replace";
    fz::RemoveTree(work, false);
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    const std::filesystem::path mainPath = work / "a.rez";
    const std::filesystem::path newPath = work / "new.bin";
    if (!fz::WriteBytes(mainPath, archive) || !fz::WriteBytes(newPath, newData)) return 0;
    if ((choice & 2) && !fz::WriteBytes(work / "a_1.rez", archive)) return 0;

    qm::AppState app;
    qm::WalkReport report;
    if (!fz::OpenArchive(app, mainPath, fz::TransformFor(choice), &report)) return 0;
    std::vector<std::int32_t> files;
    for (std::int32_t i = 1; i <= app.table.Count(); ++i)
        if (app.table.At(i).IsFile()) files.push_back(i);
    if (files.empty()) return 0;
    const std::int32_t index = files[selector % files.size()];
    const std::vector<qm::ItemRecord> before = Items(app.table);
    const qm::FileRecord old = app.table.At(index).fileRecord();
    const std::int32_t recordPos = app.table.At(index).recordPos;

    app.lockWaitMs = 0;
    const qm::Failure failure = qm::ReplaceItemData(app, index, newPath.string());
    const bool ok = !failure.Failed();
    QM_CHECK(ok || !failure.Text().empty());
    const qm::FileRecord now = app.table.At(index).fileRecord();
    QM_CHECK(ok ? now.dataSize == static_cast<std::int32_t>(newData.size()) : now == old);
    const std::string volumePath = app.reader.VolumePath(now.volume);
    app.reader.Close();

    if (ok) {
        const std::vector<std::uint8_t> volume = fz::ReadBytes(volumePath);
        QM_CHECK(now.dataPos >= 0 && static_cast<std::size_t>(now.dataPos) + newData.size() <= volume.size());
        QM_CHECK(std::equal(newData.begin(), newData.end(), volume.begin() + now.dataPos));
    }

    qm::AppState again;
    qm::WalkReport reportAgain;
    QM_CHECK(fz::OpenArchive(again, mainPath, fz::TransformFor(choice), &reportAgain));
    // The record on disk is the one the table holds.
    again.reader.Seek(qm::SeekOrigin::Begin, recordPos);
    qm::FileRecord read;
    again.reader.ReadFileRecord(read);
    QM_CHECK(!again.reader.LastReadShort() && read == now);
    if (!report.Clean()) return 0;  // a damaged walk may read what was appended to the main file

    QM_CHECK(reportAgain.Clean());
    const std::vector<qm::ItemRecord> after = Items(again.table);
    QM_CHECK(after.size() == before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        qm::ItemRecord expected = before[k];
        // Items read from the same record (blocks shared by two directories) change with it.
        if (expected.recordPos == recordPos && expected.entry.kind == qm::ItemKind::File)
            expected.entry.fileRecord = now;
        QM_CHECK(SameItem(after[k], expected));
    }
    return 0;
}
