// Fuzz target: extraction of a fuzzed archive into a fresh folder. Input: a choice byte (bit 0 the
// transform, bit 1 volumes 1 and 2 present, the rest the encoding), the item to extract (0: the whole
// archive), then the main file (at most 32 KiB; volume 1 is a copy of it, volume 2 its first half).
// Every extraction runs into its own new folder and must write only below it: on success exactly the
// planned files and folders, each file holding its item's bytes; on failure a part of the plan and a
// message. Nothing beside the folders changes. With more than one extraction they must agree.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "operations/Extract.h"
#include "support/HeadlessServices.h"

namespace {

namespace fz = qm::fuzz;

constexpr std::size_t kMaxArchive = 32 * 1024;
constexpr std::int64_t kMaxBytes = 8 << 20;  // the data written per extraction, to keep runs fast

// An extraction of item `index` (0: the root) into `folder`, as the programs call it.
using Extractor = std::function<bool(qm::AppState&, qm::Services&, std::int32_t index, std::string& folder)>;

bool Sequential(qm::AppState& app, qm::Services& s, std::int32_t index, std::string& folder) {
    if (index != 0 && app.table.At(index).IsFile()) return qm::ExtractItem(app, s, index, folder);
    return qm::ExtractDirectory(app, s, index, folder);
}

const std::vector<std::pair<std::string, Extractor>> kExtractors = {{"sequential", Sequential}};

// What an extraction that succeeds makes: each folder, and each file with the item whose data it holds
// (the last one of that name, as it replaces the ones before).
struct Plan {
    std::set<std::string> folders;
    std::map<std::string, std::int32_t> files;
};

void PlanTree(const qm::AppState& app, std::int32_t d, const std::string& prefix, Plan& plan) {
    for (std::int32_t c = app.table.FirstChild(d); c != 0; c = app.table.NextSibling(c)) {
        const qm::ItemView item = app.table.At(c);
        const std::optional<std::string> component = qm::ItemComponent(app.encoding, item);
        if (!component) continue;  // a failure: the plan beyond it only matters as a bound
        if (item.IsFile()) {
            const qm::FileRecord& r = item.fileRecord();
            if (r.dataPos != 0 || r.dataSize != 0) plan.files[prefix + *component] = c;
        } else if (item.IsDirectory()) {
            plan.folders.insert(prefix + *component);
            PlanTree(app, c, prefix + *component + "/", plan);
        }
    }
}

Plan PlanOf(const qm::AppState& app, std::int32_t index) {
    Plan plan;
    if (index == 0) {
        PlanTree(app, 0, "", plan);
        return plan;
    }
    const qm::ItemView item = app.table.At(index);
    const std::optional<std::string> component = qm::ItemComponent(app.encoding, item);
    if (!component) return plan;
    if (item.IsFile()) {
        if (item.fileRecord().dataPos != 0 || item.fileRecord().dataSize != 0) plan.files[*component] = index;
    } else {
        plan.folders.insert(*component);
        PlanTree(app, index, *component + "/", plan);
    }
    return plan;
}

// The bytes that item i's file must hold, read from the volumes as written for this input.
std::vector<std::uint8_t> ItemBytes(const qm::AppState& app, const fz::Tree& volumes, std::int32_t i) {
    const qm::FileRecord r = app.table.At(i).fileRecord();
    const std::string volume = std::filesystem::path(app.reader.VolumePath(r.volume)).filename().string();
    const auto it = volumes.find(volume);
    QM_CHECK(it != volumes.end());
    const std::vector<std::uint8_t>& bytes = it->second.data;
    QM_CHECK(r.dataPos >= 0 && r.dataSize >= 0 &&
             static_cast<std::int64_t>(r.dataPos) + r.dataSize <= static_cast<std::int64_t>(bytes.size()));
    return {bytes.begin() + r.dataPos, bytes.begin() + r.dataPos + r.dataSize};
}

void CheckAgainstPlan(const qm::AppState& app, const fz::Tree& volumes, const Plan& plan, const fz::Tree& made,
                      bool ok) {
    std::size_t files = 0;
    std::size_t folders = 0;
    for (const auto& [path, entry] : made) {
        QM_CHECK(entry.kind != fz::Entry::Kind::Other);  // no link, FIFO or device is ever made
        if (entry.kind == fz::Entry::Kind::Directory) {
            QM_CHECK(plan.folders.count(path) == 1);
            ++folders;
            continue;
        }
        ++files;
        const auto it = plan.files.find(path);
        QM_CHECK(it != plan.files.end());
        if (ok) {
            QM_CHECK(entry.data == ItemBytes(app, volumes, it->second));
            continue;
        }
        // Cut short: the file holds the data of one of the items of its name.
        bool some = false;
        for (std::int32_t c = 1; c <= app.table.Count() && !some; ++c) {
            const qm::ItemView item = app.table.At(c);
            if (!item.IsFile() || item.fileRecord().dataSize < 0 || item.fileRecord().dataPos < 0) continue;
            const std::int64_t end = static_cast<std::int64_t>(item.fileRecord().dataPos) + item.fileRecord().dataSize;
            const std::string volume =
                std::filesystem::path(app.reader.VolumePath(item.fileRecord().volume)).filename().string();
            const auto v = volumes.find(volume);
            if (v == volumes.end() || end > static_cast<std::int64_t>(v->second.data.size())) continue;
            some = entry.data == ItemBytes(app, volumes, c);
        }
        QM_CHECK(some);
    }
    if (ok) QM_CHECK(files == plan.files.size() && folders == plan.folders.size());
}

bool SameTree(const fz::Tree& a, const fz::Tree& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.kind == y.second.kind && x.second.data == y.second.data;
    });
}

}  // namespace

