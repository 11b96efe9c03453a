// Fuzz target: the input, capped at 1 MiB, is written to a .rez file in the scratch folder, opened and
// walked twice (built-in and identity transform) against null services. The children index must agree
// with the parent fields, a record written back must read back unchanged, and the items and their names
// stay within what the input holds. For the built-in transform the file first claims a size chosen by the
// input's last byte, independent of its length (a hole of up to 4 GiB behind the input), as a sparse
// file would; the hole's zero bytes decode to no entry kind there.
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

void Walk(std::shared_ptr<const qm::RecordTransform> transform, std::int64_t held) {
    qm::ArchiveReader reader(std::move(transform));
    if (!reader.Open(TempPath().string())) return;
    qm::ItemTable table;
    qm::testing::NullServices services;
    const auto report = qm::LoadDirectory(table, reader, services.Bundle());
    QM_CHECK(table.Count() <= reader.FileSize() / 21);
    qm::fuzz::CheckWalkBound(table, held);
    QM_CHECK(report.Clean() == (services.messages == 0));
    CheckChildren(table);
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const auto v = table.At(i);
        QM_CHECK(v.name.size() <= static_cast<std::size_t>(qm::kMaxNameLength));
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
    const auto held = static_cast<std::int64_t>(size);
    // No name is longer than kMaxNameLength, so a hole of any size costs a name at most that: the largest
    // claim is the 4 GiB of a sparse file, past the positions a record can name.
    static constexpr std::uintmax_t kClaims[] = {0, 64 * 1024, 16 << 20, std::uintmax_t{4} << 30};
    const std::uintmax_t claim = size == 0 ? 0 : kClaims[data[size - 1] % 4];
    std::error_code ec;
    if (claim > size) std::filesystem::resize_file(TempPath(), claim, ec);
    Walk(std::make_shared<qm::BuiltinTransform>(), held);
    if (claim > size) std::filesystem::resize_file(TempPath(), size, ec);
    Walk(std::make_shared<qm::testing::IdentityTransform>(), held);
    return 0;
}
