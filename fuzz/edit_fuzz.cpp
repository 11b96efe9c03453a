// Fuzz target: an edit script on a fuzzed archive. Input: a choice byte (bit 0 the transform, bit 1
// volume 1 present, a copy of the main file, bits 2-3 the volume new data goes to, bits 4-5 the names'
// encoding, bit 6 a type text given), the script's length (two bytes, little-endian), the script, then
// the main file (at most 32 KiB). The script is a list of steps, each an operation byte and its
// arguments: an item path is a byte below 0x80 naming an item of the table (bits 0-4, modulo the items
// and the root; bit 5 as "#N"; bit 6 followed by "/" and a text) or, from 0x80 up, a text ended by a zero
// byte; data is a length byte and that many bytes. Steps: write data, make a directory, remove, move,
// replace, add a file, commit, discard; the script ends with a commit. A refused step says why. A commit
// that fails leaves every file as it was; one that succeeds leaves an archive that walks clean to the
// table the edit holds, and that verify finds clean when it was before.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "operations/Edit.h"
#include "operations/ItemNames.h"
#include "operations/Upkeep.h"
#include "support/TreeOrder.h"

namespace {

namespace fz = qm::fuzz;

constexpr std::size_t kMaxArchive = 32 * 1024;
constexpr std::size_t kMaxScript = 4096;
constexpr int kMaxSteps = 64;
constexpr int kMaxCommits = 4;

const char* const kEncodings[] = {"", "UTF-8", "WINDOWS-1252", "CP932"};

/// The main file and volumes as they are now (the sources of added files lie elsewhere).
fz::Tree Archive(const std::filesystem::path& folder) {
    fz::Tree tree;
    QM_CHECK(fz::ListTree(folder, tree));
    return tree;
}

bool SameFiles(const fz::Tree& a, const fz::Tree& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.kind != j->second.kind || i->second.data != j->second.data) return false;
    return true;
}

std::size_t Problems(const std::filesystem::path& mainPath, std::shared_ptr<const qm::RecordTransform> transform) {
    qm::OpenedArchive a(std::move(transform));
    std::string error;
    QM_CHECK(qm::OpenArchiveForUpkeep(mainPath.string(), a, error));
    return qm::VerifyArchive(a, true).size();
}

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : in_(data, size) {}
    bool Empty() const { return in_.Empty(); }
    std::uint8_t Byte() { return in_.Byte(); }
    std::string Text() { return std::string(in_.Text()); }
    std::vector<std::uint8_t> Data() {
        std::vector<std::uint8_t> d(in_.Byte());
        for (auto& b : d) b = in_.Byte();
        return d;
    }
    std::string Path(const qm::AppState& app) {
        const std::uint8_t b = in_.Byte();
        if (b >= 0x80) return Text();
        const std::int32_t item = (b & 0x1F) % (app.table.Count() + 1);
        std::string path = (b & 0x20) ? "#" + std::to_string(item) : qm::ItemNames(app.table, app.encoding).Path(item);
        if (b & 0x40) path += "/" + Text();
        return path;
    }

private:
    fz::Bytes in_;
};

}  // namespace

