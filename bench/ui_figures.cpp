// The desktop program's figures on the benchmark corpora, offscreen, by direct timing (median of
// repetitions): showing C3's one directory of 200,000 files (fill, model reset, layout, one paint) in
// both list modes, opening C2 with its tree shown, one search step over C2 and N1000000, and extracting
// T20000 and T200000 from the window ("Directory" > "Extract" on the root) beside `quillmarsh-cli
// extract -q` of the same archive into the same folder. JSON lines on standard output.
//
//   qm-ui-figures [--corpora DIR] [--reps N] [--only fill|open|search|extract] [--cli PATH] [--out DIR]
#include <QApplication>
#include <QProcess>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "operations/Extract.h"
#include "operations/Search.h"
#include "support/FakeServices.h"
#include "ui/MainWindow.h"

namespace fs = std::filesystem;

namespace {

// Seconds from an arbitrary start on a clock that does not go backwards; useful only as a
// difference of two calls.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Here the untimed step comes after each run, not before it, so a caller that needs a cleared
// state must set it up itself before the first one. The result is the middle time, or the upper of
// the middle two for an even count: {1, 2, 3, 4} gives 3. `reps` must be at least 1.
double Time(int reps, const std::function<void()>& run, const std::function<void()>& after = {}) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        const double a = Now();
        run();
        t.push_back(Now() - a);
        if (after) after();
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

struct Window {
    qm::AppState app;
    qm::testing::FakeServices fake;
    // Declared last and so destroyed first, while `app` and `fake`, which it was given, still
    // exist.
    std::unique_ptr<qm::MainWindow> window;
    Window() {
        fake.logRows = false;
        window = std::make_unique<qm::MainWindow>(app, qm::NameEncoding());
        window->SetServices(&fake, &fake, &fake);
        window->OnMainWindowCreated(std::nullopt);
        QApplication::processEvents();
    }
    // Success is judged by the item count, so an archive without entries counts as not opened.
    // Events are handled here so that work queued by the opening is not charged to the next
    // timing.
    bool Open(const fs::path& p) {
        window->OpenArchive(p.string());
        QApplication::processEvents();
        return app.table.Count() > 0;
    }
};

void Fill(const fs::path& corpora, int reps) {
    Window w;
    if (!w.Open(corpora / "C3" / "C3.rez")) {
        std::fprintf(stderr, "cannot open C3\n");
        return;
    }
    auto show = [&] {
        w.window->Tree().SetSelectedNode(0);  // the root node: all 200,000 files
        w.window->List().CurrentView()->viewport()->repaint();
    };
    // Brings back the state before a click: no node selected, no rows, no events waiting. Without
    // it the next selection of node 0 would not be a change.
    auto hide = [&] {
        w.window->Tree().SetSelectedNode(qm::kNoNode);
        w.window->List().DeleteAllRows();
        QApplication::processEvents();
    };
    // Makes the first timed `show` start from the same empty state as those that follow a `hide`.
    hide();
    const double list = Time(reps, show, hide);
    // The list is empty after the last timed run, so the rows are counted in one more showing that
    // is not timed.
    const std::int32_t rows = [&] {
        show();
        const auto n = w.window->List().RowCount();
        hide();
        return n;
    }();
    w.window->Run(qm::Command::ViewTable);
    hide();
    const double report = Time(reps, show, hide);
    // The limit is printed beside the figures for the reader; nothing here compares them or
    // changes the exit code.
    std::printf("{\"figure\": \"fill C3\", \"rows\": %d, \"list_s\": %.6f, \"report_s\": %.6f, \"limit_s\": 0.1}\n",
                rows, list, report);
    std::fflush(stdout);
}

// With `open` true the opening is timed; otherwise the archive is opened once without timing. The
// search figures follow in both cases, so the "open" run for C2 also prints a search line.
void OpenAndSearch(const fs::path& corpora, const std::string& name, int reps, bool open) {
    Window w;
    const fs::path p = corpora / name / (name + ".rez");
    if (open) {
        const double t = Time(std::max(3, reps / 3), [&] {
            w.window->OpenArchive(p.string());
            w.window->Tree().View()->viewport()->repaint();
        });
        std::printf(
            "{\"figure\": \"open %s with tree\", \"items\": %d, \"nodes\": %d, \"open_s\": %.6f, "
            "\"limit_s\": 2.0}\n",
            name.c_str(), w.app.table.Count(), w.window->Tree().NodeCount(), t);
        std::fflush(stdout);
    } else if (!w.Open(p)) {
        std::fprintf(stderr, "cannot open %s\n", name.c_str());
        return;
    }
    qm::Services s = w.window->Bundle();
    // No name matches: the step scans every name and ends with "End of file".
    const double none = Time(reps, [&] {
        // A fresh search state makes each repetition scan from the start and not carry on from the
        // last one.
        w.app.search = {};
        qm::FindItem(w.app, s, "no such name anywhere");
    });
    // Only the last item matches: the scan, then its directory shown and its row selected.
    const std::string last(w.app.table.At(w.app.table.Count()).name);
    const double atEnd = Time(
        reps,
        [&] {
            w.app.search = {};
            qm::FindItem(w.app, s, last);
            w.window->List().CurrentView()->viewport()->repaint();
        },
        [&] {
            // Leaves no directory shown, so that each repetition has to show it and select the row
            // again.
            w.window->Tree().SetSelectedNode(qm::kNoNode);
            w.window->List().DeleteAllRows();
        });
    std::printf(
        "{\"figure\": \"search step %s\", \"items\": %d, \"no_match_s\": %.6f, \"last_item_s\": %.6f, "
        "\"last\": \"%s\", \"limit_s\": 0.02}\n",
        name.c_str(), w.app.table.Count(), none, atEnd, last.c_str());
    std::fflush(stdout);
}

// The error_code form does not throw, and a folder that does not exist is no error.
void RemoveAll(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

// Times the same extraction from the window and from the command line program, into the same
// folder, so that both write to the same file system and the ratio compares the programs.
void Extract(const fs::path& corpora, const std::string& name, int reps, const std::string& cli, const fs::path& out) {
    Window w;
    const fs::path p = corpora / name / (name + ".rez");
    if (!w.Open(p)) {
        std::fprintf(stderr, "cannot open %s\n", name.c_str());
        return;
    }
    w.window->Tree().SetSelectedNode(0);
    QApplication::processEvents();
    const fs::path target = out / ("qm-ui-extract-" + name);
    // Runs once before the first timing and then after each run. Every extraction thus finds an
    // empty folder, including the first one of the command line series.
    auto clear = [&] {
        RemoveAll(target);
        fs::create_directories(target);
    };
    clear();
    const double gui = Time(
        reps,
        [&] {
            // One answer is queued for each run, so the command gets its folder without a dialog
            // that waits for a person.
            w.fake.folderAnswers.push_back(target.string());
            w.window->Run(qm::Command::ExtractDirectory);
        },
        clear);
    // Holds only if the runs left exactly one message each and the last reports success. With
    // three repetitions a fourth message, such as an error, already makes it false.
    const bool guiOk = w.fake.Messages().size() == static_cast<std::size_t>(reps) &&
                       w.fake.Messages().back() == "message|Message|64|Successfully";
    // This time includes starting the process and opening the archive, while the window above had
    // its archive open before the timing began.
    const double command = Time(
        reps,
        [&] {
            // execute waits until the program has ended, so the whole run lies within the timing.
            QProcess::execute(QString::fromStdString(cli), {"extract", QString::fromStdString(p.string()), "-o",
                                                            QString::fromStdString(target.string()), "-q"});
        },
        clear);
    RemoveAll(target);
    // A ratio above 1 means that the window is slower: 0.3 s against 0.2 s prints as 1.500.
    std::printf(
        "{\"figure\": \"extract %s\", \"files\": %lld, \"gui_s\": %.6f, \"cli_s\": %.6f, \"ratio\": %.3f, "
        "\"gui_ok\": %s, \"limit_ratio\": 2.5}\n",
        name.c_str(), static_cast<long long>(qm::CountTree(w.app.table, 0).files), gui, command, gui / command,
        guiOk ? "true" : "false");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, since it reads the platform then; a value from the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    fs::path corpora =
        std::getenv("QM_CORPUS_DIR") ? fs::path(std::getenv("QM_CORPUS_DIR")) : fs::path("build/corpora");
    int reps = 9;
    std::string only;
    // The default is found from this program's own path: build/bench/qm-ui-figures leads up to
    // build and from there to build/src/cli/quillmarsh-cli.
    std::string cli = (fs::path(argv[0]).parent_path().parent_path() / "src" / "cli" / "quillmarsh-cli").string();
    fs::path out = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--corpora" && i + 1 < argc)
            corpora = argv[++i];
        else if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else if (a == "--out" && i + 1 < argc)
            out = argv[++i];
    }
    // Each figure builds its own window, so none starts with another's state. An empty `only` runs
    // all four, and an unknown word runs none.
    if (only.empty() || only == "fill") Fill(corpora, reps);
    if (only.empty() || only == "open") OpenAndSearch(corpora, "C2", reps, true);
    if (only.empty() || only == "search") OpenAndSearch(corpora, "N1000000", reps, false);
    if (only.empty() || only == "extract") {
        // Extraction is slow, so it gets at most three repetitions: 9 becomes 3, while 1 stays 1.
        const int few = std::max(1, std::min(reps, 3));
        Extract(corpora, "T20000", few, cli, out);
        Extract(corpora, "T200000", few, cli, out);
    }
    return 0;
}
