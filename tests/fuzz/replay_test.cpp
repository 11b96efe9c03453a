// Every fuzz target replays its seeds and its kept regression inputs: a property that fails aborts
// with the property's text, naming the input just before.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Seeds.h"

namespace {

namespace fs = std::filesystem;

// Each parameterized test turns a target's name into a folder, lists its regular files with
// InputsIn and hands them to Replay, which looks the name up among the targets and runs that
// function on every file's bytes. An unreadable folder gives an empty list, so the tests check for
// emptiness before replaying.
std::vector<fs::path> InputsIn(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) inputs.push_back(e.path());
    // Directory iteration has no specified order; sorting makes runs replay in the same sequence.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void Replay(const std::string& target, const std::vector<fs::path>& inputs) {
    const auto& targets = qm::fuzz::Targets();
    const auto it = targets.find(target);
    ASSERT_NE(it, targets.end()) << target;
    for (const fs::path& input : inputs) {
        // stderr is unbuffered, so the name is out even when the target aborts on this input.
        std::fprintf(stderr, "replaying %s\n", input.c_str());
        const std::vector<std::uint8_t> bytes = qm::fuzz::ReadBytes(input);
        EXPECT_EQ(it->second(bytes.data(), bytes.size()), 0) << input;
    }
}

class FuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(FuzzReplay, SeedsHoldTheProperties) {
    const fs::path seeds = qm::fuzz::Scratch() / "seeds";
    ASSERT_TRUE(qm::fuzz::WriteSeeds(seeds));
    const std::vector<fs::path> inputs = InputsIn(seeds / GetParam());
    EXPECT_FALSE(inputs.empty());
    Replay(GetParam(), inputs);
}

// Every target keeps inputs there: one that kept none would pass having replayed nothing.
TEST_P(FuzzReplay, RegressionInputsHoldTheProperties) {
    const std::vector<fs::path> inputs = InputsIn(fs::path(QM_FUZZ_REGRESSIONS) / GetParam());
    EXPECT_FALSE(inputs.empty()) << "no inputs kept in fuzz/regressions/" << GetParam();
    Replay(GetParam(), inputs);
}

TEST(FuzzReplay, EveryTargetIsReplayed) {
    std::vector<std::string> names;
    for (const auto& [name, fn] : qm::fuzz::Targets()) names.push_back(name);
    // A target added to the map fails here until it is listed, in the map's iteration order; the
    // Values below need it too, or nothing replays it.
    EXPECT_EQ(names, (std::vector<std::string>{"cli", "component", "edit", "extract", "replace", "resolve", "walk"}));
}

// The parameter becomes the test's suffix, as in Targets/FuzzReplay.SeedsHoldTheProperties/walk,
// so target names must be unique and valid in test names.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values("walk", "component", "resolve", "extract", "replace", "edit", "cli"),
                         [](const auto& target) { return std::string(target.param); });

}  // namespace
