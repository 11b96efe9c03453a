// Scaling runs over the N* corpora (10^3..10^6 entries): the walk, a fill of every directory's file list,
// one search step over all names and a whole extraction, each as time per entry; and the in-process
// figures the desktop program is held to (fill of C3's one directory, opening C2 with its tree, one search
// step over 10^6 names). Direct timing, median of repetitions; JSON lines on standard output.
//
//   qm-scaling [--corpora DIR] [--reps N] [--tmp DIR] [--targets] [CORPUS...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/Walk.h"
#include "operations/App.h"
#include "operations/Browse.h"
#include "operations/Extract.h"
#include "operations/Search.h"
#include "support/HeadlessServices.h"

namespace fs = std::filesystem;

namespace {

// Seconds on the monotonic clock. The start point is arbitrary, so a single value means nothing;
// callers subtract two of them, and a change of the system time cannot disturb the difference.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Takes the vector by value, so sorting leaves the caller's copy alone. An odd count gives the
// middle value, an even count the mean of the middle two: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and
// gives 2.5. The vector must not be empty, since v[n / 2 - 1] would then index outside it.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Median seconds of `reps` calls of `run`, each after an untimed `prepare`.
double Time(int reps, const std::function<void()>& run, const std::function<void()>& prepare = {}) {
    std::vector<double> t;
    // At least one repetition is needed, as Median cannot take an empty vector; main raises --reps
    // to 1 for this reason.
    for (int i = 0; i < reps; ++i) {
        if (prepare) prepare();
        const double a = Now();
        run();
        t.push_back(Now() - a);
    }
    return Median(t);
}

// One archive's state together with the headless services it is shown on, so that a case can read
// back the rows and nodes after a run.
struct Opened {
    qm::AppState app;
    qm::testing::HeadlessServices gui;
};

// Opens `path` in `o` and walks it into the table. It can be called again on the same `o`, which
// is how the walk and open timings repeat it. False means that the file did not open or that the
// walk report was not clean; only the first of these prints a message.
bool OpenAndWalk(Opened& o, const std::string& path) {
    qm::Services s = o.gui.Bundle();
    // Closing comes first, so every pass after the first also pays for closing the archive of the
    // pass before.
    qm::CloseArchive(o.app.table, o.app.reader, o.gui, o.gui);
    if (!o.app.reader.Open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    const qm::WalkReport r = qm::LoadDirectory(o.app.table, o.app.reader, qm::WalkServicesOf(s));
    return r.Clean();
}

/// One search step that meets no name: the whole table is scanned.
double SearchStep(Opened& o, int reps) {
    qm::Services s = o.gui.Bundle();
    return Time(reps, [&] {
        // The search state is reset so that each repetition starts from the same point and not
        // from what the previous step left behind.
        o.app.search = {};
        qm::FindItem(o.app, s, "no such name anywhere");
    });
}

// Measures each corpus on one Opened and prints one line for it. The steps depend on their order:
// the fills, the search and the extraction all work on the table that the walk has filled. The
// first corpus that fails to open or walk ends the run with 1, and those after it are not
// measured.
int Scaling(const fs::path& corpora, const std::vector<std::string>& names, int reps, const fs::path& tmp,
            const std::vector<int>& workers) {
    for (const auto& name : names) {
        const fs::path dir = corpora / name;
        const std::string path = (dir / (name + ".rez")).string();
        Opened o;
        if (!OpenAndWalk(o, path)) return 1;
        const std::int32_t entries = o.app.table.Count();
        // From a million entries on, the walk gets a third of the repetitions but at least three:
        // 9 gives 3, 30 gives 10.
        const int walkReps = entries >= 1000000 ? std::max(3, reps / 3) : reps;
        const double walk = Time(walkReps, [&] { OpenAndWalk(o, path); });
        const std::size_t tableBytes = o.app.table.BytesBesideNames() + o.app.table.NameBytes();

        qm::Services s = o.gui.Bundle();
        // Index 0 stands for the root, which the loop cannot find because the table's items run
        // from 1 to Count() inclusive. It is added by hand here and subtracted again when the
        // directories are printed.
        std::vector<std::int32_t> dirs{0};
        for (std::int32_t i = 1; i <= entries; ++i)
            if (o.app.table.At(i).IsDirectory()) dirs.push_back(i);
        std::size_t rows = 0;
        const double fill = Time(reps, [&] {
            // Starting from zero in each repetition leaves `rows` with the total of one pass, not
            // of all of them. That total is printed as the number of files.
            rows = 0;
            for (std::int32_t d : dirs) {
                qm::FillFileList(o.app, s, d);
                rows += o.gui.rowData.size();
            }
        });
        // The same fill is timed again in report mode, then the mode goes back to List so that the
        // later steps do not run in report mode.
        o.gui.mode = qm::ListMode::Report;
        const double fillReport = Time(reps, [&] {
            for (std::int32_t d : dirs) qm::FillFileList(o.app, s, d);
        });
        o.gui.mode = qm::ListMode::List;
        const double search = SearchStep(o, reps);

        const fs::path out = tmp / ("x-" + name);
        std::string folder = out.string();
        // Turns false at the first failed extraction and stays so through the runs by worker count
        // below. The call stands to the left of &&; the other way round, a failure would make
        // later repetitions skip the extraction and time nothing.
        bool extracted = true;
        // Half the repetitions but at least three, so 9 gives 4; a corpus of a million entries
        // gets exactly three.
        const int extractReps = entries >= 1000000 ? 3 : std::max(3, reps / 2);
        const double extract = Time(
            extractReps,
            [&] {
                // Each call gets its own copy, so whatever it does to its argument cannot reach
                // the next repetition.
                std::string f = folder;
                extracted = qm::ExtractDirectory(o.app, s, 0, f) && extracted;
            },
            [&] {
                // An empty folder before each run makes every repetition create its files anew;
                // the deletion stays outside the timing.
                fs::remove_all(out);
                fs::create_directories(out);
            });
        // The same extraction with each number of writers.
        std::string byWorkers;
        for (int w : workers) {
            o.app.extractWorkers = w;
            const double t = Time(
                extractReps,
                [&] {
                    std::string f = folder;
                    extracted = qm::ExtractDirectory(o.app, s, 0, f) && extracted;
                },
                [&] {
                    fs::remove_all(out);
                    fs::create_directories(out);
                });
            char entry[64];
            // Builds the inside of a JSON object, with a comma before each pair except the first.
            // Workers 1 and 2 give a text like "1": 0.500000, "2": 0.300000, which the final line
            // puts between braces.
            std::snprintf(entry, sizeof entry, "%s\"%d\": %.6f", byWorkers.empty() ? "" : ", ", w, t);
            byWorkers += entry;
        }
        o.app.extractWorkers = 0;
        fs::remove_all(out);

        // A double, so that the divisions below keep their fractions. Seconds over entries times
        // 1e9 is nanoseconds per entry: 0.25 s for 1,000,000 entries prints as 250.0.
        const auto n = static_cast<double>(entries);
        std::printf(
            "{\"corpus\": \"%s\", \"entries\": %d, \"files\": %zu, \"directories\": %zu, \"table_bytes\": %zu, "
            "\"walk_s\": %.6f, \"fill_s\": %.6f, \"fill_report_s\": %.6f, \"search_step_s\": %.6f, "
            "\"extract_s\": %.6f, \"extract_workers_s\": {%s}, \"extract_ok\": %s, "
            "\"walk_ns_per_entry\": %.1f, \"fill_ns_per_entry\": %.1f, \"fill_report_ns_per_entry\": %.1f, "
            "\"search_ns_per_entry\": %.2f, \"extract_ns_per_entry\": %.1f}\n",
            name.c_str(), entries, rows, dirs.size() - 1, tableBytes, walk, fill, fillReport, search, extract,
            byWorkers.c_str(), extracted ? "true" : "false", walk / n * 1e9, fill / n * 1e9, fillReport / n * 1e9,
            search / n * 1e9, extract / n * 1e9);
        // Flushed per corpus, so finished results are out even if a later corpus stops the run.
        std::fflush(stdout);
    }
    return 0;
}

/// The desktop program's in-process figures, on the list and tree services above.
int Targets(const fs::path& corpora, int reps) {
    {
        // Each archive has its own block and its own Opened, which is released before the next one
        // is loaded.
        Opened o;
        const std::string c3 = (corpora / "C3" / "C3.rez").string();
        if (!OpenAndWalk(o, c3)) return 1;
        qm::Services s = o.gui.Bundle();
        std::size_t rows = 0;
        const double fill = Time(reps, [&] {
            qm::FillFileList(o.app, s, 0);
            rows = o.gui.rowData.size();
        });
        o.gui.mode = qm::ListMode::Report;
        const double fillReport = Time(reps, [&] { qm::FillFileList(o.app, s, 0); });
        std::printf(
            "{\"target\": \"fill C3\", \"rows\": %zu, \"list_s\": %.6f, \"report_s\": %.6f, \"limit_s\": 0.1}\n", rows,
            fill, fillReport);
    }
    {
        Opened o;
        const std::string c2 = (corpora / "C2" / "C2.rez").string();
        std::size_t nodes = 0;
        // At least three passes are timed. The first has no earlier archive to close, the later
        // ones do; `nodes` keeps the count of the last pass.
        const double open = Time(std::max(3, reps / 3), [&] {
            OpenAndWalk(o, c2);
            nodes = o.gui.nodeData.size();
        });
        std::printf(
            "{\"target\": \"open C2 with tree\", \"items\": %d, \"nodes\": %zu, \"open_s\": %.6f, "
            "\"limit_s\": 2.0}\n",
            o.app.table.Count(), nodes, open);
        // Searches the table that the last timed open has left in place.
        const double search = SearchStep(o, reps);
        std::printf("{\"target\": \"search step C2\", \"items\": %d, \"step_s\": %.6f, \"limit_s\": 0.02}\n",
                    o.app.table.Count(), search);
    }
    {
        Opened o;
        const std::string n6 = (corpora / "N1000000" / "N1000000.rez").string();
        if (!OpenAndWalk(o, n6)) return 1;
        const double search = SearchStep(o, reps);
        std::printf("{\"target\": \"search step N1000000\", \"items\": %d, \"step_s\": %.6f, \"limit_s\": 0.02}\n",
                    o.app.table.Count(), search);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path corpora =
        std::getenv("QM_CORPUS_DIR") ? fs::path(std::getenv("QM_CORPUS_DIR")) : fs::path("build/corpora");
    // On Linux this folder is held in memory, so by default the extraction figures leave out the
    // speed of a disk.
    fs::path tmp = "/dev/shm";
    int reps = 9;
    bool targets = false;
    std::vector<int> workers{1, 2, 4, 8};
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--corpora" && i + 1 < argc) {
            corpora = argv[++i];
        } else if (a == "--reps" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and max turns that into one repetition.
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--tmp" && i + 1 < argc) {
            tmp = argv[++i];
        } else if (a == "--workers" && i + 1 < argc) {
            workers.clear();
            // Cuts one number off the front per round: "1,2,4" gives 1 and leaves "2,4". The last
            // piece has no comma, so substr takes all of it and the list becomes empty, which ends
            // the loop. An empty piece or a 0 counts as 1.
            for (std::string_view list = argv[++i]; !list.empty();) {
                const auto comma = list.find(',');
                workers.push_back(std::max(1, std::atoi(std::string(list.substr(0, comma)).c_str())));
                list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            }
        } else if (a == "--targets") {
            targets = true;
        } else if (a == "-h" || a == "--help") {
            std::printf(
                "usage: qm-scaling [--corpora DIR] [--reps N] [--tmp DIR] [--workers 1,2,4,8] [--targets] "
                "[CORPUS...]\n");
            return 0;
        } else {
            names.push_back(a);
        }
    }
    // The process id keeps runs at the same time apart, and the removal at the end touches only
    // this run's own folder.
    tmp /= "qm-scaling-" + std::to_string(::getpid());
    std::error_code ec;
    fs::create_directories(tmp, ec);
    int rc = Scaling(corpora, names, reps, tmp, workers);
    // Without corpus names Scaling has nothing to loop over and returns 0, so --targets alone goes
    // straight to the targets.
    if (rc == 0 && targets) rc = Targets(corpora, reps);
    fs::remove_all(tmp, ec);
    return rc;
}
