#include "cli/Console.h"

#include <cstdio>

#include "archive/ArchiveReader.h"
#include "base/Texts.h"
#include "cli/CliTexts.h"
#include "cli/Output.h"
#include "platform/Platform.h"

namespace qm::cli {

namespace {

// The length of the UTF-8 character that starts at s[i] (1 for a byte that starts none) and its code point.
std::size_t NextCharacter(std::string_view s, std::size_t i, char32_t& c) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (length == 1 || i + length > s.size()) {
        c = b;
        return 1;
    }
    c = length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return length;
}

int CharacterWidth(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                      (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The longest head of `s` that takes at most `columns` columns.
std::size_t HeadFitting(std::string_view s, int columns) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = 0;
        const std::size_t n = NextCharacter(s, i, c);
        columns -= CharacterWidth(c);
        if (columns < 0) break;
        i += n;
    }
    return i;
}

// Where the longest tail of `s` that takes at most `columns` columns starts.
std::size_t TailFitting(std::string_view s, int columns) {
    std::size_t start = s.size();
    while (start > 0) {
        // Back over continuation bytes to the character's lead; a stray continuation byte stands alone.
        std::size_t lead = start - 1;
        while (lead > 0 && start - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
        char32_t c = 0;
        if (NextCharacter(s, lead, c) != start - lead) {
            lead = start - 1;
            c = static_cast<unsigned char>(s[lead]);
        }
        columns -= CharacterWidth(c);
        if (columns < 0) break;
        start = lead;
    }
    return start;
}

}  // namespace

int DisplayWidth(std::string_view s) {
    int width = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        i += NextCharacter(s, i, c);
        width += CharacterWidth(c);
    }
    return width;
}

std::string ShortenMiddle(std::string_view s, int columns) {
    if (DisplayWidth(s) <= columns) return std::string(s);
    if (columns < 3) return std::string(s.substr(0, HeadFitting(s, columns)));
    // The tail, which holds the file's own name, gets the larger half.
    const int head = (columns - 3) / 2;
    std::string out(s.substr(0, HeadFitting(s, head)));
    out += "...";
    out += s.substr(TailFitting(s, columns - DisplayWidth(out)));
    return out;
}

std::string FitStatusLine(std::string_view counts, std::string_view path, int columns) {
    std::string line(counts);
    if (columns <= 0) {
        if (!path.empty()) line.append("  ").append(path);
        return line;
    }
    const int room = columns - 1 - DisplayWidth(counts) - 2;
    if (room < 0) return line.substr(0, HeadFitting(line, columns - 1));
    if (!path.empty() && room >= 4) line.append("  ").append(ShortenMiddle(path, room));
    return line;
}

void Console::StartProgress(std::int64_t files, std::int64_t bytes, std::function<std::string(std::int32_t)> pathOf) {
    counting_ = true;
    pathOf_ = std::move(pathOf);
    current_ = 0;
    filesTotal_ = files;
    bytesTotal_ = bytes;
    filesDone_ = 0;
    bytesOfFilesDone_ = 0;
    bytesBase_ = 0;
    partDone_ = -1;
}

void Console::FileStarted(std::int32_t item) {
    current_ = item;
    Draw(false);
}

void Console::FileDone(std::int64_t bytes) {
    ++filesDone_;
    bytesOfFilesDone_ += bytes;
    // The last file is always drawn: both counters then stand at their totals.
    Draw(filesDone_ == filesTotal_);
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

void Console::ShowFailure(std::string_view headline, std::string_view cause) {
    Error(headline);
    if (!cause.empty()) Error(std::string(kCauseIndent) + std::string(cause));
}

int Console::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                 std::string_view detail) {
    const int answer = ShowMessage(text, title, flags);
    if (!detail.empty()) Error(std::string(kCauseIndent) + std::string(detail));
    return answer;
}

void Console::SetStatusText(std::string_view text) {
    status_.assign(text);  // converted only when drawn
    // While counting, the line names the file started last, redrawn as files start and end.
    if (!counting_) Draw(text.empty());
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
    std::string text;
    const int columns = platform::StandardErrorColumns();
    if (counting_) {
        std::string counts = std::to_string(filesDone_) + "/" + std::to_string(filesTotal_) + " files";
        // The bytes of the files done are exact; the writers' count shows a large file's progress.
        const std::int64_t bytes = std::max(bytesOfFilesDone_, bytesBase_ + std::max<std::int64_t>(partDone_, 0));
        counts += ", " + HumanBytes(std::min(bytes, bytesTotal_)) + "/" + HumanBytes(bytesTotal_);
        const std::string path = current_ != 0 && pathOf_ ? EscapeControls(pathOf_(current_)) : std::string();
        text = FitStatusLine(counts, path, columns);
    } else {
        text = FitStatusLine(EscapeControls(encoding_.ToUtf8(status_)), "", columns);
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

std::string OpenFailedText(std::string_view archive) {
    return std::string(text::kFailedToOpenFile) + kNamesFile + StoredArchivePath(archive, kPlatformSeparator);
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
