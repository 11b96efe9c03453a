// Edits in a program that holds the archive open: the archive is opened and walked once, then each of N
// edits is one transaction of its own (an ArchiveEdit, one WriteData of a small file into an existing
// directory, Commit with the table refreshed, as Python's mode "a" and the desktop programs go on using
// it). Each edit is timed whole, and its flushes apart: a fault hook, called before every write and flush
// of a File, makes the main file durable itself (fsync on its own descriptor) and times that, so the
// flush that follows finds nothing to write. Only the main file is written (new data goes to volume 0).
// With --no-refresh each commit leaves the table empty (EditOptions::refreshTable = false) and the archive
// is walked again before the next edit, outside the timing: the commit's own cost, without the table's.
// The archive is edited in place: give it a copy. One JSON line on standard output.
//
//   qm-edit-bench --archive PATH --dir DIR [--edits N] [--size BYTES] [--no-refresh]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/Walk.h"
#include "base/File.h"
#include "operations/App.h"
#include "operations/Edit.h"
#include "support/HeadlessServices.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

std::string Json(const char* key, const Spread& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "\"%s_s\": %.6f, \"%s_min\": %.6f, \"%s_max\": %.6f", key, s.median, key, s.min, key,
                  s.max);
    return buf;
}

/// What the fault hook saw during one commit.
struct FlushClock {
    int fd = -1;  // the main file, for the hook's own fsync
    double seconds = 0;
    int flushes = 0;
    int writes = 0;
    void Reset() { seconds = 0, flushes = 0, writes = 0; }
};
FlushClock gFlush;

}  // namespace

int main(int argc, char** argv) {
    std::string archive;
    std::string dir;
    int edits = 50;
    std::size_t size = 1024;
    bool refresh = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--archive" && i + 1 < argc)
            archive = argv[++i];
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--edits" && i + 1 < argc)
            edits = std::atoi(argv[++i]);
        else if (a == "--size" && i + 1 < argc)
            size = static_cast<std::size_t>(std::strtoull(argv[++i], nullptr, 10));
        else if (a == "--no-refresh")
            refresh = false;
        else {
            std::fprintf(stderr,
                         "usage: qm-edit-bench --archive PATH --dir DIR [--edits N] [--size BYTES] [--no-refresh]\n");
            return 2;
        }
    }
    if (archive.empty() || edits < 1) {
        std::fprintf(stderr, "qm-edit-bench: --archive is required, --edits at least 1\n");
        return 2;
    }

    qm::AppState app;
    qm::testing::HeadlessServices gui;
    const qm::Services services = gui.Bundle();
    const auto openAndWalk = [&] {
        qm::CloseArchive(app.table, app.reader, gui, gui);
        if (!app.reader.Open(archive)) {
            std::fprintf(stderr, "cannot open %s: %s\n", archive.c_str(), app.reader.OpenError().c_str());
            return false;
        }
        app.walk = qm::LoadDirectory(app.table, app.reader, qm::WalkServicesOf(services));
        if (app.walk.Clean() && app.walk.loaded) return true;
        std::fprintf(stderr, "the walk of %s was not clean\n", archive.c_str());
        return false;
    };
    const auto openStart = Clock::now();
    if (!openAndWalk()) return 1;
    const double walk = Since(openStart);
    const std::int32_t entries = app.table.Count();

    gFlush.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (gFlush.fd < 0) {
        std::perror(archive.c_str());
        return 1;
    }
    qm::File::SetFaultHook([](const char* op) {
        if (std::strcmp(op, "flush") == 0) {
            const auto t = Clock::now();
            (void)::fsync(gFlush.fd);
            gFlush.seconds += Since(t);
            ++gFlush.flushes;
        } else {
            ++gFlush.writes;
        }
        return true;
    });

    const std::vector<std::uint8_t> data = [&] {
        std::vector<std::uint8_t> d(size);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 131 + 7);
        return d;
    }();
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';

    // Edit 0 is the first after the walk; the figures are of edits 1..N.
    std::vector<double> total, flush, net, stage, commit;
    int flushesEach = 0, writesEach = 0;
    double first = 0, firstFlush = 0;
    for (int e = 0; e <= edits; ++e) {
        if (!refresh && e > 0 && !openAndWalk()) return 1;
        char name[64];
        std::snprintf(name, sizeof name, "EditBench_%06d.DAT", e);
        gFlush.Reset();
        const auto t0 = Clock::now();
        qm::EditOptions options;
        options.refreshTable = refresh;
        qm::ArchiveEdit edit(app, options);
        if (edit.Refusal().Failed()) {
            std::fprintf(stderr, "edit refused: %s\n", edit.Refusal().Text().c_str());
            return 1;
        }
        if (const qm::Failure f = edit.WriteData(prefix + name, data); f.Failed()) {
            std::fprintf(stderr, "WriteData failed: %s\n", f.Text().c_str());
            return 1;
        }
        const double staged = Since(t0);
        const auto t1 = Clock::now();
        const qm::EditResult r = edit.Commit();
        const double committed = Since(t1);
        const double all = Since(t0);
        if (!r.Ok()) {
            std::fprintf(stderr, "commit failed: %s\n", r.failure.Text().c_str());
            return 1;
        }
        if (e == 0) {
            first = all;
            firstFlush = gFlush.seconds;
            continue;
        }
        total.push_back(all);
        flush.push_back(gFlush.seconds);
        net.push_back(all - gFlush.seconds);
        stage.push_back(staged);
        commit.push_back(committed - gFlush.seconds);
        flushesEach = gFlush.flushes;
        writesEach = gFlush.writes;
    }
    qm::File::SetFaultHook({});
    ::close(gFlush.fd);
    if (!refresh && !openAndWalk()) return 1;
    if (app.table.Count() != entries + edits + 1) {
        std::fprintf(stderr, "the table holds %d items, expected %d\n", app.table.Count(), entries + edits + 1);
        return 1;
    }

    std::printf(
        "{\"archive\": \"%s\", \"entries\": %d, \"edits\": %d, \"size\": %zu, \"refresh\": %s, \"walk_s\": %.6f, "
        "\"first_s\": %.6f, \"first_flush_s\": %.6f, %s, %s, %s, %s, %s, \"flushes_per_edit\": %d, "
        "\"writes_per_edit\": %d}\n",
        archive.c_str(), entries, edits, size, refresh ? "true" : "false", walk, first, firstFlush,
        Json("edit", SpreadOf(total)).c_str(), Json("flush", SpreadOf(flush)).c_str(),
        Json("net", SpreadOf(net)).c_str(), Json("stage", SpreadOf(stage)).c_str(),
        Json("commit_net", SpreadOf(commit)).c_str(), flushesEach, writesEach);
    return 0;
}
