// PrepareStandardStreams on POSIX, in a child process whose standard descriptors are closed. A Windows
// handle is not the lowest free number, so no file opened later takes a closed stream's place there.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>
#endif

#include "platform/Platform.h"

namespace {

#if !defined(_WIN32)

/// In a child: closes `closed`, calls PrepareStandardStreams, then checks what stands on 0, 1 and 2.
/// Returns the child's exit status: 0 when all is as expected, otherwise the number of the failed check.
int InChild(const std::vector<int>& closed, bool expectOwnOnTwo) {
    struct stat null {};
    if (stat("/dev/null", &null) != 0) return 100;
    const pid_t pid = fork();
    if (pid == 0) {
        struct stat before {};
        fstat(STDERR_FILENO, &before);
        for (int fd : closed) close(fd);
        if (!qm::platform::PrepareStandardStreams()) _exit(1);
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st {};
            if (fstat(fd, &st) != 0) _exit(2);
            const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            const bool isNull = st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
            if (wasClosed && !isNull) _exit(3);
            const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
            if (wasClosed && mode != (fd == 0 ? O_RDONLY : O_WRONLY)) _exit(4);
            if (fd == 2 && expectOwnOnTwo && (st.st_ino != before.st_ino || st.st_dev != before.st_dev)) _exit(5);
        }
        // The next file opened takes a number past the standard ones.
        const int next = open("/dev/null", O_RDONLY);
        _exit(next > STDERR_FILENO ? 0 : 6);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 200;
}

#endif

TEST(StandardStreamsTest, PosixClosedOnesGetTheNullDevice) {
#if defined(_WIN32)
    GTEST_SKIP() << "Descriptor numbers are POSIX only";
#else
    EXPECT_EQ(InChild({1}, true), 0);
    EXPECT_EQ(InChild({0}, true), 0);
    EXPECT_EQ(InChild({2}, false), 0);
    EXPECT_EQ(InChild({0, 2}, false), 0);
    EXPECT_EQ(InChild({0, 1, 2}, false), 0);
#endif
}

TEST(StandardStreamsTest, PosixOpenOnesAreLeftAsTheyAre) {
#if defined(_WIN32)
    GTEST_SKIP() << "Descriptor numbers are POSIX only";
#else
    EXPECT_EQ(InChild({}, true), 0);
#endif
}

}  // namespace
