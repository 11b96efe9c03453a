// Inputs that once broke the walk fuzzer, kept as files: each must open (or fail to open) and walk
// cleanly with both the built-in and the identity transform.
#include <gtest/gtest.h>

#include <fstream>

#include "ArchiveTestUtil.h"
#include "support/NullServices.h"

namespace qm {
namespace {

TEST(FuzzRegressions, EveryKeptInputWalksCleanly) {
    const std::filesystem::path folder = QM_FUZZ_REGRESSIONS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no kept inputs";
    testing::TempDir dir;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        ++inputs;
        const auto copy = dir / "input.rez";
        std::filesystem::copy_file(entry.path(), copy, std::filesystem::copy_options::overwrite_existing);
        for (auto transform :
             {std::shared_ptr<const RecordTransform>(std::make_shared<BuiltinTransform>()),
              std::shared_ptr<const RecordTransform>(std::make_shared<testing::IdentityTransform>())}) {
            ArchiveReader reader(transform);
            if (!reader.Open(copy.string())) continue;
            ItemTable table;
            testing::FakeServices fake;
            fake.logRows = false;
            LoadDirectory(table, reader, WalkServices{fake, fake, fake});
            EXPECT_LE(table.Count(), reader.FileSize() / 21) << entry.path();
            testing::ExpectChildrenMatchParents(table);
        }
    }
    EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace qm
