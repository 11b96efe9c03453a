// The desktop layer's big cases: every match of a name search over 10^4..10^6 names (one list of item
// indexes, the rows' texts made as they are drawn), a dragged file's bytes read from its volume in
// the 64 KiB pieces a drop target asks for, and an edit's cost beside the open's: opening an archive of
// 10^5..10^6 entries, and adding one file to it and showing the result (the commit and the walk after).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "desktop/DragStream.h"
#include "desktop/SearchResults.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

/// n files in 100 directories, named like a game's resources.
void FillTable(qm::ItemTable& table, std::int64_t n) {
    static const char* kWords[] = {"Texture_", "Sound_", "Model_", "Interface_", "Level_", "Script_"};
    qm::FileRecord f;
    f.typeCode = qm::testing::TypeCodeOf("DTX");
    std::int32_t dir = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i % (n / 100 + 1) == 0) {
            table.Append(0, static_cast<std::int32_t>(168 + i * 80), "Dir" + std::to_string(i), qm::ItemKind::Directory,
                         {}, {});
            dir = table.Count();
        }
        f.dataSize = static_cast<std::int32_t>(i % 100000);
        table.Append(dir, static_cast<std::int32_t>(168 + i * 80), kWords[i % 6] + std::to_string(i),
                     qm::ItemKind::File, f, {});
    }
}

// "Sound_" matches a sixth of the names; the first screen of rows gets its texts.
void BM_FindAllItems(benchmark::State& state) {
    qm::AppState app;
    FillTable(app.table, state.range(0));
    for (auto _ : state) {
        const qm::SearchResults results{"sound_", qm::FindAllItems(app, "sound_")};
        for (std::size_t r = 0; r < 40 && r < results.items.size(); ++r)
            benchmark::DoNotOptimize(qm::ResultPath(app, results.items[r]));
        benchmark::DoNotOptimize(results.items.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindAllItems)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StreamedRead(benchmark::State& state) {
    const fs::path folder = qm::testing::MakeTempFolder("qm-bench-stream-");
    const auto size = static_cast<std::size_t>(state.range(0));
    qm::testing::ArchiveBuilder b;
    b.AddFile(qm::testing::ArchiveBuilder::kRoot, "big", "BIN", std::string(size, 'x'));
    const std::string archive = qm::testing::GenericUtf8(folder / "s.rez");
    if (!b.Write(archive)) state.SkipWithError("no archive");
    qm::StreamedFile file{"big.BIN", archive, b.DataPos(0), static_cast<std::int64_t>(size)};
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        qm::StreamedFileReader reader(file);
        if (!reader.Open()) state.SkipWithError("no volume");
        while (reader.Read(buffer) > 0) benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_StreamedRead)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

class QuietWindow final : public qm::DesktopWindow, public qm::WorkView {
public:
    qm::testing::FakeServices fake;
    qm::Services WindowServices() override { return fake.Bundle(); }
    void CloseWindow() override {}
    void ShowProperties(const std::vector<std::string>&) override {}
    void TogglePreviewPane() override {}
    void ClearRecentArchives() override {}
    void RunUpkeep(qm::Command) override {}
    void ShowStatus(std::string_view) override {}
    void ShowProgress(int) override {}
    void ShowBusy(bool) override {}
    void Pump() override {}
};

/// n one-byte files in n/1000 directories of ROOT.
std::string EditArchive(const fs::path& folder, std::int64_t n) {
    qm::testing::ArchiveBuilder b;
    const std::int64_t dirs = n / 1000 + 1;
    std::vector<std::int32_t> dir;
    for (std::int64_t d = 0; d < dirs; ++d)
        dir.push_back(b.AddDir(qm::testing::ArchiveBuilder::kRoot, "Dir" + std::to_string(d)));
    for (std::int64_t i = 0; i + dirs < n; ++i)
        b.AddFile(dir[static_cast<std::size_t>(i % dirs)], "Texture_" + std::to_string(i), "DTX",
                  std::string_view("x"));
    const std::string archive = qm::testing::GenericUtf8(folder / "e.rez");
    return b.Write(archive) ? archive : std::string();
}

struct DesktopBench {
    explicit DesktopBench(std::int64_t n) : folder(qm::testing::MakeTempFolder("qm-bench-desktop-edit-")) {
        archive = EditArchive(folder, n);
        qm::testing::WriteText(folder / "new.dds", "new");
        window.fake.logRows = false;
        window.fake.onSelectionChanged = [this](std::int32_t cause) { desktop.OnTreeSelectionChanged(cause); };
    }
    ~DesktopBench() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    std::string archive;
    qm::AppState app;
    QuietWindow window;
    qm::Desktop desktop{app, window, window};
};

void BM_DesktopOpen(benchmark::State& state) {
    DesktopBench bench(state.range(0));
    if (bench.archive.empty()) state.SkipWithError("no archive");
    for (auto _ : state) {
        bench.desktop.OpenArchive(bench.archive);
        bench.window.fake.SetSelectedNode(0);
    }
}
BENCHMARK(BM_DesktopOpen)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Each step adds the file into ROOT and shows the walked tree; the undo after it is not timed.
void BM_DesktopAddOneFile(benchmark::State& state) {
    DesktopBench bench(state.range(0));
    if (bench.archive.empty()) state.SkipWithError("no archive");
    bench.desktop.OpenArchive(bench.archive);
    bench.window.fake.SetSelectedNode(0);
    const std::string file = qm::testing::GenericUtf8(bench.folder / "new.dds");
    for (auto _ : state) {
        bench.desktop.Paste({file});
        state.PauseTiming();
        if (!bench.desktop.Run(qm::Command::Undo)) state.SkipWithError("not added");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DesktopAddOneFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
