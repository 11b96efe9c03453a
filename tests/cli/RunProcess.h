// Runs a program with arguments and collects its standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + signal number when killed
};

/// How the child is set up beside the default (standard input empty, output and error collected).
struct ProcessOptions {
    std::string workDir;  // empty: the current folder
    /// Standard descriptors (0, 1, 2) that the child starts with closed, as with `>&-`.
    std::vector<int> closed;
    /// Standard output goes to this file (opened for writing, e.g. "/dev/full") instead of being collected.
    std::string stdoutPath;
    /// The child's address-space limit (RLIMIT_AS) in bytes; 0 leaves it as it is.
    std::uint64_t addressSpaceLimit = 0;
    /// The child's file-size limit (RLIMIT_FSIZE) in bytes, POSIX only; 0 leaves it as it is.
    std::uint64_t fileSizeLimit = 0;
    /// Receives standard output piece by piece instead of ProcessResult::out (for outputs too large to keep).
    std::function<void(std::string_view)> onOut;
    /// Variables set in the child's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    /// Milliseconds after which the child gets SIGTERM (once); negative: never.
    int terminateAfterMs = -1;
};

/// Runs `program` with `args` (argv[1]...) in `workDir` (empty: the current folder), standard input empty.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = {});
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

/// The bytes that the file system holds for the file (less than its size when it has holes); -1 on error.
std::int64_t AllocatedBytes(const std::string& path);

}  // namespace qm::testing
