// Running a check without root's power to write any file (POSIX): read-only archives and folders.
#pragma once

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace qm::testing {

/// Runs `check` as a user without the power to write others' files (as root: in a child that drops it).
/// Returns what failed, empty when all held.
inline std::string AsPlainUser(const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string failure = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? check() : "cannot drop root";
        if (failure.empty()) failure = "ok";
        [[maybe_unused]] auto n = ::write(pipeFds[1], failure.data(), failure.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == "ok" ? std::string() : got.empty() ? "the check did not finish" : got;
}

}  // namespace qm::testing
#endif
