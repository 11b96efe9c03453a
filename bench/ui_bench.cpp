// The desktop program's big cases, offscreen: showing a directory of 100,000 files (fill, one model
// reset, the view's layout and paint), filtering and sorting them, and opening an archive of 1,000,000
// entries with its tree.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <string>

#include "operations/Browse.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"

namespace {

namespace fs = std::filesystem;
using qm::testing::ArchiveBuilder;

// A main window on fake services, new for each benchmark. Members are destroyed in reverse order,
// so `window` must stay last: it was given references to `app` and `fake`, which have to outlive
// it.
struct Window {
    qm::AppState app;
    qm::testing::FakeServices fake;
    std::unique_ptr<qm::MainWindow> window;
    Window() {
        window = std::make_unique<qm::MainWindow>(app, qm::NameEncoding());
        // The services are in place before OnMainWindowCreated runs, and the event loop then
        // handles what creation has queued, so that this work does not fall into the first timed
        // iteration.
        window->SetServices(&fake, &fake, &fake);
        window->OnMainWindowCreated(std::nullopt);
        QApplication::processEvents();
    }
};

void BM_FillDirectory(benchmark::State& state) {
    const auto files = static_cast<std::int32_t>(state.range(0));
    // The second argument picks the mode: 0 keeps the one the window starts in, 1 switches to the
    // table view before timing.
    const bool report = state.range(1) != 0;
    Window w;
    qm::FileRecord f;
    f.typeCode = qm::testing::TypeCodeOf("DDS");
    for (std::int32_t i = 0; i < files; ++i) {
        // With 100,000 files the last position is 99,999 * 64 = 6,399,936, well within 32 bits.
        // The items go straight into the table, so no archive file is needed.
        f.dataPos = i * 64;
        f.dataSize = 1000 + i;
        w.app.table.Append(0, 0, "texture_" + std::to_string(i), qm::ItemKind::File, f, {});
    }
    w.window->Tree().AddNode(qm::kNoNode, "ROOT", 0);
    w.window->Tree().Publish();
    if (report) w.window->Run(qm::Command::ViewTable);
    for (auto _ : state) {
        // The click's work: the fill, the reset that shows it, the view's layout and one paint.
        w.window->Tree().SetSelectedNode(0);
        // Qt would put off both layout and painting until the event loop runs, which does not
        // happen inside this loop. doItemsLayout and repaint do the work at once, so it is part of
        // the time measured.
        w.window->List().CurrentView()->doItemsLayout();
        w.window->List().CurrentView()->viewport()->repaint();
        state.PauseTiming();
        if (w.window->List().RowCount() != files) state.SkipWithError("wrong row count");
        // Taking the selection off the root makes the next SetSelectedNode(0) a change again, and
        // deleting the rows lets each fill start from an empty list. Both happen while the timer
        // is paused.
        w.window->Tree().SetSelectedNode(qm::kNoNode);
        w.window->List().DeleteAllRows();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_FillDirectory)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// One keystroke in the filter box over 100,000 rows (filter, reset, layout, one paint), and one header
// click that sorts them by name.
void BM_FilterAndSort(benchmark::State& state) {
    const bool sort = state.range(0) != 0;
    constexpr std::int32_t kFiles = 100000;
    Window w;
    qm::FileRecord f;
    f.typeCode = qm::testing::TypeCodeOf("DDS");
    for (std::int32_t i = 0; i < kFiles; ++i) {
        f.dataPos = i * 64;
        f.dataSize = 1000 + i;
        // 7919 shares no factor with 100,000, so the remainders meet each number from 0 to 99,999
        // once, out of order: 0, 7919, 15838 and so on, with i = 13 giving 2947. The names are
        // therefore distinct and the sort has work to do. The largest product, 791,892,081, still
        // fits 32 bits.
        w.app.table.Append(0, 0, "texture_" + std::to_string((i * 7919) % kFiles), qm::ItemKind::File, f, {});
    }
    w.window->Tree().AddNode(qm::kNoNode, "ROOT", 0);
    w.window->Tree().Publish();
    w.window->Run(qm::Command::ViewTable);
    w.window->Tree().SetSelectedNode(0);
    w.window->List().Publish();
    int round = 0;
    for (auto _ : state) {
        // The two filter texts take turns because a line edit reports a change only when its text
        // differs. "re_12" occurs in 1,111 of the names and "re_1" in 11,111, so the filter
        // narrows and widens in turn.
        if (sort)
            w.window->List().SortBy(0);
        else
            w.window->List().FilterBox()->setText(++round % 2 ? "re_12" : "re_1");
        w.window->List().CurrentView()->doItemsLayout();
        w.window->List().CurrentView()->viewport()->repaint();
    }
    // Counts the rows the directory holds, not the fewer rows that a filter leaves.
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FilterAndSort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 top-level directories of 9 subdirectories of 110 files: 1,000,000 entries, 10,000 directories.
fs::path BigArchive() {
    // The archive stays in the temporary folder and later runs take it as it is. A change to the
    // layout below has no effect until the old file is deleted or the name is changed.
    const fs::path path = fs::temp_directory_path() / "quillmarsh_ui_bench_1m.rez";
    if (fs::exists(path)) return path;
    ArchiveBuilder b;
    // 1,000 top directories and 9,000 below them make 10,000; 9,000 * 110 files add 990,000, which
    // gives the 1,000,000 entries that BM_OpenArchive checks for.
    for (int top = 0; top < 1000; ++top) {
        const auto t = b.AddDir(ArchiveBuilder::kRoot, "dir" + std::to_string(top));
        for (int sub = 0; sub < 9; ++sub) {
            const auto d = b.AddDir(t, "sub" + std::to_string(sub));
            for (int i = 0; i < 110; ++i) {
                std::string name = std::to_string(i);
                name.insert(0, 1, 'f');
                b.AddFile(d, std::move(name), "DDS", std::string_view());
            }
        }
    }
    // Written under another name and renamed when complete, so a run that stops halfway leaves
    // nothing that the exists test above would take for a finished archive. The path is copied
    // first because concat changes it in place.
    const fs::path tmp = fs::path(path).concat(".tmp");
    if (!b.Write(tmp)) return {};
    fs::rename(tmp, path);
    return path;
}

void BM_OpenArchive(benchmark::State& state) {
    const fs::path path = BigArchive();
    if (path.empty()) {
        state.SkipWithError("could not write the archive");
        return;
    }
    Window w;
    for (auto _ : state) {
        w.window->OpenArchive(path.string());
        w.window->Tree().View()->viewport()->repaint();
        state.PauseTiming();
        // 10,001 nodes are the 10,000 directories and the root.
        if (w.app.table.Count() != 1000000 || w.window->Tree().NodeCount() != 10001)
            state.SkipWithError("wrong item or node count");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
// The count is fixed at three, so the library does not choose one by itself for a case this slow.
BENCHMARK(BM_OpenArchive)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform when constructed. A value already in
    // the environment wins, so the benchmarks can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // QApplication has already taken its own options out of argc and argv, and Initialize takes
    // out those of the benchmark library. What is left over is unknown to both and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
