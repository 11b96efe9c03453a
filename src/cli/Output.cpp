#include "cli/Output.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/CliTexts.h"
#include "operations/Controls.h"

namespace qm::cli {

namespace {

bool g_outputFailed = false;

/// The first failure, with the cause that errno holds (0: none known).
void OutputFailed(int error) {
    if (g_outputFailed) return;
    g_outputFailed = true;
    std::string message = kCannotWriteOutput;
    message += '\n';
    if (error != 0) {
        message += kCauseIndent;
        message += std::strerror(error);
        message += '\n';
    }
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
    if (g_outputFailed) return false;
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        OutputFailed(errno);
        return false;
    }
    return true;
}

bool WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    return WriteStandardOutput(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool FlushStandardOutput() {
    if (g_outputFailed) return false;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    // An error met by a write that was not checked here (the help text) shows at the latest now.
    if (!flushed || std::ferror(stdout) != 0) {
        OutputFailed(flushed ? 0 : error);
        return false;
    }
    return true;
}

bool StandardOutputFailed() { return g_outputFailed; }

void AppendEscapedControls(std::string& out, std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t plain = 0;  // start of the text not yet copied
    for (std::size_t i = FindControlLead(utf8, 0); i < utf8.size(); i = FindControlLead(utf8, i)) {
        unsigned code = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (code == 0xC2) {
            // U+0080..U+009F are 0xC2 0x80..0xC2 0x9F; 0xC2 never continues another character.
            const unsigned next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
            if (next < 0x80 || next > 0x9F) {
                ++i;
                continue;
            }
            code = next;
            length = 2;
        }
        out.append(utf8.substr(plain, i - plain));
        const char escaped[4] = {'\\', 'x', kHex[code >> 4], kHex[code & 0xF]};
        out.append(escaped, sizeof escaped);
        i += length;
        plain = i;
    }
    out.append(utf8.substr(plain));
}

std::string EscapeControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    AppendEscapedControls(out, utf8);
    return out;
}

void Output::Line(std::string_view text) {
    if (g_outputFailed) return;
    buffer_.append(text);
    EndLine();
}

void Output::EscapedLine(std::string_view text) {
    if (g_outputFailed) return;
    AppendEscapedControls(buffer_, text);
    EndLine();
}

void Output::ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                      ListStyle style) {
    ItemLine(table.At(index), encoding, index, path, style, false);
}

void Output::ItemLine(const ItemView& item, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                      ListStyle style, bool plainPath) {
    if (g_outputFailed) return;
    AppendItemLine(buffer_, item, encoding, index, path, style, plainPath);
    EndLine();
}

void Output::EndLine() {
    buffer_ += '\n';
    if (buffer_.size() >= kChunk) Flush();
}

bool Output::Flush() {
    const bool written = WriteStandardOutput(buffer_) && FlushStandardOutput();
    buffer_.clear();
    return written;
}

std::string ItemJson(const ItemView& item, const NameEncoding& enc, std::int32_t index, std::string_view path) {
    nlohmann::ordered_json j;
    j["index"] = index;
    j["parent"] = item.parent;
    j["kind"] = item.IsFile() ? "file" : "directory";
    j["name"] = enc.ToUtf8(item.name);
    if (item.IsFile()) j["type"] = enc.ToUtf8(item.typeText);
    j["path"] = path;
    j["recordPos"] = item.recordPos;
    if (item.IsFile()) {
        const FileRecord& r = item.fileRecord();
        j["dataPos"] = r.dataPos;
        j["dataSize"] = r.dataSize;
        j["volume"] = r.volume;
    } else {
        const DirRecord d = item.dirRecord();
        j["dirPos"] = d.dirPos;
        j["dirSize"] = d.dirSize;
    }
    // The texts are converted already; replacing stays as the last guard for valid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AppendItemLine(std::string& line, const ItemView& item, const NameEncoding& encoding, std::int32_t index,
                    std::string_view path, ListStyle style, bool plainPath) {
    const auto appendPath = [&] {
        if (plainPath)
            line.append(path);
        else
            AppendEscapedControls(line, path);
    };
    if (style == ListStyle::Json) {
        line += ItemJson(item, encoding, index, path);
        return;
    }
    if (style == ListStyle::Plain) {
        appendPath();
        return;
    }
    // "file %11d %11d %4d  " without printf: each number right-aligned in its field, the line's head made
    // in one buffer (at most 5 + 3 * 12 + 2 bytes: a number wider than its field widens it).
    char head[48];
    char* p = head;
    const auto text = [&p](std::string_view t) {
        std::memcpy(p, t.data(), t.size());
        p += t.size();
    };
    const auto field = [&p](std::int32_t v, int width) {
        char digits[12];
        const auto n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
        for (; width > n; --width) *p++ = ' ';
        std::memcpy(p, digits, static_cast<std::size_t>(n));
        p += n;
    };
    if (item.IsFile()) {
        const FileRecord& r = item.fileRecord();
        text("file ");
        field(r.dataPos, 11);
        text(" ");
        field(r.dataSize, 11);
        text(" ");
        field(r.volume, 4);
    } else {
        const DirRecord d = item.dirRecord();
        text("dir  ");
        field(d.dirPos, 11);
        text(" ");
        field(d.dirSize, 11);
        text("    -");
    }
    text("  ");
    line.append(head, static_cast<std::size_t>(p - head));
    appendPath();
}

std::string ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                     ListStyle style) {
    std::string line;
    AppendItemLine(line, table.At(index), encoding, index, path, style);
    return line;
}

}  // namespace qm::cli
