// extract, cat and replace: the item operations on the command line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/File.h"
#include "base/Texts.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"
#include "operations/PathPattern.h"
#include "operations/Replace.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

/// "Failed to extract NAME item" with the 8-bit name, as the operations show it.
std::string ItemMessage(const Session& s, std::int32_t i) { return ItemFailedText(s.app.table.At(i).name); }

/// Files and bytes below the chosen items, for the progress line.
ExtractTotals Plan(const ItemTable& table, const std::vector<std::int32_t>& items) {
    ExtractTotals total;
    for (std::int32_t i : items) {
        if (i != 0 && table.At(i).IsFile()) {
            total.files += 1;
            total.bytes += std::max(0, table.At(i).fileRecord().dataSize);
        } else {
            const ExtractTotals t = CountTree(table, i);
            total.files += t.files;
            total.bytes += t.bytes;
        }
    }
    return total;
}

/// An output path as --flat compares them: case folded where the file system folds it.
std::string OutputKey(std::string path) {
    if (kFolderSeparator == '\\')
        for (char& c : path)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
}

/// The paths below FOLDER of the files that --flat extraction of `item` writes ("/"-joined; names that
/// cannot be written left out, as they fail).
std::vector<std::string> FlatOutputs(const Session& s, std::int32_t item) {
    const ItemTable& table = s.app.table;
    std::vector<std::string> out;
    const auto component = [&](std::int32_t i) { return ItemComponent(s.app.encoding, table.At(i)); };
    if (item != 0 && table.At(item).IsFile()) {
        if (const auto c = component(item)) out.push_back(OutputKey(*c));
        return out;
    }
    std::string top;
    if (item != 0 && !table.At(item).name.empty()) {
        const auto c = component(item);
        if (!c) return out;
        top = *c + "/";
    }
    std::vector<std::pair<std::int32_t, std::string>> pending{{item, top}};
    while (!pending.empty()) {
        auto [d, prefix] = std::move(pending.back());
        pending.pop_back();
        for (std::int32_t c = table.FirstChild(d); c != 0; c = table.NextSibling(c)) {
            const ItemView child = table.At(c);
            if (child.IsDirectory() && child.name.empty()) {
                pending.emplace_back(c, prefix);
            } else if (const auto name = component(c)) {
                if (child.IsFile())
                    out.push_back(OutputKey(prefix + *name));
                else if (child.IsDirectory())
                    pending.emplace_back(c, prefix + *name + "/");
            }
        }
    }
    return out;
}

/// Where the items go, told by the extraction: the progress line, the -v lines, the counts.
class Tally final : public ExtractObserver {
public:
    explicit Tally(Session& s) : s_(s) {}

    /// The item whose files come next, and the item that their -v paths start below (0: the root).
    void Next(std::int32_t base) { base_ = base; }

    void Started(std::int32_t item) override { s_.console.FileStarted(item); }
    void Done(std::int32_t item, ExtractOutcome outcome) override {
        const ItemView view = s_.app.table.At(item);
        if (outcome == ExtractOutcome::Failed) ++failed;
        if (outcome == ExtractOutcome::Kept) ++kept;
        if (!view.IsFile()) return;
        s_.console.FileDone(std::max(0, view.fileRecord().dataSize));
        if (outcome == ExtractOutcome::Written && s_.inv.verbose) {
            s_.console.Interrupt();
            out_.EscapedLine(OutputPath(item));
            (void)out_.Flush();  // each line as its file is written, also into a pipe
        }
    }

    std::int64_t failed = 0;
    std::int64_t kept = 0;

private:
    // FOLDER, then the components from below the base down to the item.
    std::string OutputPath(std::int32_t item) const {
        std::vector<std::int32_t> chain;
        for (std::int32_t i = item; i > 0 && i != base_; i = s_.app.table.At(i).parent) chain.push_back(i);
        std::string path = s_.inv.folder;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const ItemView v = s_.app.table.At(*it);
            if (v.IsDirectory() && v.name.empty()) continue;
            if (!path.empty() && path.back() != '/' && path.back() != kFolderSeparator) path += '/';
            path += ItemComponent(s_.app.encoding, v).value_or(std::string());
        }
        return path;
    }

    Session& s_;
    Output out_;
    std::int32_t base_ = 0;
};

}  // namespace

