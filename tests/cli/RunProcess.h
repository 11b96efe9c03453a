// Runs a program with arguments and collects its standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

namespace qm::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + signal number when killed
};

/// Runs `program` with `args` (argv[1]...) in `workDir` (empty: the current folder), standard input empty.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = {});

}  // namespace qm::testing
