// POSIX: a closed descriptor is one that fcntl reports as bad; open() takes the lowest free number.
#include "archive/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qm {

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

bool EnsureStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (IsOpen(fd)) continue;
        // The lower descriptors are open by now, so the new one is normally `fd` itself.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

void ShowOutOfMemory() {
    std::fputs("Out of memory\n", stderr);  // standard error is unbuffered: nothing to allocate
    std::fflush(stderr);
}

}  // namespace qm
