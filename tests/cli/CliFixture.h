// The command-line tool's tests: a fresh folder per test, the tool run as a process in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/RunProcess.h"
#include "support/TempFolder.h"

namespace qm::testing {

inline const std::string kCli = QM_CLI_PATH;

/// The text's lines, without their line ends.
inline std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

/// A fresh folder named after `Prefix` for each test, removed after it; the tool runs in it.
class CliFixture : public ::testing::Test {
protected:
    explicit CliFixture(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        dir_ = MakeTempFolder(prefix_);
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    ProcessResult Cli(const std::vector<std::string>& args) { return RunProcess(kCli, args, dir_.string()); }
    ProcessResult Cli(const std::vector<std::string>& args, ProcessOptions options) {
        options.workDir = dir_.string();
        return RunProcess(kCli, args, options);
    }

    std::filesystem::path dir_;

private:
    const char* prefix_;
};

}  // namespace qm::testing