QM_FUZZ_TARGET(edit) {
    fz::Bytes in(data, size);
    const std::uint8_t choice = in.Byte();
    std::size_t length = in.Byte();
    length |= static_cast<std::size_t>(in.Byte()) << 8;
    const auto rest = in.Rest();
    const auto scriptBytes = rest.first(std::min({length, kMaxScript, rest.size()}));
    auto archive = rest.subspan(std::min(length, rest.size()));
    if (archive.size() > kMaxArchive) archive = archive.first(kMaxArchive);

    const std::filesystem::path work = fz::Scratch() / "edit";
    const std::filesystem::path folder = work / "archive";
    const std::filesystem::path sources = work / "sources";
    fz::RemoveTree(work, false);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_directories(sources, ec);
    const std::filesystem::path mainPath = folder / "a.rez";
    if (!fz::WriteBytes(mainPath, archive)) return 0;
    if ((choice & 2) && !fz::WriteBytes(folder / "a_1.rez", archive)) return 0;

    const auto transform = fz::TransformFor(choice);
    qm::AppState app;
    if (!fz::OpenArchive(app, mainPath, transform, &app.walk)) return 0;
    app.lockWaitMs = 0;
    std::size_t problems = Problems(mainPath, transform);

    qm::EditOptions options;
    options.volume = (choice >> 2) & 3;
    if (const char* name = kEncodings[(choice >> 4) & 3]; *name) options.encoding = qm::NameEncoding::Named(name);
    if (choice & 0x40) options.typeText = "BIN";
    qm::ArchiveEdit edit(app, options);
    QM_CHECK(edit.Refusal().Failed() == (!app.walk.Clean() || !app.walk.loaded || !app.reader.Writable()));

    const auto commit = [&] {
        const fz::Tree before = Archive(folder);
        const qm::EditResult r = edit.Commit();
        if (!r.Ok()) {
            QM_CHECK(!r.failure.Text().empty() && !r.failure.Cancelled());
            QM_CHECK(!r.tailLeft && SameFiles(Archive(folder), before));
            return;
        }
        QM_CHECK(!edit.Pending());
        // A new walk finds the table the edit holds.
        qm::AppState again;
        qm::WalkReport report;
        QM_CHECK(fz::OpenArchive(again, mainPath, transform, &report));
        QM_CHECK(report.Clean() && report.loaded);
        QM_CHECK(again.table.Count() == app.table.Count());
        // The table held may list new items after the others: both are compared in their trees' order,
        // a parent by its place in that order.
        const std::vector<std::int32_t> held = qm::testing::TreeOrder(app.table);
        const std::vector<std::int32_t> walked = qm::testing::TreeOrder(again.table);
        QM_CHECK(held.size() == walked.size() && static_cast<std::int32_t>(held.size()) == app.table.Count());
        std::vector<std::int32_t> placeHeld(held.size() + 1, 0);
        std::vector<std::int32_t> placeWalked(walked.size() + 1, 0);
        for (std::size_t k = 0; k < held.size(); ++k) {
            placeHeld[static_cast<std::size_t>(held[k])] = static_cast<std::int32_t>(k + 1);
            placeWalked[static_cast<std::size_t>(walked[k])] = static_cast<std::int32_t>(k + 1);
        }
        for (std::size_t k = 0; k < held.size(); ++k) {
            const qm::ItemView a = app.table.At(held[k]);
            const qm::ItemView b = again.table.At(walked[k]);
            const std::int32_t pa = a.parent == 0 ? 0 : placeHeld[static_cast<std::size_t>(a.parent)];
            const std::int32_t pb = b.parent == 0 ? 0 : placeWalked[static_cast<std::size_t>(b.parent)];
            QM_CHECK(pa == pb && a.recordPos == b.recordPos && a.name == b.name && a.kind == b.kind);
            QM_CHECK(app.table.RecordAt(held[k]) == again.table.RecordAt(walked[k]));
        }
        const std::size_t now = Problems(mainPath, transform);
        QM_CHECK(problems > 0 || now == 0);
        problems = now;
    };

    Script script(scriptBytes.data(), scriptBytes.size());
    int commits = 0;
    for (int step = 0; step < kMaxSteps && !script.Empty() && commits < kMaxCommits; ++step) {
        qm::Failure f;
        switch (script.Byte() % 8) {
            case 0: {
                const std::string path = script.Path(app);
                f = edit.WriteData(path, script.Data());
                break;
            }
            case 1:
                f = edit.MakeDirectory(script.Path(app));
                break;
            case 2:
                f = edit.Remove(script.Path(app));
                break;
            case 3: {
                const std::string item = script.Path(app);
                f = edit.Move(item, script.Path(app));
                break;
            }
            case 4: {
                const std::string item = script.Path(app);
                f = edit.Replace(item, script.Data());
                break;
            }
            case 5: {
                const std::string dir = script.Path(app);
                const std::filesystem::path source = sources / ("s" + std::to_string(step));
                if (!fz::WriteBytes(source, script.Data())) return 0;
                f = edit.Add(dir, source, script.Text());
                break;
            }
            case 6:
                ++commits;
                commit();
                break;
            case 7:
                edit.Discard();
                QM_CHECK(!edit.Pending() && edit.PendingFiles() == 0);
                break;
        }
        QM_CHECK(!f.Failed() || !f.Text().empty());
    }
    commit();
    return 0;
}
