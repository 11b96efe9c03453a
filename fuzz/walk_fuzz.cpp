// Fuzz target: the input, capped at 1 MiB, is written to a per-process temporary .rez file, opened and
// walked twice (built-in and identity transform) against null services. The children index must agree
// with the parent fields, and a record written back must read back unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/ArchiveReader.h"
#include "archive/ItemTable.h"
#include "archive/Walk.h"
#include "support/NullServices.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

const std::string& TempPath() {
    static const std::string path = [] {
        std::error_code ec;
        auto dir = std::filesystem::temp_directory_path(ec);
        if (ec) dir = "/tmp";
        return (dir / ("qm_walk_fuzz_" + std::to_string(::getpid()) + ".rez")).string();
    }();
    return path;
}

void RemoveTemp() {
    std::error_code ec;
    std::filesystem::remove(TempPath(), ec);
}

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckChildren(const qm::ItemTable& t) {
    std::int64_t seen = 0;
    auto walkChildren = [&](std::int32_t d) {
        std::int32_t prev = d;
        for (std::int32_t c = t.FirstChild(d); c != 0; c = t.NextSibling(c)) {
            Check(c > prev && c <= t.Count());
            Check(t.At(c).parent == d);
            prev = c;
            ++seen;
        }
    };
    walkChildren(0);
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        const auto v = t.At(i);
        Check(v.parent >= 0 && v.parent < i);
        Check(v.parent == 0 || t.At(v.parent).IsDirectory());
        if (v.IsDirectory()) walkChildren(i);
    }
    Check(seen == t.Count());
}

void Walk(std::shared_ptr<const qm::RecordTransform> transform) {
    qm::ArchiveReader reader(std::move(transform));
    if (!reader.Open(TempPath())) return;
    qm::ItemTable table;
    qm::testing::NullServices services;
    const auto report = qm::LoadDirectory(table, reader, services.Bundle());
    Check(table.Count() <= reader.FileSize() / 21);
    Check(report.Clean() == (services.messages == 0));
    CheckChildren(table);
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const auto v = table.At(i);
        if (!v.IsFile()) continue;
        const std::string volume = reader.VolumePath(v.fileRecord().volume);
        Check(!volume.empty());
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
        Check(read == written);
        break;
    }
    reader.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TempPath();  // made before the exit handler is registered, so it is destroyed after the handler runs
    std::atexit(RemoveTemp);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) size = kMaxInput;
    {
        std::ofstream out(TempPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return 0;
    }
    Walk(std::make_shared<qm::BuiltinTransform>());
    Walk(std::make_shared<qm::testing::IdentityTransform>());
    return 0;
}
