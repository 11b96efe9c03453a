#include "cli/Console.h"

#include <cstdio>

#include "cli/CliTexts.h"
#include "cli/Output.h"

namespace qm::cli {

void Console::StartProgress(std::int64_t files, std::int64_t bytes) {
    counting_ = true;
    filesTotal_ = files;
    bytesTotal_ = bytes;
    filesDone_ = 0;
    bytesBase_ = 0;
    partDone_ = -1;
}

void Console::WriteLine(const std::string& utf8) {
    ClearLine();
    std::string line = EscapeControls(utf8);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Console::Error(std::string_view text) { WriteLine(NameEncoding().ToUtf8(text)); }

int Console::ShowMessage(std::string_view text, std::string_view, std::uint32_t flags) {
    // The system's texts carry the archive's 8-bit names.
    WriteLine(encoding_.ToUtf8(text));
    // A question gets the safe answer: nothing is done on the tool's behalf.
    return (flags & MB_YESNO) != 0 ? IDNO : IDOK;
}

int Console::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                 std::string_view detail) {
    const int answer = ShowMessage(text, title, flags);
    if (!detail.empty()) Error(std::string(kCauseIndent) + std::string(detail));
    return answer;
}

void Console::SetStatusText(std::string_view text) {
    if (counting_) {
        if (text.empty() && fileOpen_) ++filesDone_;
        fileOpen_ = !text.empty();
    }
    status_.assign(text);  // converted only when drawn
    // While counting, the line is redrawn at most every 100 ms, however many files go by.
    Draw(text.empty() && !counting_);
}

void Console::Progress(std::int64_t done, std::int64_t total) {
    (void)total;  // the planned total spans every operation of the command
    if (counting_) partDone_ = done;
    Draw(false);
}

void Console::Draw(bool force) {
    if (!showStatus_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && lineShown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::string line = "\r\033[K";
    std::string text = EscapeControls(encoding_.ToUtf8(status_));
    if (counting_) {
        std::string counts = std::to_string(filesDone_) + "/" + std::to_string(filesTotal_) + " files";
        const std::int64_t bytes = bytesBase_ + std::max<std::int64_t>(partDone_, 0);
        counts += ", " + HumanBytes(bytes) + "/" + HumanBytes(bytesTotal_);
        text = text.empty() ? counts : counts + "  " + text;
    }
    line += text;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    lineShown_ = !text.empty();
}

void Console::ClearLine() {
    if (!showStatus_ || !lineShown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    lineShown_ = false;
}

std::string HumanBytes(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
    double v = static_cast<double>(bytes);
    std::size_t u = 0;
    while (v >= 1024.0 && u + 1 < std::size(kUnits)) {
        v /= 1024.0;
        ++u;
    }
    char buf[32];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
    return buf;
}

}  // namespace qm::cli
