// Helpers of the archive tests: a temporary folder per test, walking a builder's archive through the
// recording fake, and the check that the children index agrees with the parent fields.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveReader.h"
#include "archive/ItemTable.h"
#include "archive/Walk.h"
#include "base/Texts.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"

namespace qm::testing {

class TempDir {
public:
    TempDir() {
        path_ = MakeTempFolder("qm_archive_");
        if (path_.empty()) ADD_FAILURE() << "no temporary folder";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Every directory's FirstChild/NextSibling chain lists exactly the items whose parent it is, in index order.
inline void ExpectChildrenMatchParents(const ItemTable& t) {
    std::vector<std::vector<std::int32_t>> byParent(static_cast<std::size_t>(t.Count()) + 1);
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        const auto p = t.At(i).parent;
        ASSERT_GE(p, 0);
        ASSERT_LT(p, i);
        if (p != 0) {
            ASSERT_TRUE(t.At(p).IsDirectory()) << "parent of " << i;
        }
        byParent[static_cast<std::size_t>(p)].push_back(i);
    }
    for (std::int32_t d = 0; d <= t.Count(); ++d) {
        if (d != 0 && !t.At(d).IsDirectory()) continue;
        std::vector<std::int32_t> chain;
        for (std::int32_t c = t.FirstChild(d); c != 0 && chain.size() <= static_cast<std::size_t>(t.Count());
             c = t.NextSibling(c))
            chain.push_back(c);
        EXPECT_EQ(chain, byParent[static_cast<std::size_t>(d)]) << "children of " << d;
    }
}

/// "name@parent" for every item, in index order.
inline std::vector<std::string> ItemsOf(const ItemTable& t) {
    std::vector<std::string> out;
    for (std::int32_t i = 1; i <= t.Count(); ++i)
        out.push_back(std::string(t.At(i).name) + "@" + std::to_string(t.At(i).parent));
    return out;
}

/// An archive written by a builder, opened and walked.
struct Walked {
    TempDir dir;
    std::filesystem::path path;
    ArchiveReader reader;
    ItemTable table;
    FakeServices fake;
    WalkReport report;
    bool opened = false;

    explicit Walked(std::shared_ptr<const RecordTransform> transform = nullptr) : reader(std::move(transform)) {}

    void Load() { report = LoadDirectory(table, reader, WalkServices{fake, fake, fake}); }
};

inline std::unique_ptr<Walked> WalkArchive(ArchiveBuilder& b,
                                           std::shared_ptr<const RecordTransform> readWith = nullptr) {
    auto w = std::make_unique<Walked>(std::move(readWith));
    w->path = w->dir / "test.rez";
    EXPECT_TRUE(b.Write(w->path));
    w->opened = w->reader.Open(w->path.string());
    EXPECT_TRUE(w->opened);
    if (w->opened) w->Load();
    return w;
}

inline const std::string kBadItemTypeLine = std::string("message|Error|16|") + text::kBadItemType;
inline const std::string kDamagedLine = std::string("message|Error|16|") + text::kDamagedFileTable;

/// Root: file A, directory D holding files B and C, file E (on volume 1).
inline ArchiveBuilder ExampleArchive(std::shared_ptr<const RecordTransform> transform = nullptr) {
    ArchiveBuilder b(std::move(transform));
    b.AddFile(0, "A", "DDS", "a");
    const auto d = b.AddDir(0, "D");
    b.AddFile(d, "B", "TXT", "bb");
    b.AddFile(d, "C", "", "");
    b.AddFile(0, "E", "PNG", "e", 1);
    return b;
}

}  // namespace qm::testing
