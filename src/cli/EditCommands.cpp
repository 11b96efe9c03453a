// add, rm, mv and mkdir: edits of the archive on the command line, each command one transaction (everything
// staged first, then one commit).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/Texts.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/Edit.h"
#include "operations/PathPattern.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

/// The commit's progress line on standard error ("Adding: 3 files, 1.2 MiB/3.0 MiB"), kept to the
/// terminal's width and redrawn at most every 100 ms, only on a terminal and not with -q; and the
/// interrupt that stops the commit.
class CommitProgress final : public ProgressSink {
public:
    CommitProgress(std::string label, std::int64_t files, bool shown)
        : label_(std::move(label)), files_(files), shown_(shown) {}
    ~CommitProgress() override { Clear(); }
    CommitProgress(const CommitProgress&) = delete;
    CommitProgress& operator=(const CommitProgress&) = delete;

    void Progress(std::int64_t done, std::int64_t total) override {
        if (!shown_ || total <= 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const std::string counts = label_ + ": " + std::to_string(files_) + (files_ == 1 ? " file, " : " files, ") +
                                   HumanBytes(std::min(done, total)) + "/" + HumanBytes(total);
        const std::string line = "\r\033[K" + FitStatusLine(counts, "", platform::StandardErrorColumns());
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        drawn_ = true;
    }
    bool Cancelled() override { return platform::Interrupted(); }

private:
    void Clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

    std::string label_;
    std::int64_t files_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

EditOptions OptionsOf(const Invocation& inv, const NameEncoding& encoding) {
    EditOptions options;
    // Without --encoding the edit chooses from the names the archive holds.
    if (!inv.encodingName.empty()) options.encoding = encoding;
    options.volume = inv.volume;
    if (inv.typeGiven) options.typeText = inv.typeText;
    // The run ends with the commit; only add -v reads the new tree.
    options.refreshTable = inv.command == Command::Add && inv.verbose;
    return options;
}

/// A failure of the edit: "Failed to edit ARCHIVE", then its text on the next line; always kExitFailed.
int Fail(Session& s, const Failure& failure) {
    s.console.ShowFailure(text::kFailedToEdit + s.app.reader.Path(), failure.Text());
    return kExitFailed;
}

/// Calls `f` with each item below directory `dir` (0: the root) and its path, depth first in table order.
template <typename F>
void ForEachBelow(const Session& s, std::int32_t dir, F&& f) {
    const ItemTable& table = s.app.table;
    PathBuilder paths(table, s.names);
    std::vector<std::int32_t> next{table.FirstChild(dir)};
    while (!next.empty()) {
        const std::int32_t i = next.back();
        if (i == 0) {
            next.pop_back();
            continue;
        }
        next.back() = table.NextSibling(i);
        const ItemView item = table.At(i);
        f(i, paths.PathOf(i, item));
        if (item.IsDirectory()) next.push_back(table.FirstChild(i));
    }
}

/// The deepest directory on `path` that exists (0: the root), and its path.
std::pair<std::int32_t, std::string> DeepestDirectory(const Session& s, std::string_view path) {
    std::pair<std::int32_t, std::string> found{0, ""};
    std::string prefix;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (component.empty()) continue;
        if (!prefix.empty()) prefix += '/';
        prefix += component;
        const std::optional<std::int32_t> i = s.names.Resolve(prefix);
        if (!i || *i == 0 || !s.app.table.At(*i).IsDirectory()) break;
        found = {*i, prefix};
    }
    return found;
}

/// Commits what `edit` holds. Interrupts stop the commit from here on; the appended bytes are then cut off
/// again and the failure is Cancelled. kExitOk, or kExitFailed after the message.
int Commit(Session& s, ArchiveEdit& edit, const char* label) {
    if (!edit.Pending()) return kExitOk;
    platform::CatchInterrupts();
    EditResult result;
    {
        CommitProgress progress(label, edit.PendingFiles(), isatty(STDERR_FILENO) == 1 && !s.inv.quiet);
        result = edit.Commit(&progress);
    }
    const std::string text = result.failure.Text();
    // A stop says so alone; a failure names the archive, with its cause on the next line.
    if (result.failure.Cancelled())
        s.Error(text);
    else if (!result.Ok())
        s.console.ShowFailure(text::kFailedToEdit + s.app.reader.Path(), text);
    // The failure's detail names the files when its text shows the detail.
    if (result.tailLeft && text.find(text::kTailLeft) == std::string::npos) s.Error(kTailLeftBehind);
    return result.Ok() ? kExitOk : kExitFailed;
}

/// "Successfully" on standard error, unless -q.
int Succeeded(Session& s) {
    if (!s.inv.quiet) s.services.messages.ShowMessage(text::kSuccessfully, text::kMessage, MB_ICONINFORMATION);
    return kExitOk;
}

}  // namespace

