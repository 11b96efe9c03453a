// The preview decoders' fuzz targets replay their seeds and every input kept under
// fuzz/regressions/TARGET/: a property that fails aborts with its text, naming the input just before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PreviewSeeds.h"

namespace {

namespace fs = std::filesystem;

// A folder that can't be opened gives an empty list instead of an exception, because of the error
// code, so callers must check for empty themselves. Directory order is unspecified; sorting makes
// each run replay in the same order.
std::vector<fs::path> InputsIn(const fs::path& folder) {
    std::vector<fs::path> inputs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file()) inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

void Replay(const std::string& target, const std::vector<fs::path>& inputs) {
    const auto& targets = qm::fuzz::Targets();
    const auto it = targets.find(target);
    ASSERT_NE(it, targets.end()) << target;
    for (const fs::path& input : inputs) {
        // Printed before the call, since a target that aborts ends the process and no later
        // assertion could name the input.
        std::fprintf(stderr, "replaying %s\n", input.c_str());
        const std::vector<std::uint8_t> bytes = qm::fuzz::ReadBytes(input);
        EXPECT_EQ(it->second(bytes.data(), bytes.size()), 0) << input;
    }
}

class PreviewFuzzReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(PreviewFuzzReplay, SeedsHoldTheProperties) {
    const fs::path seeds = qm::fuzz::Scratch() / "seeds";
    ASSERT_TRUE(qm::fuzz::WritePreviewSeeds(seeds));
    // Seeds lie in one subfolder per target, so the parameter is both the folder name and the key
    // that Replay looks up.
    const std::vector<fs::path> inputs = InputsIn(seeds / GetParam());
    EXPECT_FALSE(inputs.empty());
    Replay(GetParam(), inputs);
}

// Every target keeps inputs there: one that kept none would pass having replayed nothing.
TEST_P(PreviewFuzzReplay, RegressionInputsHoldTheProperties) {
    const std::vector<fs::path> inputs = InputsIn(fs::path(QM_FUZZ_REGRESSIONS) / GetParam());
    EXPECT_FALSE(inputs.empty()) << "no inputs kept in fuzz/regressions/" << GetParam();
    Replay(GetParam(), inputs);
}

// A plain test, run once and not per parameter. The comparison is exact, so a newly registered
// target fails here until it is listed; add it to the instantiation's values below too, or its
// inputs are not replayed.
TEST(PreviewFuzzReplay, EveryTargetIsReplayed) {
    std::vector<std::string> names;
    for (const auto& [name, fn] : qm::fuzz::Targets()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"dds", "text", "tga", "vorbis", "wav"}));
}

// The generator ends each test's name with its target, as in SeedsHoldTheProperties/dds, in place
// of an index.
INSTANTIATE_TEST_SUITE_P(Targets, PreviewFuzzReplay, ::testing::Values("dds", "tga", "wav", "vorbis", "text"),
                         [](const auto& target) { return std::string(target.param); });

}  // namespace
