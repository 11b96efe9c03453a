// A preloaded library for the process tests: it makes the tool's writing slow enough to be caught
// halfway, and the file system one without unnamed files. Each behaviour is switched on by a variable:
//   QM_SHIM_NO_TMPFILE=1        openat with O_TMPFILE fails with EOPNOTSUPP, as on file systems without it
//   QM_SHIM_WRITE_CHUNK=BYTES   pwrite and copy_file_range move at most this many bytes a call
//   QM_SHIM_WRITE_DELAY_US=N    and wait N microseconds before each
//   QM_SHIM_RENAME_DELAY_US=N   renameat and renameat2 wait N microseconds after each rename
//   QM_SHIM_XDEV=1              copy_file_range fails with EXDEV, as between two file systems
//   QM_SHIM_COUNTS=PATH         at exit, PATH gets the calls made of pread, pwrite and copy_file_range
//                               ("pread N" a line; the 64-bit names counted with them)
// Nothing else changes: every call goes on to the C library's own.
// The C library's fortified inline wrappers would stand in the way of these definitions.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long Setting(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

void Wait(long microseconds) {
    if (microseconds <= 0) return;
    timespec t{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::size_t Capped(std::size_t count) {
    const long chunk = Setting("QM_SHIM_WRITE_CHUNK");
    return chunk > 0 && count > static_cast<std::size_t>(chunk) ? static_cast<std::size_t>(chunk) : count;
}

// A wait keeps errno as the call it precedes or follows left it.
void SlowDown(const char* delay) {
    const int saved = errno;
    Wait(Setting(delay));
    errno = saved;
}

int OpenAt(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE && Setting("QM_SHIM_NO_TMPFILE") != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    using Fn = int (*)(int, const char*, int, ...);
    return Next<Fn>(name)(dirfd, path, flags, mode);
}

std::atomic<long> preads{0};
std::atomic<long> pwrites{0};
std::atomic<long> copies{0};

__attribute__((destructor)) void WriteCounts() {
    const char* path = std::getenv("QM_SHIM_COUNTS");
    if (path == nullptr || *path == '\0') return;
    if (FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "pread %ld\npwrite %ld\ncopy_file_range %ld\n", preads.load(), pwrites.load(), copies.load());
        std::fclose(f);
    }
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    ++preads;
    using Fn = ssize_t (*)(int, void*, size_t, off_t);
    return Next<Fn>("pread")(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
    ++preads;
    using Fn = ssize_t (*)(int, void*, size_t, off_t);
    return Next<Fn>("pread64")(fd, buf, count, offset);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenAt("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return OpenAt("openat64", dirfd, path, flags, mode);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
    ++pwrites;
    SlowDown("QM_SHIM_WRITE_DELAY_US");
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    return Next<Fn>("pwrite")(fd, buf, Capped(count), offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
    ++pwrites;
    SlowDown("QM_SHIM_WRITE_DELAY_US");
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    return Next<Fn>("pwrite64")(fd, buf, Capped(count), offset);
}

ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count, unsigned flags) {
    ++copies;
    if (Setting("QM_SHIM_XDEV") != 0) {
        errno = EXDEV;
        return -1;
    }
    SlowDown("QM_SHIM_WRITE_DELAY_US");
    using Fn = ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned);
    return Next<Fn>("copy_file_range")(in, inOffset, out, outOffset, Capped(count), flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    using Fn = int (*)(int, const char*, int, const char*);
    const int r = Next<Fn>("renameat")(olddirfd, oldpath, newdirfd, newpath);
    SlowDown("QM_SHIM_RENAME_DELAY_US");
    return r;
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    using Fn = int (*)(int, const char*, int, const char*, unsigned);
    const int r = Next<Fn>("renameat2")(olddirfd, oldpath, newdirfd, newpath, flags);
    SlowDown("QM_SHIM_RENAME_DELAY_US");
    return r;
}

}  // extern "C"
