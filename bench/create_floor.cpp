// The file system's own floor for an extraction: N files of B bytes made in F folders by T threads with
// the system calls an extraction's writers make, nothing read and nothing planned. Each folder is made
// with mkdirat and opened; each file, by default as the writers make it, unnamed and linked in whole:
// openat(folder, ".", O_TMPFILE | O_WRONLY), one pwrite (none for an empty file), linkat by the handle
// (AT_EMPTY_PATH) to its name, and through /proc/self/fd/N from the first refusal on, close.
// --calls proc always links through /proc/self/fd; --calls plain makes it with openat(O_CREAT | O_EXCL |
// O_NOFOLLOW), pwrite, close; --calls rename under a temporary name, then renameat2(RENAME_NOREPLACE).
// With at least as many folders as threads, thread t fills folders t, t + T, ... (as runs of one folder
// go to one writer); with fewer, thread t makes files t, t + T, ... of every folder.
//
// --once: one run with the first thread count, nothing removed, for timing the whole process beside the
// command (bench/floors). Otherwise the median of R runs for each thread count, each timed from the
// first folder made to the last file closed; the output is emptied between runs (not timed).
//
//   qm-create-floor --out /dev/shm/floor --files 200000 --folders 1 --threads 1,2,3,4,8
//   qm-create-floor --out /dev/shm/floor --files 200000 --folders 2000 --size 32 --threads 8 --once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

enum class Calls { Unnamed, Proc, Plain, Rename };

struct Options {
    fs::path out;
    int files = 200000;
    int folders = 1;
    int size = 1000;
    int reps = 5;
    bool once = false;
    Calls calls = Calls::Unnamed;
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
                 "[--threads 1,2,4] [--calls unnamed|proc|plain|rename] [--once]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--once") {
            o.once = true;
            continue;
        }
        if (i + 1 >= argc) Usage();
        const std::string_view v = argv[++i];
        if (a == "--out")
            o.out = std::string(v);
        else if (a == "--files")
            o.files = std::atoi(v.data());
        else if (a == "--folders")
            o.folders = std::atoi(v.data());
        else if (a == "--size")
            o.size = std::atoi(v.data());
        else if (a == "--reps")
            o.reps = std::atoi(v.data());
        else if (a == "--threads")
            o.threads = ParseList(v);
        else if (a == "--calls" && (v == "unnamed" || v == "proc" || v == "plain" || v == "rename"))
            o.calls = v == "unnamed" ? Calls::Unnamed
                      : v == "proc"  ? Calls::Proc
                      : v == "plain" ? Calls::Plain
                                     : Calls::Rename;
        else
            Usage();
    }
    if (o.out.empty() || o.files <= 0 || o.folders <= 0 || o.size < 0 || o.reps <= 0 || o.threads.empty() ||
        *std::min_element(o.threads.begin(), o.threads.end()) <= 0)
        Usage();
    return o;
}

[[noreturn]] void Fail(const char* what, const char* name) {
    std::perror(name);
    std::fprintf(stderr, "qm-create-floor: %s failed\n", what);
    std::exit(1);
}

// Whether a link by the handle still goes through: cleared at the first refusal, as the writers do.
std::atomic<bool> linkByHandle{true};

// Links the unnamed file `fd` in as `name`: by the handle while the kernel allows it, else through /proc.
bool Link(int fd, int dir, const char* name, bool byHandle) {
    if (byHandle && linkByHandle.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        linkByHandle.store(false, std::memory_order_relaxed);
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

// One file under `name` in `dir`, by the chosen calls.
void MakeFile(const Options& o, int dir, const char* name, const std::vector<char>& data, int thread) {
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    char temp[48];
    int fd = -1;
    switch (o.calls) {
        case Calls::Unnamed:
        case Calls::Proc:
            fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            break;
        case Calls::Plain:
            fd = ::openat(dir, name, kCreate, 0666);
            break;
        case Calls::Rename:
            std::snprintf(temp, sizeof temp, ".floor-%d.part", thread);
            fd = ::openat(dir, temp, kCreate, 0666);
            break;
    }
    if (fd < 0) Fail("openat", name);
    if (!data.empty() && ::pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
        Fail("pwrite", name);
    if ((o.calls == Calls::Unnamed || o.calls == Calls::Proc) && !Link(fd, dir, name, o.calls == Calls::Unnamed))
        Fail("linkat", name);
    ::close(fd);
    if (o.calls == Calls::Rename && ::renameat2(dir, temp, dir, name, RENAME_NOREPLACE) != 0) Fail("renameat2", name);
}

// One run: the folders made and opened, then the files; the seconds from the first folder to the end.
double Run(const Options& o, int threads) {
    const int root = ::open(o.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) Fail("open", o.out.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<int> dirs;
    for (int f = 0; f < o.folders; ++f) {
        std::string name = "d";  // not "d" + ...: GCC 12 warns of a false overlap there (-Wrestrict)
        name += std::to_string(f);
        if (::mkdirat(root, name.c_str(), 0777) != 0) Fail("mkdirat", name.c_str());
        dirs.push_back(::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dirs.back() < 0) Fail("openat", name.c_str());
    }
    const std::vector<char> data(static_cast<std::size_t>(o.size), 'x');
    const int perFolder = o.files / o.folders;
    const bool byFolder = o.folders >= threads;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            char name[32];
            for (int d = byFolder ? t : 0; d < o.folders; d += byFolder ? threads : 1)
                for (int k = byFolder ? 0 : t; k < perFolder; k += byFolder ? 1 : threads) {
                    std::snprintf(name, sizeof name, "File_%d.DAT", k);
                    MakeFile(o, dirs[static_cast<std::size_t>(d)], name, data, t);
                }
        });
    for (auto& th : pool) th.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int dir : dirs) ::close(dir);
    ::close(root);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    const char* calls = o.calls == Calls::Unnamed ? "unnamed, linked in by handle (else /proc)"
                        : o.calls == Calls::Proc  ? "unnamed, linked in through /proc"
                        : o.calls == Calls::Plain ? "plain"
                                                  : "renamed";
    std::printf("%d files of %d bytes in %d folder(s), %s, ", o.files, o.size, o.folders, calls);
    if (o.once)
        std::printf("one run\n");
    else
        std::printf("median of %d runs\n", o.reps);
    if (o.once) {
        fs::create_directories(o.out);
        std::printf("%d thread(s): %.3f s\n", o.threads.front(), Run(o, o.threads.front()));
        return 0;
    }
    for (int threads : o.threads) {
        std::vector<double> times;
        for (int r = 0; r < o.reps; ++r) {
            fs::remove_all(o.out);
            fs::create_directories(o.out);
            times.push_back(Run(o, threads));
        }
        std::sort(times.begin(), times.end());
        std::printf("%d thread(s): %.3f s (min %.3f, max %.3f)\n", threads, times[times.size() / 2], times.front(),
                    times.back());
        std::fflush(stdout);
    }
    fs::remove_all(o.out);
    return 0;
}