int RunExtract(Session& s) {
    // An interrupt stops the extraction after the files being written; no partial file stays.
    platform::CatchInterrupts();
    const Invocation& inv = s.inv;
    const ItemTable& table = s.app.table;
    std::int64_t failures = 0;
    // Fails the command at once, or with --keep-going counts the failure and goes on.
    const auto failed = [&] {
        ++failures;
        return !inv.keepGoing;
    };

    std::vector<std::int32_t> items;
    std::vector<char> chosen(static_cast<std::size_t>(table.Count()) + 1, 0);
    for (const std::string& name : inv.items) {
        const std::vector<std::int32_t> found = s.Select(name);
        if (found.empty()) {
            const bool pattern = inv.ignoreCase || PathPattern::IsPattern(name);
            s.Error(std::string(pattern ? kNoMatch : kNoSuchItem) + name);
            if (failed()) return kExitFailed;
        }
        for (std::int32_t i : found)
            if (!std::exchange(chosen[static_cast<std::size_t>(i)], 1)) items.push_back(i);
    }
    const bool whole = inv.items.empty();
    if (whole) items.push_back(0);
    if (!inv.flat && !whole) {
        // Paths kept: what lies below a chosen directory comes with it.
        std::erase_if(items, [&](std::int32_t i) {
            if (chosen[0] && i != 0) return true;
            for (std::int32_t p = i == 0 ? 0 : table.At(i).parent; p > 0 && p < i; p = table.At(p).parent)
                if (chosen[static_cast<std::size_t>(p)]) return true;
            return false;
        });
    }
    if (inv.flat && items.size() > 1) {
        // No item lands on a file that an item before it writes.
        std::unordered_set<std::string> written;
        std::vector<std::int32_t> kept;
        for (std::int32_t i : items) {
            const std::vector<std::string> outputs = FlatOutputs(s, i);
            if (std::any_of(outputs.begin(), outputs.end(), [&](const std::string& p) { return written.count(p); })) {
                s.Error(std::string(kWouldReplace) + s.names.Path(i));
                if (failed()) return kExitFailed;
                continue;
            }
            written.insert(outputs.begin(), outputs.end());
            kept.push_back(i);
        }
        items = std::move(kept);
    }

    std::error_code ec;
    // The chosen folder itself may be new. Its name is UTF-8 text, on Windows too.
    std::filesystem::create_directories(std::filesystem::path(std::u8string(inv.folder.begin(), inv.folder.end())), ec);
    s.console.SetFolderAnswer(inv.folder);
    const ExtractTotals plan = Plan(table, items);
    s.console.StartProgress(plan.files, plan.bytes, [&s](std::int32_t i) { return s.names.Path(i); });
    Tally tally(s);
    struct PolicyScope {
        AppState& app;
        ~PolicyScope() { app.extractPolicy = {}; }
    } scope{s.app};
    s.app.extractPolicy = {inv.keepExisting, inv.keepGoing, &tally};

    for (std::int32_t i : items) {
        std::string folder = inv.folder;
        s.console.NextPart();
        const bool file = i != 0 && table.At(i).IsFile();
        const bool flat = inv.flat || whole || i == 0;
        tally.Next(flat ? (i == 0 ? 0 : table.At(i).parent) : 0);
        const std::int64_t failedBefore = tally.failed;
        Failure failure;
        bool ok = false;
        if (!flat)
            ok = ExtractKeepingPath(s.app, s.services, i, folder, &failure);
        else if (file)
            ok = ExtractItem(s.app, s.services, i, folder, &failure);  // as Extract Selected
        else
            ok = ExtractDirectory(s.app, s.services, i, folder, &failure);
        if (ok) continue;
        if (failure.Cancelled()) return kExitFailed;
        // With --keep-going a directory's own failures are shown and counted already.
        if (!failure.Failed() && tally.failed > failedBefore) continue;
        s.services.messages.ShowDetailedMessage(file ? ItemMessage(s, i) : std::string(text::kFailedToExtract),
                                                text::kError, MB_ICONERROR, failure.Text());
        if (failed()) return kExitFailed;
    }
    failures += tally.failed;
    if (inv.quiet && failures == 0 && !s.app.walk.Damaged()) return kExitOk;
    if (tally.kept > 0) s.Error(kKeptPrefix + std::to_string(tally.kept) + kKeptSuffix + (tally.kept == 1 ? "" : "s"));
    if (failures > 0) {
        s.Error(std::to_string(failures) + (failures == 1 ? " item" : " items") + kFailedSuffix);
        return kExitFailed;
    }
    ShowExtracted(s.app, s.services.messages, plan.files);
    return kExitOk;
}

int RunCat(Session& s) {
    const std::optional<std::int32_t> index = s.Resolve(s.inv.item);
    if (!index) return kExitFailed;
    if (*index == 0 || !s.app.table.At(*index).IsFile()) {
        s.Error(std::string(kNotAFile) + s.inv.item);
        return kExitFailed;
    }
    const ItemView item = s.app.table.At(*index);
    const FileRecord& r = item.fileRecord();
    auto fail = [&](const std::string& cause) {
        s.services.messages.ShowDetailedMessage(ItemMessage(s, *index), text::kError, MB_ICONERROR, cause);
        return kExitFailed;
    };
    if (r.dataPos == 0 && r.dataSize == 0) return kExitOk;  // an empty entry holds no data
    File volume;
    const std::string volumePath = s.app.reader.VolumePath(r.volume);
    if (!volume.Open(volumePath, File::Mode::Read)) return fail(volumePath + ": " + volume.LastError());
    // A volume that ends before the data does fails before a byte is written.
    if (!DataInside(volume, r.dataPos, r.dataSize)) return fail(FixedText(Cause::VolumeShort));
    std::vector<std::uint8_t> chunk(std::size_t{1} << 18);
    std::int64_t pos = r.dataPos;
    std::int64_t left = r.dataSize;
    while (left > 0) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
        const std::int64_t got = volume.ReadAt(pos, std::span(chunk.data(), want));
        if (got <= 0) return fail(FixedText(Cause::VolumeShort));  // it shrank meanwhile
        if (!WriteStandardOutput(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got))))
            return kExitFailed;
        pos += got;
        left -= got;
    }
    return FlushStandardOutput() ? kExitOk : kExitFailed;
}

int RunReplace(Session& s) {
    const std::optional<std::int32_t> index = s.Resolve(s.inv.item);
    if (!index) return kExitFailed;
    if (*index == 0 || !s.app.table.At(*index).IsFile()) {
        s.Error(std::string(kNotAFile) + s.inv.item);
        return kExitFailed;
    }
    if (const Failure failure = ReplaceItemData(s.app, *index, s.inv.file); failure.Failed()) {
        s.services.messages.ShowDetailedMessage(text::kFalied, text::kError, MB_ICONERROR, failure.Text());
        return kExitFailed;
    }
    s.services.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    return kExitOk;
}

}  // namespace qm::cli
