// Fuzz target: the input, capped at 1 MiB, is written to a .rez file in the scratch folder, opened and
// walked twice (built-in and identity transform) against null services. The children index must agree
// with the parent fields, and a record written back must read back unchanged.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "FuzzSupport.h"
#include "archive/ArchiveReader.h"
#include "archive/ItemTable.h"
#include "archive/Walk.h"
#include "support/NullServices.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

const std::filesystem::path& TempPath() {
    static const std::filesystem::path path = qm::fuzz::Scratch() / "walk.rez";
    return path;
}

void CheckChildren(const qm::ItemTable& t) {
    std::int64_t seen = 0;
    auto walkChildren = [&](std::int32_t d) {
        std::int32_t prev = d;
        for (std::int32_t c = t.FirstChild(d); c != 0; c = t.NextSibling(c)) {
            QM_CHECK(c > prev && c <= t.Count());
            QM_CHECK(t.At(c).parent == d);
            prev = c;
            ++seen;
        }
    };
    walkChildren(0);
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        const auto v = t.At(i);
        QM_CHECK(v.parent >= 0 && v.parent < i);
        QM_CHECK(v.parent == 0 || t.At(v.parent).IsDirectory());
        if (v.IsDirectory()) walkChildren(i);
    }
    QM_CHECK(seen == t.Count());
}

void Walk(std::shared_ptr<const qm::RecordTransform> transform) {
    qm::ArchiveReader reader(std::move(transform));
    if (!reader.Open(TempPath().string())) return;
    qm::ItemTable table;
    qm::testing::NullServices services;
    const auto report = qm::LoadDirectory(table, reader, services.Bundle());
    QM_CHECK(table.Count() <= reader.FileSize() / 21);
    QM_CHECK(report.Clean() == (services.messages == 0));
    CheckChildren(table);
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const auto v = table.At(i);
        if (!v.IsFile()) continue;
        const std::string volume = reader.VolumePath(v.fileRecord().volume);
        QM_CHECK(!volume.empty());
    }
    // Write the first file's record back where it was read and read it again.
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const auto v = table.At(i);
        if (!v.IsFile()) continue;
        const qm::FileRecord written = v.fileRecord();
        reader.Seek(qm::SeekOrigin::Begin, v.recordPos);
        if (!reader.WriteFileRecord(written)) break;
        reader.Seek(qm::SeekOrigin::Begin, v.recordPos);
        qm::FileRecord read;
        reader.ReadFileRecord(read);
        QM_CHECK(read == written);
        break;
    }
    reader.Close();
}

}  // namespace

QM_FUZZ_TARGET(walk) {
    if (size > kMaxInput) size = kMaxInput;
    if (!qm::fuzz::WriteBytes(TempPath(), std::span(data, size))) return 0;
    Walk(std::make_shared<qm::BuiltinTransform>());
    Walk(std::make_shared<qm::testing::IdentityTransform>());
    return 0;
}
