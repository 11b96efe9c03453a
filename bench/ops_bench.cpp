// Micro-benchmarks of the item operations: one search step over a table of 10^4..10^6 names, the fill
// of one directory's file list (a list that keeps each row's item index, both list modes), and the
// extraction copy loop (CopyData of small and large data, in the kernel and through the buffer).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/File.h"
#include "operations/App.h"
#include "operations/Browse.h"
#include "operations/DataCopy.h"
#include "operations/Search.h"
#include "support/HeadlessServices.h"

namespace {

namespace fs = std::filesystem;

/// n files in the root, named like a game's resources.
void FillTable(qm::ItemTable& table, std::int64_t n) {
    static const char* kWords[] = {"Texture_", "Sound_", "Model_", "Interface_", "Level_", "Script_"};
    qm::FileRecord f;
    f.typeCode = 0x445458;  // "DTX"
    for (std::int64_t i = 0; i < n; ++i) {
        f.dataPos = static_cast<std::int32_t>(i * 977);
        f.dataSize = static_cast<std::int32_t>(i % 100000);
        table.Append(0, static_cast<std::int32_t>(168 + i * 80), kWords[i % 6] + std::to_string(i), qm::ItemKind::File,
                     f, {});
    }
}

void BM_SearchStep(benchmark::State& state) {
    qm::AppState app;
    FillTable(app.table, state.range(0));
    qm::testing::HeadlessServices sink;
    qm::Services s = sink.Bundle();
    for (auto _ : state) {
        app.search = {};
        qm::FindItem(app, s, "no such name");  // meets nothing: every name is scanned
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchStep)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_FillFileList(benchmark::State& state) {
    qm::AppState app;
    FillTable(app.table, state.range(0));
    qm::testing::HeadlessServices sink;
    sink.mode = state.range(1) ? qm::ListMode::Report : qm::ListMode::List;
    qm::Services s = sink.Bundle();
    for (auto _ : state) {
        qm::FillFileList(app, s, 0);
        benchmark::DoNotOptimize(sink.rowData.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FillFileList)->Args({200000, 0})->Args({200000, 1})->Unit(benchmark::kMillisecond);

/// CopyData of one item's data from a volume into a new file: range(0) bytes, kernel copy or buffer.
void BM_CopyData(benchmark::State& state) {
    const auto size = state.range(0);
    const bool kernel = state.range(1) != 0;
    const fs::path dir = fs::temp_directory_path() / ("qm_ops_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path volumePath = dir / "volume.rez";
    {
        qm::File v;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 4096, 0x5A);
        if (!v.CreateOrTruncate(volumePath) || !v.WriteAt(0, bytes)) {
            state.SkipWithError("cannot write the volume");
            return;
        }
    }
    qm::File volume;
    if (!volume.Open(volumePath, qm::File::Mode::Read)) {
        state.SkipWithError("cannot open the volume");
        return;
    }
    std::int64_t n = 0;
    for (auto _ : state) {
        // A new file each time, as an extraction makes them.
        qm::File out;
        if (!out.CreateReplacing(dir / ("out" + std::to_string(n++)))) {
            state.SkipWithError("cannot create the output");
            break;
        }
        if (qm::CopyData(volume, 4096, size, out, {}, kernel) != qm::CopyResult::Ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * size);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_CopyData)
    ->ArgsProduct({{64, 8 << 10, 1 << 20, 16 << 20}, {0, 1}})
    ->ArgNames({"bytes", "kernel"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
