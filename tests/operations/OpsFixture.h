// A temporary folder with an archive folder and an output folder, an app state, and the recording fake.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/Walk.h"
#include "operations/App.h"
#include "support/ArchiveBuilder.h"
#include "support/FakeServices.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

namespace qm::testing {

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Paths in strings are UTF-8 text, as the core takes them.
inline std::string ReadText(const std::string& utf8) { return ReadText(Utf8Path(utf8)); }
inline void WriteText(const std::string& utf8, std::string_view text) { WriteText(Utf8Path(utf8), text); }

class OpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = qm::testing::MakeTempFolder("qm_ops_");
        ASSERT_FALSE(root.empty());
        arc = root / "arc";
        out = root / "out";
        fs::create_directories(arc);
        fs::create_directories(out);
        app.extractWorkers = TestWorkers();
    }
    /// The extraction's writers in these tests: QM_TEST_WORKERS when set (the suite runs once with 1),
    /// else 4 whatever the machine's cores.
    static int TestWorkers() {
        const char* v = std::getenv("QM_TEST_WORKERS");
        return v && *v ? std::atoi(v) : 4;
    }
    void TearDown() override {
        app.reader.Close();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    /// Writes the archive as arc/x.rez, opens and walks it, and clears the log.
    void Load(ArchiveBuilder& b) {
        mainPath = arc / "x.rez";
        ASSERT_TRUE(b.Write(mainPath));
        Reload();
    }
    void Reload() {
        CloseArchive(app.table, app.reader, fake, fake);
        ASSERT_TRUE(app.reader.Open(mainPath.string()));
        LoadDirectory(app.table, app.reader, WalkServicesOf(s));
        fake.log.clear();
    }

    /// List rows showing the given item indices; `selected` are row positions.
    void SetRows(const std::vector<std::int32_t>& items, const std::vector<std::int32_t>& selected = {}) {
        fake.rows.clear();
        for (auto i : items) fake.rows.push_back({"row", 0, i});
        for (auto r : selected) fake.rows.at(static_cast<std::size_t>(r)).selected = true;
    }

    /// Every path below `dir`, relative, sorted; folders end in "/".
    static std::vector<std::string> Tree(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            std::string rel = GenericUtf8(fs::relative(e.path(), dir));
            if (e.is_directory() && !e.is_symlink()) rel += "/";
            out.push_back(rel);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string OutFolder() const { return out.string(); }

    fs::path root, arc, out, mainPath;
    FakeServices fake;
    AppState app;
    Services s = fake.Bundle();
};

}  // namespace qm::testing
