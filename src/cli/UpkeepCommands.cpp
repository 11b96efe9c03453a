// verify, compact and create: archive upkeep on the command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/Texts.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/Upkeep.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

// The encoding and transform of a run; false after the message (exit status in `status`).
bool Prepare(const Invocation& inv, std::optional<NameEncoding>& encoding, TransformChoice& transform, int& status) {
    // Messages go through a default encoding, because none is settled until this function
    // succeeds. Callers may dereference `encoding` only after a true result, and `status` is
    // written only on failure.
    const NameEncoding fallback;
    encoding = NameEncoding::Named(inv.encodingName);
    if (!encoding) {
        Console(fallback, false).Error(std::string(kUnknownEncoding) + inv.encodingName);
        status = kExitUsage;
        return false;
    }
    transform = ChooseTransform(inv.transformPath, ExecutableDir());
    if (!transform.transform) {
        Console(fallback, false).Error(transform.error);
        status = kExitFailed;
        return false;
    }
    return true;
}

// "Compacting: 12.0 MiB/40.0 MiB" on standard error, redrawn at most every 100 ms, only on a terminal;
// and the interrupt (SIGINT, SIGTERM, SIGHUP) that stops the work, which then removes what it made.
class ProgressLine final : public ProgressSink {
public:
    // Decided once: when quiet or off a terminal, drawn_ stays false, so neither Progress nor
    // Clear writes anything. Cancelled still answers, as it does not look at shown_.
    ProgressLine(std::string label, bool quiet)
        : label_(std::move(label)), shown_(!quiet && isatty(STDERR_FILENO) == 1) {}
    // Takes the line off the screen when the scope ends, so callers keep this object in an inner
    // block and print their results after it.
    ~ProgressLine() override { Clear(); }
    void Progress(std::int64_t done, std::int64_t total) override {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // The first call draws at once because drawn_ is still false. After that, calls at 0, 60
        // and 120 ms draw at 0 and 120; the one at 60 is dropped, not postponed.
        if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        drawn_ = true;
        // The carriage return and the erase-to-end-of-line sequence come first, so a shorter text
        // leaves no tail of the longer one before it.
        const std::string line = "\r\033[K" + label_ + ": " + HumanBytes(done) + "/" + HumanBytes(total);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    bool Cancelled() override { return platform::Interrupted(); }
    void Clear() {
        // A second call, such as the destructor's after an explicit one, does nothing. Resetting
        // drawn_ below also lets the next Progress draw without waiting.
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    std::string label_;
    bool shown_;
    bool drawn_ = false;
    // Compared only once drawn_ is true, so this starting value never counts as a time.
    std::chrono::steady_clock::time_point last_{};
};

void ShowFailure(const UpkeepResult& r) {
    Console console(NameEncoding(), false);
    console.Error(r.error);
    if (!r.cause.empty()) console.Error(std::string(kCauseIndent) + r.cause);
}

}  // namespace

// A failed open is not an early return: it becomes a problem of item 0, so it passes through the
// same text or JSON output and is counted in the closing summary.
int RunVerify(const Invocation& inv) {
    std::optional<NameEncoding> encoding;
    TransformChoice transform;
    int status = kExitOk;
    if (!Prepare(inv, encoding, transform, status)) return status;
    const NameEncoding pathText;  // the archive's path comes from the command line
    OpenedArchive archive(transform.transform);
    std::string error;
    std::vector<Problem> problems;
    if (!OpenArchiveForUpkeep(inv.archive, archive, error))
        problems.push_back({0, std::string(text::kFailedToOpenFile) + ": " + error});
    else
        problems = VerifyArchive(archive, inv.full, {});

    const ItemNames names(archive.table, *encoding);
    Output out;
    for (const Problem& p : problems) {
        // Item 0 stands for the archive itself. Its path and text are converted with pathText,
        // those of real items with the archive's encoding.
        const std::string path = p.item == 0 ? pathText.ToUtf8(inv.archive) : names.Path(p.item);
        const std::string problem = p.item == 0 ? pathText.ToUtf8(p.text) : encoding->ToUtf8(p.text);
        if (inv.json) {
            nlohmann::ordered_json j;
            j["index"] = p.item;
            j["path"] = path;
            j["problem"] = problem;
            // An indent of -1 keeps each problem on one line. The replace handler puts U+FFFD for
            // bytes that are not valid UTF-8, where dump would otherwise throw.
            out.Line(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        } else {
            out.EscapedLine(path + ": " + problem);
        }
    }
    const std::int32_t items = archive.table.Count();
    if (inv.json) {
        nlohmann::ordered_json j;
        j["items"] = items;
        j["problems"] = problems.size();
        out.Line(j.dump());
    } else {
        out.Line(std::to_string(items) + " items, " + std::to_string(problems.size()) + " problems");
    }
    // Output that could not be written fails the command even when the archive has no problems.
    if (!out.Flush()) return kExitFailed;
    return problems.empty() ? kExitOk : kExitFailed;
}

int RunCompact(const Invocation& inv) {
    std::optional<NameEncoding> encoding;
    TransformChoice transform;
    int status = kExitOk;
    if (!Prepare(inv, encoding, transform, status)) return status;
    OpenedArchive archive(transform.transform);
    std::string error;
    if (!OpenArchiveForUpkeep(inv.archive, archive, error)) {
        Console(*encoding, false).ShowFailure(OpenFailedText(inv.archive), error);
        return kExitFailed;
    }
    // Set up before the work starts, because ProgressLine::Cancelled reports interrupts from here
    // on.
    platform::CatchInterrupts();
    UpkeepResult r;
    {
        // The block ends before the result is looked at, so the progress line is erased before an
        // error or the summary appears.
        ProgressLine progress("Compacting", inv.quiet);
        r = CompactArchive(archive, inv.out, inv.force, &progress);
    }
    if (!r.ok) {
        ShowFailure(r);
        return kExitFailed;
    }
    // Reached only on success: quiet drops the summary but not the error above.
    if (inv.quiet) return kExitOk;
    Output out;
    // The last figure is the difference of the two before it: 1000 bytes before and 700 after
    // print 300 reclaimed.
    out.Line(std::to_string(r.items) + " items, " + std::to_string(r.bytesBefore) + " bytes before, " +
             std::to_string(r.bytesAfter) + " bytes after, " + std::to_string(r.bytesBefore - r.bytesAfter) +
             " bytes reclaimed");
    return kExitOk;
}

// There is no archive to open first, so the encoding and the transform travel in the options
// together with the source folder.
int RunCreate(const Invocation& inv) {
    std::optional<NameEncoding> encoding;
    TransformChoice transform;
    int status = kExitOk;
    if (!Prepare(inv, encoding, transform, status)) return status;
    CreateOptions options;
    options.folder = inv.source;
    options.out = inv.out;
    options.transform = transform.transform;
    options.encoding = *encoding;
    options.headerFrom = inv.headerFrom;
    options.volumeSize = inv.volumeSize;
    options.force = inv.force;
    platform::CatchInterrupts();
    UpkeepResult r;
    {
        ProgressLine progress("Packing", inv.quiet);
        r = CreateArchive(options, &progress);
    }
    const NameEncoding pathText;
    Console console(pathText, false);
    // Listed before the result is checked, so the paths left out are shown after a failure as
    // well, and with quiet too.
    for (const std::string& path : r.skipped) console.Error(kLeftOut + path);
    if (!r.ok) {
        ShowFailure(r);
        return kExitFailed;
    }
    if (inv.quiet) return kExitOk;
    Output out;
    out.Line(std::to_string(r.items) + " items, " + std::to_string(r.files) + " files, " +
             std::to_string(r.bytesBefore) + " bytes of data packed");
    return kExitOk;
}

}  // namespace qm::cli
