/*
 * Forks a child, ties its standard descriptors to pipes, /dev/null or a named file, and collects
 * what it writes while it runs. The overload that takes a folder only fills in ProcessOptions and
 * forwards to the full one. There the parent drains both pipes with poll until each has ended,
 * then waits for the child and turns its wait status into one number. A deadline is kept both
 * while output is read and after it has ended.
 */
#include "cli/RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

namespace qm::testing {
namespace {

// Where a child under a file-size limit is told to put its coverage counts: nowhere, so libgcov skips them.
constexpr const char* kNoCounts = "/dev/null";

// Removes libgcov's lines about the counts it could not write under kNoCounts; the tool's own output stays.
void DropSkippedCounts(std::string& err) {
    const std::string prefix = std::string("profiling:") + kNoCounts + "/";
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        // A last line without a line end runs to the end of the text. A line shorter than the
        // prefix compares unequal and is kept.
        if (err.compare(start, prefix.size(), prefix) != 0) kept.append(err, start, end - start);
        start = end;
    }
    err = std::move(kept);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
    ProcessOptions options;
    options.workDir = workDir;
    return RunProcess(program, args, options);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    ProcessResult result;
    // Close-on-exec: the child keeps only the copies made on its standard descriptors.
    int outPipe[2];
    int errPipe[2];
    // Until a child has been waited for, status stays -1, a value that no exit status takes.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // A larger pipe moves large outputs in fewer rounds; where the system refuses, the default serves.
    fcntl(outPipe[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t pid = fork();
    if (pid < 0) return result;
    // The child leaves only through execv or _exit, so it never runs the parent's exit handlers or
    // flushes copies of its buffers.
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        // If the parent runs with descriptor 0 closed, open returns 0 itself, and closing it would
        // take the input away again.
        if (devNull != STDIN_FILENO) close(devNull);
        if (!options.stdoutPath.empty()) {
            const int out = open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (out < 0) _exit(126);
            dup2(out, STDOUT_FILENO);
        } else {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        dup2(errPipe[1], STDERR_FILENO);
        // This follows the dup2 calls, which would otherwise open these descriptors again.
        for (const int fd : options.closed) close(fd);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        if (options.addressSpaceLimit != 0) {
            const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (options.fileSizeLimit != 0) {
            // A coverage build's counts would be cut off by the limit at exit, spoiling the files that
            // every later run merges into: such a child writes none (see DropSkippedCounts).
            setenv("GCOV_PREFIX", kNoCounts, 1);
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        // The folder changes before execv, so a relative program path is looked up from workDir;
        // execv does not search PATH.
        if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of that stream and the
    // loop below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto start = std::chrono::steady_clock::now();
    bool terminated = false;
    int open = 2;
    std::vector<char> buffer(std::size_t{1} << 20);
    while (open > 0) {
        int timeout = -1;
        if (options.terminateAfterMs >= 0 && !terminated) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            // With a deadline of 500 and 620 ms gone this gives 0, so poll does not wait.
            timeout = std::max(0, options.terminateAfterMs - static_cast<int>(elapsed.count()));
        }
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            kill(pid, SIGTERM);
            // The timeout is -1 again from here on: one signal, then reading goes on until both
            // pipes end.
            terminated = true;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (k == 0 && options.onOut)
                    options.onOut(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                else
                    sinks[k]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of stream or a lasting error. The descriptor becomes -1 because poll skips
                // negative entries.
                close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    if (options.terminateAfterMs >= 0 && !terminated) {
        // Both streams ended early (e.g. the child closed them): the deadline still holds.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const auto left = options.terminateAfterMs - elapsed.count();
        if (left > 0) {
            int ws = 0;
            // Looks every 10 ms, so a child that exits in time is reaped here and gets no signal.
            for (int waited = 0; waited < left; waited += 10) {
                if (waitpid(pid, &ws, WNOHANG) == pid) {
                    result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                    return result;
                }
                usleep(10000);
            }
        }
        kill(pid, SIGTERM);
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGTERM (15) gives 143.
    if (WIFEXITED(ws))
        result.status = WEXITSTATUS(ws);
    else if (WIFSIGNALED(ws))
        result.status = 128 + WTERMSIG(ws);
    if (options.fileSizeLimit != 0) DropSkippedCounts(result.err);
    return result;
}

std::int64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
    // bytes.
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

}  // namespace qm::testing
