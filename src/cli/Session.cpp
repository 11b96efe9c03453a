/*
 * Builds the state that one command works on. Start settles the encoding and the transform, opens
 * the archive and walks its file table, then hands back a Session, or null with the exit status
 * set. Commands turn names into item indexes through Resolve and Select, and ExitStatus merges the
 * walk's report into their result at the end. The Invocation is held by reference, so it must
 * outlive the Session.
 */
#include "cli/Session.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "archive/Transform.h"
#include "base/Texts.h"
#include "cli/CliTexts.h"
#include "operations/PathPattern.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

// QM_LOCK_WAIT_MS, when it holds a count of milliseconds (at most ten minutes): how long replace waits for
// another writer's lock. Tests that meet a held lock need not wait the default five seconds.
int LockWaitMs() {
    const char* value = std::getenv("QM_LOCK_WAIT_MS");
    if (!value || !*value) return kWriterLockWaitMs;
    const std::string_view text(value);
    int ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // from_chars stops at the first character that is not part of the number, so the end check
    // refuses "500ms", where it stops at the "m". Overflow arrives in ec. 0 is accepted.
    if (ec != std::errc() || end != text.data() + text.size() || ms < 0 || ms > 600000) return kWriterLockWaitMs;
    return ms;
}

}  // namespace

// Members are built in the order the header declares them: encoding before console, console before
// services, app before names. enc is moved from in the first steps, so the later ones use the
// member.
Session::Session(const Invocation& invocation, NameEncoding enc, bool showStatus)
    : inv(invocation),
      encoding(std::move(enc)),
      console(encoding, showStatus),
      services(console.Bundle()),
      names(app.table, encoding) {}

// Runs while the table, reader and services still exist. It also runs when Start gives up after a
// failed open, as the Session is already made by then.
Session::~Session() { CloseArchive(app.table, app.reader, services.tree, services.list); }

std::unique_ptr<Session> Session::Start(const Invocation& inv, int& exitStatus) {
    std::optional<NameEncoding> enc = NameEncoding::Named(inv.encodingName);
    const NameEncoding fallback;
    if (!enc) {
        Console(fallback, false).Error(std::string(kUnknownEncoding) + inv.encodingName);
        exitStatus = kExitUsage;
        return nullptr;
    }
    TransformChoice transform = ChooseTransform(inv.transformPath, ExecutableDir());
    if (!transform.transform) {
        Console(fallback, false).Error(transform.error);
        exitStatus = kExitFailed;
        return nullptr;
    }
    const bool showStatus = isatty(STDERR_FILENO) == 1 && !inv.quiet;
    std::unique_ptr<Session> s(new Session(inv, std::move(*enc), showStatus));
    // Copied from the member: the local enc was moved into the Session above.
    s->app.encoding = s->encoding;
    s->app.extractWorkers = inv.jobs;
    s->app.lockWaitMs = LockWaitMs();
    s->app.reader.SetTransform(std::move(transform.transform));
    if (!s->app.reader.Open(inv.archive)) {
        s->console.ShowFailure(OpenFailedText(inv.archive), s->app.reader.OpenError());
        exitStatus = kExitFailed;
        return nullptr;
    }
    s->console.SetStatusText(text::kParsingFileTable);
    s->report = LoadDirectory(s->app.table, s->app.reader, WalkServicesOf(s->services));
    s->app.walk = s->report;
    s->console.SetStatusText("");
    return s;
}

// Only success can be changed here. A status of 2 from the command stays 2 even after a damaged
// walk.
int Session::ExitStatus(int status) const { return status == kExitOk && !report.Clean() ? kExitFailed : status; }

std::optional<std::int32_t> Session::Resolve(std::string_view name) {
    std::optional<std::int32_t> index = names.Resolve(name);
    if (!index) Error(std::string(kNoSuchItem) + std::string(name));
    return index;
}

std::vector<std::int32_t> Session::Select(const std::string& name) {
    // True for "#N" and for names made only of slashes, the empty name included. These are never
    // tried as patterns, even with -i.
    const bool fixed = name.starts_with('#') || name.find_first_not_of('/') == std::string::npos;
    if (!inv.ignoreCase || fixed) {
        if (const std::optional<std::int32_t> i = names.Resolve(name)) return {*i};
        if (fixed || !PathPattern::IsPattern(name)) return {};
    }
    const PathPattern pattern(name, inv.ignoreCase);
    PathBuilder paths(app.table, names);
    std::vector<std::int32_t> found;
    for (std::int32_t i = 1; i <= app.table.Count(); ++i)
        if (pattern.Matches(paths.PathOf(i))) found.push_back(i);
    return found;
}

}  // namespace qm::cli
