/*
 * Runs the verify, compact and create commands from the first question to the closing message box.
 * Each flow asks for its paths first, then does the work inside RunWithProgress and reports from
 * the calling thread once that has returned. The work lambdas write their outcome into locals of
 * the flow, which is sound because RunWithProgress returns only when the work has ended. Verify
 * and compact open the archive a second time into an OpenedArchive of their own, so the window's
 * table and reader are not what the work operates on.
 */
#include "desktop/UpkeepFlows.h"

#include "base/Texts.h"
#include "desktop/Lifecycle.h"
#include "operations/Browse.h"

namespace qm {

namespace {

// "Textures/grass.DDS", in UTF-8.
std::string ItemPath(const ItemTable& table, const NameEncoding& encoding, std::int32_t index) {
    // Built from the item up to the root, each parent put in front: "grass.DDS" first, then
    // "Textures/grass.DDS". The root, index 0, ends the loop and adds no component.
    std::string path;
    for (std::int32_t i = index; i > 0 && i <= table.Count(); i = table.At(i).parent) {
        const ItemView v = table.At(i);
        const std::string component =
            encoding.ToUtf8(v.IsFile() ? ListCaption(v.name, v.typeText) : std::string(v.name));
        path = path.empty() ? component : component + "/" + path;
        // Going on only to a smaller index guarantees that the loop ends, even when a damaged
        // table holds a cycle of parents.
        if (v.parent >= i) break;  // parents come before their children
    }
    return path;
}

std::string Lines(const std::vector<std::string>& lines) {
    // Keeps the message box's detail short: 250 lines become the first 100 and "... 150 more".
    constexpr std::size_t kShown = 100;
    std::string out;
    for (std::size_t k = 0; k < lines.size() && k < kShown; ++k) out += lines[k] + "\n";
    if (lines.size() > kShown) out += "... " + std::to_string(lines.size() - kShown) + " more\n";
    return out;
}

// The archive the window has open, else one chosen in the open-file dialog.
std::optional<std::string> ArchiveToRead(const AppState& app, Services& s) {
    if (app.reader.IsOpen()) return app.reader.Path();
    std::optional<std::string> path = s.dialogs.OpenFile(upkeep_text::kChooseArchive, text::kArchiveFilter);
    // An empty path from the dialog counts as a cancelled choice.
    if (path && path->empty()) return std::nullopt;
    return path;
}

}  // namespace

void VerifyArchiveFlow(AppState& app, Services& s, UpkeepView& view) {
    const std::optional<std::string> path = ArchiveToRead(app, s);
    if (!path) return;
    // Takes the transform of the window's reader, so the archive is read the same way whether it
    // is the open one or one just chosen.
    OpenedArchive archive(app.reader.TransformPtr());
    std::string error;
    bool opened = false;
    bool cancelled = false;
    std::vector<Problem> problems;
    view.RunWithProgress(upkeep_text::kVerifying, [&](ProgressSink& c) {
        opened = OpenArchiveForUpkeep(*path, archive, error, &c);
        // A walk that Cancel stopped leaves a part of the archive: no verdict on it.
        cancelled = opened && archive.report.cancelled;
        // Verification can be cancelled as well, so it reports into the same flag as the opening
        // walk. After either, the problems found are dropped rather than shown as a full result.
        if (opened && !cancelled) problems = VerifyArchive(archive, true, &c, &cancelled);
    });
    // Tested before `cancelled`, which can be true only once the archive has opened.
    if (!opened) {
        s.messages.ShowDetailedMessage(text::kFailedToOpenFile, text::kError, MB_ICONERROR, error);
        return;
    }
    if (cancelled) {
        s.messages.ShowMessage(text::kCancelled, text::kMessage, MB_ICONINFORMATION);
        return;
    }
    // Automatic: the names of the archive verified, which need not be the one open.
    const NameEncoding names = app.encoding.Name().empty() ? AutomaticNameEncoding(archive.table) : app.encoding;
    std::vector<std::string> lines;
    // Item 0 stands for no single item, so such a problem is listed under the archive's own path.
    // The indexes belong to the table just opened, hence archive.table and not app.table.
    for (const Problem& p : problems)
        lines.push_back((p.item == 0 ? *path : ItemPath(archive.table, names, p.item)) + ": " + p.text);
    const std::string summary =
        std::to_string(archive.table.Count()) + " items, " + std::to_string(problems.size()) + " problems";
    s.messages.ShowDetailedMessage(summary, problems.empty() ? text::kMessage : text::kError,
                                   problems.empty() ? MB_ICONINFORMATION : MB_ICONEXCLAMATION, Lines(lines));
}

void CompactArchiveFlow(AppState& app, Services& s, UpkeepView& view) {
    const std::optional<std::string> path = ArchiveToRead(app, s);
    if (!path) return;
    // Asked before the archive is opened, so cancelling the dialog costs no reading.
    const std::optional<std::string> out = view.AskOutput(upkeep_text::kSaveCompacted);
    if (!out) return;
    OpenedArchive archive(app.reader.TransformPtr());
    std::string error;
    bool opened = false;
    UpkeepResult r;
    view.RunWithProgress(upkeep_text::kCompacting, [&](ProgressSink& c) {
        // No sink is passed here: the progress shown and the answer to Cancel come from
        // CompactArchive alone.
        opened = OpenArchiveForUpkeep(*path, archive, error);
        // The save dialog has asked before replacing an existing file.
        if (opened) r = CompactArchive(archive, *out, true, &c);
    });
    // `r` is filled only when the archive opened, so this test has to come before those that read
    // it.
    if (!opened) {
        s.messages.ShowDetailedMessage(text::kFailedToOpenFile, text::kError, MB_ICONERROR, error);
    } else if (r.cancelled) {
        s.messages.ShowMessage(text::kCancelled, text::kMessage, MB_ICONINFORMATION);
    } else if (!r.ok) {
        s.messages.ShowDetailedMessage(r.error, text::kError, MB_ICONERROR, r.cause);
    } else {
        // With 1000 bytes before and 700 after, the box says "300 bytes reclaimed" and the detail
        // gives both sizes.
        s.messages.ShowDetailedMessage(
            std::to_string(r.items) + " items, " + std::to_string(r.bytesBefore - r.bytesAfter) + " bytes reclaimed",
            text::kMessage, MB_ICONINFORMATION,
            std::to_string(r.bytesBefore) + " bytes before, " + std::to_string(r.bytesAfter) + " bytes after");
    }
}

void CreateArchiveFlow(AppState& app, Services& s, UpkeepView& view) {
    const std::string folder = s.dialogs.BrowseForFolder(upkeep_text::kChooseFolder);
    if (folder.empty()) return;
    const std::optional<std::string> out = view.AskOutput(upkeep_text::kSaveCreated);
    if (!out) return;
    CreateOptions options;
    options.folder = folder;
    options.out = *out;
    // Taken from the window's reader even when no archive is open in it.
    options.transform = app.reader.TransformPtr();
    // Automatic: the plain rule (UTF-8 names kept as they are); what was detected belongs to the open archive.
    options.encoding = app.encoding.Name().empty() ? NameEncoding() : app.encoding;
    options.force = true;  // the save dialog has asked
    UpkeepResult r;
    view.RunWithProgress(upkeep_text::kPacking, [&](ProgressSink& c) { r = CreateArchive(options, &c); });
    std::vector<std::string> left;
    // Gathered whatever the outcome, but shown only with the success message, where Lines caps the
    // list.
    for (const std::string& p : r.skipped) left.push_back("Left out (a link or a special file): " + p);
    if (r.cancelled) {
        s.messages.ShowMessage(text::kCancelled, text::kMessage, MB_ICONINFORMATION);
    } else if (!r.ok) {
        s.messages.ShowDetailedMessage(r.error, text::kError, MB_ICONERROR, r.cause);
    } else {
        s.messages.ShowDetailedMessage(std::to_string(r.items) + " items packed, " + std::to_string(r.files) +
                                           " files, " + std::to_string(r.bytesBefore) + " bytes",
                                       text::kMessage, MB_ICONINFORMATION, Lines(left));
    }
}

}  // namespace qm
