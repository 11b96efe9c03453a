// LoadDirectory over archives of 10^4, 10^5 and 10^6 entries: items per second, and the table's bytes
// per item beside the names.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "archive/ArchiveReader.h"
#include "archive/ItemTable.h"
#include "archive/Walk.h"
#include "support/ArchiveBuilder.h"
#include "support/NullServices.h"

namespace {

using qm::testing::ArchiveBuilder;

/// Directories of 40 to 60 entries, three levels deep, file names of 10 to 20 bytes with common types.
std::filesystem::path ArchiveOf(std::int64_t entries) {
    // The folder comes from a macro set at build time. Archives are kept there by entry count and
    // reused, so after a change to the layout below the old files have to be deleted.
    const std::filesystem::path folder = QM_BENCH_DATA;
    const auto path = folder / ("walk_" + std::to_string(entries) + ".rez");
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    std::filesystem::create_directories(folder, ec);
    ArchiveBuilder b;
    const char* types[] = {"DDS", "TXT", "PNG", "WAV", "LTB", "DAT"};
    // Holds every directory made so far, beginning with the root; each new entry draws its parent
    // from it.
    std::vector<ArchiveBuilder::DirId> open{ArchiveBuilder::kRoot};
    std::int64_t made = 0;
    // A fixed seed gives the same sequence of numbers in every run, and the unsigned arithmetic
    // simply wraps. An added or removed draw shifts all those after it and so changes the archive.
    std::uint32_t rng = 12345;
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
    while (made < entries) {
        const ArchiveBuilder::DirId parent = open[next() % open.size()];
        if (next() % 50 == 0 && open.size() < 100000) {
            open.push_back(b.AddDir(parent, "folder_" + std::to_string(made)));
        } else {
            std::string name = "item_" + std::to_string(made);
            name.append(next() % 10, 'x');
            const auto e = b.AddFile(parent, std::move(name), types[next() % 6], std::string_view{}, next() % 3);
            // The file gets no content; its position and size are made up, so the archive stays
            // small. The mask keeps the position below 2^30 and thus positive as a signed number.
            b.At(e).dataPos = static_cast<std::int32_t>(next() & 0x3FFFFFFF);
            b.At(e).dataSize = static_cast<std::int32_t>(next() % 100000);
        }
        ++made;
    }
    const auto tmp = path.string() + ".tmp";
    std::vector<std::uint8_t> bytes = b.BuildMain();
    {
        // The block ends the life of `f` before the rename, which gives the finished file its
        // final name in one step. A partial file therefore does not pass the exists test above.
        qm::File f;
        if (!f.CreateOrTruncate(tmp) || !f.WriteAt(0, bytes)) return {};
    }
    std::filesystem::rename(tmp, path, ec);
    return path;
}

void BM_LoadDirectory(benchmark::State& state) {
    const auto path = ArchiveOf(state.range(0));
    qm::ArchiveReader reader;
    if (path.empty() || !reader.Open(path.string())) {
        state.SkipWithError("cannot make or open the archive");
        return;
    }
    qm::ItemTable table;
    qm::testing::NullServices services;
    for (auto _ : state) {
        // Every pass loads into the same table. The check after the loop thus also shows that a
        // load replaces the items of the one before and does not add to them.
        const auto report = qm::LoadDirectory(table, reader, services.Bundle());
        benchmark::DoNotOptimize(report);
    }
    if (table.Count() != state.range(0)) state.SkipWithError("the walk did not see every entry");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * table.Count());
    // The max keeps an empty table from causing a division by zero.
    state.counters["bytes_per_item"] =
        static_cast<double>(table.BytesBesideNames()) / static_cast<double>(std::max(1, table.Count()));
    state.counters["name_bytes_per_item"] =
        static_cast<double>(table.NameBytes()) / static_cast<double>(std::max(1, table.Count()));
}

BENCHMARK(BM_LoadDirectory)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