QM_FUZZ_TARGET(extract) {
    fz::Bytes in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::uint8_t selector = in.Byte();
    auto archive = in.Rest();
    if (archive.size() > kMaxArchive) archive = archive.first(kMaxArchive);

    const std::filesystem::path work = fz::Scratch() / "extract";
    fz::RemoveTree(work, false);
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    if (!fz::WriteBytes(work / "a.rez", archive)) return 0;
    if (choice & 2) {
        if (!fz::WriteBytes(work / "a_1.rez", archive) ||
            !fz::WriteBytes(work / "a_2.rez", archive.first(archive.size() / 2)))
            return 0;
    }
    fz::Tree before;
    QM_CHECK(fz::ListTree(work, before));

    qm::AppState app;
    app.encoding = fz::EncodingAt(choice >> 2);
    if (!fz::OpenArchive(app, work / "a.rez", fz::TransformFor(choice))) return 0;
    const std::int32_t index = selector == 0 ? 0 : selector % (app.table.Count() + 1);
    const qm::ExtractTotals totals = qm::CountTree(app.table, index);
    if (totals.bytes > kMaxBytes) return 0;
    if (index != 0 && app.table.At(index).IsFile() && app.table.At(index).fileRecord().dataSize > kMaxBytes) return 0;

    const Plan plan = PlanOf(app, index);
    std::vector<std::pair<bool, fz::Tree>> results;
    for (const auto& [name, extract] : kExtractors) {
        const std::filesystem::path out = work / ("out_" + name);
        std::filesystem::create_directory(out, ec);
        qm::testing::HeadlessServices services;
        qm::Services s = services.Bundle();
        std::string folder = out.string();
        const bool ok = extract(app, s, index, folder);
        fz::Tree made;
        QM_CHECK(fz::ListTree(out, made));
        CheckAgainstPlan(app, before, plan, made, ok);
        results.emplace_back(ok, std::move(made));
    }
    for (const auto& r : results) {
        QM_CHECK(r.first == results.front().first);
        if (r.first) QM_CHECK(SameTree(r.second, results.front().second));
    }

    // Beside the output folders nothing changed: the archive's files are as they were.
    app.reader.Close();
    fz::Tree after;
    QM_CHECK(fz::ListTree(work, after));
    for (auto it = after.begin(); it != after.end();) {
        if (it->first.rfind("out_", 0) == 0)
            it = after.erase(it);
        else
            ++it;
    }
    QM_CHECK(SameTree(after, before));
    return 0;
}
