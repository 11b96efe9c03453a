// The GUI services as a terminal provides them: messages on standard error, one a line; a status and
// progress line on standard error only when it is a terminal; tree and list that only count; the folder
// browser and open-file dialog answering from the command line.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/NameEncoding.h"
#include "operations/Headless.h"
#include "platform/Platform.h"

namespace qm::cli {

class Console final : public HeadlessTree,
                      public HeadlessList,
                      public MessageBoxService,
                      public StatusService,
                      public DialogService,
                      public ShellService,
                      public ProgressSink {
public:
    /// `encoding`: how the 8-bit names in the system's texts become UTF-8. `showStatus`: draw the
    /// status/progress line (standard error is a terminal and not -q).
    Console(const NameEncoding& encoding, bool showStatus) : encoding_(encoding), showStatus_(showStatus) {}
    ~Console() override { ClearLine(); }

    Services Bundle() { return Services{*this, *this, *this, *this, *this, *this, this}; }

    /// What the folder browser and the open-file dialog answer.
    void SetFolderAnswer(std::string folder) { folder_ = std::move(folder); }
    void SetFileAnswer(std::string file) { file_ = std::move(file); }
    /// Totals for the extraction progress line; from then on the status line counts files and bytes and
    /// names the file last started by its path, `pathOf` (UTF-8) asked only when the line is drawn.
    void StartProgress(std::int64_t files, std::int64_t bytes, std::function<std::string(std::int32_t)> pathOf);
    /// A file's extraction starts.
    void FileStarted(std::int32_t item);
    /// A file is done with (written, kept, empty or failed), `bytes` of data its share.
    void FileDone(std::int64_t bytes);
    /// Takes the status line away before a line of standard output (it is drawn again when due).
    void Interrupt() { ClearLine(); }
    /// The next operation reports its bytes from 0 again; they add to what went before.
    void NextPart() {
        bytesBase_ += std::max<std::int64_t>(partDone_, 0);
        partDone_ = 0;
    }

    /// A line of the tool's own on standard error, kept valid UTF-8 by the default rule. Every line on
    /// standard error, the status line too, shows its control characters escaped (EscapeControls).
    void Error(std::string_view text);

    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;
    /// A failure that names its file: `headline` (UTF-8, e.g. with a path from the command line), then
    /// `cause` on the next line, indented, both as Error writes them; no cause line when it is empty.
    void ShowFailure(std::string_view headline, std::string_view cause);

    /// The text, then the cause on the next line, indented.
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;
    void SetStatusText(std::string_view text) override;

    std::string BrowseForFolder(std::string_view) override { return folder_; }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override {
        if (file_.empty()) return std::nullopt;
        return file_;
    }
    std::optional<std::string> InputText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }

    void ShellOpen(std::string_view) override {}
    std::string UniqueTempPath() override { return {}; }

    void Progress(std::int64_t done, std::int64_t total) override;
    /// An interrupt caught (platform::CatchInterrupts) stops the work it reports on.
    bool Cancelled() override { return platform::Interrupted(); }

private:
    void WriteLine(const std::string& utf8);
    void Draw(bool force);
    void ClearLine();

    const NameEncoding& encoding_;
    bool showStatus_;
    bool lineShown_ = false;
    std::string folder_;
    std::string file_;

    std::string status_;  // as the archive stores it
    bool counting_ = false;
    std::function<std::string(std::int32_t)> pathOf_;
    std::int32_t current_ = 0;  // the file last started
    std::int64_t filesDone_ = 0;
    std::int64_t bytesOfFilesDone_ = 0;
    std::int64_t filesTotal_ = 0;
    std::int64_t bytesBase_ = 0;
    std::int64_t partDone_ = -1;  // -1: no byte progress reported yet
    std::int64_t bytesTotal_ = 0;
    std::chrono::steady_clock::time_point lastDraw_{};
};

/// "Failed to open file: PATH", PATH being the archive's path as the reader stores it ("\\" between folders
/// on Windows), so that a log of many runs tells which archive did not open.
std::string OpenFailedText(std::string_view archive);

/// "1.5 MiB", "312 B".
std::string HumanBytes(std::int64_t bytes);

/// The columns a UTF-8 text takes on a terminal: one per character, two for the wide East Asian ones.
int DisplayWidth(std::string_view utf8);
/// The text cut in its middle, "..." standing for what was left out, to take at most `columns` columns.
std::string ShortenMiddle(std::string_view utf8, int columns);
/// The progress line: `counts`, then two blanks and `path` shortened in its middle, in `columns` - 1
/// columns (the last one left free, so that the terminal never wraps it); any width when `columns` <= 0.
std::string FitStatusLine(std::string_view counts, std::string_view path, int columns);

}  // namespace qm::cli
