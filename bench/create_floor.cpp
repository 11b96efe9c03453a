// The file system's own floor for an extraction: N files of B bytes made in F folders by T threads with
// the calls an extraction's writers make for each file (openat with O_CREAT | O_EXCL | O_NOFOLLOW, one
// pwrite, close), nothing read and nothing planned. Thread t makes files t, t + T, t + 2T, ... of every
// folder. Prints the median wall time of R runs for each thread count; the folders are emptied between
// runs (not timed).
//
//   qm-create-floor --out /dev/shm/floor --files 200000 --folders 1 --threads 1,2,3,4,8
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path out;
    int files = 200000;
    int folders = 1;
    int size = 1000;
    int reps = 5;
    std::vector<int> threads{1, 2, 3, 4, 8};
};

std::vector<int> ParseList(std::string_view text) {
    std::vector<int> values;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        values.push_back(std::atoi(std::string(text.substr(0, comma)).c_str()));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return values;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: qm-create-floor --out DIR [--files N] [--folders F] [--size B] [--reps R] "
                 "[--threads 1,2,4]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (i + 1 >= argc) Usage();
        const char* v = argv[++i];
        if (a == "--out")
            o.out = v;
        else if (a == "--files")
            o.files = std::atoi(v);
        else if (a == "--folders")
            o.folders = std::atoi(v);
        else if (a == "--size")
            o.size = std::atoi(v);
        else if (a == "--reps")
            o.reps = std::atoi(v);
        else if (a == "--threads")
            o.threads = ParseList(v);
        else
            Usage();
    }
    if (o.out.empty() || o.files <= 0 || o.folders <= 0 || o.size < 0 || o.reps <= 0 || o.threads.empty()) Usage();
    return o;
}

// One run: every folder made afresh, then the files; the seconds the files took.
double Run(const Options& o, int threads) {
    fs::remove_all(o.out);
    fs::create_directories(o.out);
    std::vector<int> dirs;
    for (int f = 0; f < o.folders; ++f) {
        std::string name = "d";
        name += std::to_string(f);
        const fs::path d = o.out / name;
        fs::create_directory(d);
        dirs.push_back(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    const std::vector<char> data(static_cast<std::size_t>(o.size), 'x');
    const int perFolder = o.files / o.folders;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char name[32];
            for (int dir : dirs)
                for (int k = t; k < perFolder; k += threads) {
                    std::snprintf(name, sizeof name, "File_%d.DAT", k);
                    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                    if (fd < 0) {
                        std::perror(name);
                        std::exit(1);
                    }
                    if (!data.empty() && ::pwrite(fd, data.data(), data.size(), 0) < 0) std::exit(1);
                    ::close(fd);
                }
        });
    for (auto& th : pool) th.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int dir : dirs) ::close(dir);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::printf("%d files of %d bytes in %d folder(s), median of %d runs\n", o.files, o.size, o.folders, o.reps);
    for (int threads : o.threads) {
        std::vector<double> times;
        for (int r = 0; r < o.reps; ++r) times.push_back(Run(o, threads));
        std::sort(times.begin(), times.end());
        std::printf("%d thread(s): %.3f s (min %.3f, max %.3f)\n", threads, times[times.size() / 2], times.front(),
                    times.back());
        std::fflush(stdout);
    }
    fs::remove_all(o.out);
    return 0;
}