int RunAdd(Session& s) {
    const Invocation& inv = s.inv;
    ArchiveEdit edit(s.app, OptionsOf(inv, s.encoding));
    if (edit.Refusal().Failed()) return Fail(s, edit.Refusal());

    // -v: the items below the deepest directory of --to that exists are compared before and after.
    const auto [base, basePath] = DeepestDirectory(s, inv.toDir);
    std::unordered_set<std::string> before;
    if (inv.verbose) ForEachBelow(s, base, [&](std::int32_t, const std::string& path) { before.insert(path); });

    std::vector<std::string> skipped;
    for (const std::string& path : inv.paths) {
        const Failure failure = edit.Add(inv.toDir, platform::PathFromUtf8(path), {}, &skipped);
        for (const std::string& left : skipped) s.Error(kLeftOut + left);
        skipped.clear();
        if (failure.Failed()) return Fail(s, failure);
    }
    if (const int status = Commit(s, edit, "Adding"); status != kExitOk) return status;

    if (inv.verbose) {
        const std::optional<std::int32_t> now =
            basePath.empty() ? std::optional<std::int32_t>(0) : s.names.Resolve(basePath);
        Output out;
        if (now)
            ForEachBelow(s, *now, [&](std::int32_t, const std::string& path) {
                if (!before.count(path)) out.EscapedLine(path);
            });
        if (!out.Flush()) return kExitFailed;
    }
    return Succeeded(s);
}

int RunRm(Session& s) {
    const Invocation& inv = s.inv;
    ArchiveEdit edit(s.app, OptionsOf(inv, s.encoding));
    if (edit.Refusal().Failed()) return Fail(s, edit.Refusal());

    const ItemTable& table = s.app.table;
    std::vector<char> chosen(static_cast<std::size_t>(table.Count()) + 1, 0);
    for (const std::string& name : inv.items) {
        const std::vector<std::int32_t> found = s.Select(name);
        if (found.empty()) {
            const bool pattern = inv.ignoreCase || PathPattern::IsPattern(name);
            s.Error(std::string(pattern ? kNoMatch : kNoSuchItem) + name);
            return kExitFailed;
        }
        for (std::int32_t i : found) chosen[static_cast<std::size_t>(i)] = 1;
    }
    // What lies below a chosen directory goes with it: only the topmost chosen items are removed, each
    // named by its path, or by its index where an earlier item of the same caption takes the path.
    const auto remove = [&](std::int32_t i) {
        std::string path = s.names.Path(i);
        if (s.names.Resolve(path) != i) path = "#" + std::to_string(i);
        return edit.Remove(path);
    };
    std::vector<char> gone(chosen.size(), 0);
    gone[0] = chosen[0];
    if (chosen[0]) {
        if (const Failure failure = remove(0); failure.Failed()) return Fail(s, failure);
    }
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const std::int32_t parent = table.At(i).parent;
        const bool below = parent >= 0 && parent < i && gone[static_cast<std::size_t>(parent)];
        gone[static_cast<std::size_t>(i)] = below || chosen[static_cast<std::size_t>(i)];
        if (below || !chosen[static_cast<std::size_t>(i)]) continue;
        if (const Failure failure = remove(i); failure.Failed()) return Fail(s, failure);
    }
    std::vector<std::string> removed;
    if (inv.verbose) {
        PathBuilder paths(table, s.names);
        for (std::int32_t i = 1; i <= table.Count(); ++i)
            if (gone[static_cast<std::size_t>(i)]) removed.push_back(paths.PathOf(i));
    }
    if (const int status = Commit(s, edit, "Removing"); status != kExitOk) return status;

    if (inv.verbose) {
        Output out;
        for (const std::string& path : removed) out.EscapedLine(path);
        if (!out.Flush()) return kExitFailed;
    }
    return Succeeded(s);
}

int RunMv(Session& s) {
    const Invocation& inv = s.inv;
    ArchiveEdit edit(s.app, OptionsOf(inv, s.encoding));
    if (edit.Refusal().Failed()) return Fail(s, edit.Refusal());
    if (!s.Resolve(inv.item)) return kExitFailed;
    if (const Failure failure = edit.Move(inv.item, inv.newPath); failure.Failed()) return Fail(s, failure);
    if (const int status = Commit(s, edit, "Moving"); status != kExitOk) return status;
    return Succeeded(s);
}

int RunMkdir(Session& s) {
    const Invocation& inv = s.inv;
    ArchiveEdit edit(s.app, OptionsOf(inv, s.encoding));
    if (edit.Refusal().Failed()) return Fail(s, edit.Refusal());
    for (const std::string& dir : inv.items)
        if (const Failure failure = edit.MakeDirectory(dir); failure.Failed()) return Fail(s, failure);
    if (const int status = Commit(s, edit, "Writing"); status != kExitOk) return status;
    return Succeeded(s);
}

}  // namespace qm::cli
