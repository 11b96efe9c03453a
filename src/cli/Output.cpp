#include "cli/Output.h"

#include <algorithm>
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

namespace {

/// Whether any of the eight bytes in `word` is below 0x20, '"' or '\\'.
constexpr bool NeedsEscape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    // A byte below 0x20: subtracting 0x20 borrows into its high bit (bytes of 0x80 and more excluded).
    const std::uint64_t below = (word - 0x20 * kOnes) & ~word & kHighs;
    return (below | zeroByte(word ^ (0x22 * kOnes)) | zeroByte(word ^ (0x5C * kOnes))) != 0;
}

/// nlohmann::json's escaping (as dump() with ensure_ascii off writes it), without the quotes: the short
/// escapes for '"', '\\' and \b \f \n \r \t, other bytes below 0x20 as \u00xx, everything else as it is.
/// False, with `out` partly written, when the text is not valid UTF-8.
bool AppendJsonText(std::string& out, std::string_view text) {
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    bool ascii = true;
    std::size_t i = 0;
    std::uint64_t highs = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (NeedsEscape(word)) break;
        highs |= word;
    }
    if (i + 8 > text.size()) {
        std::uint64_t word = 0x6161616161616161u;  // the short tail padded with 'a'
        std::memcpy(&word, text.data() + i, text.size() - i);
        if (!NeedsEscape(word)) {
            highs |= word;
            i = text.size();
        }
    }
    ascii = (highs & kHighs) == 0;
    if (i >= text.size()) {
        out.append(text);
        return ascii || IsValidUtf8(text);
    }
    std::size_t run = 0;  // the start of the bytes not yet copied
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            ascii = ascii && c < 0x80;
            continue;
        }
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text, run, std::string_view::npos);
    return ascii || IsValidUtf8(text);
}

/// Fixed text and numbers written into one stack buffer, appended at once.
class Fields {
public:
    template <std::size_t N>
    Fields& operator<<(const char (&text)[N]) {
        std::memcpy(end_, text, N - 1);
        end_ += N - 1;
        return *this;
    }
    Fields& operator<<(std::int32_t value) {
        end_ = std::to_chars(end_, buffer_ + sizeof buffer_, value).ptr;
        return *this;
    }
    void AppendTo(std::string& out) const { out.append(buffer_, static_cast<std::size_t>(end_ - buffer_)); }

private:
    char buffer_[160];  // the longest head or tail: under 40 bytes of keys and 5 numbers of 11
    char* end_ = buffer_;
};

/// The item's object through nlohmann::json: the form for texts that are not valid UTF-8, whose
/// replacement characters it places.
std::string LibraryItemJson(const ItemView& item, const NameEncoding& enc, std::int32_t index, std::string_view path) {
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
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void AppendItemJson(std::string& out, const ItemView& item, const NameEncoding& enc, std::int32_t index,
                    std::string_view path) {
    // Printable ASCII is its own UTF-8; other texts are converted into per-thread buffers.
    thread_local std::string nameBuffer;
    thread_local std::string typeBuffer;
    const auto utf8 = [&enc](std::string_view text, std::string& buffer) -> std::string_view {
        if (IsPrintableAscii(text)) return text;
        buffer.assign(text);
        enc.ToUtf8InPlace(buffer, 0);
        return buffer;
    };
    const std::size_t start = out.size();
    Fields head;
    head << "{\"index\":" << index << ",\"parent\":" << item.parent;
    if (item.IsFile())
        head << ",\"kind\":\"file\",\"name\":\"";
    else
        head << ",\"kind\":\"directory\",\"name\":\"";
    head.AppendTo(out);
    bool valid = AppendJsonText(out, utf8(item.name, nameBuffer));
    if (item.IsFile()) {
        out += "\",\"type\":\"";
        valid = AppendJsonText(out, utf8(item.typeText, typeBuffer)) && valid;
    }
    out += "\",\"path\":\"";
    valid = AppendJsonText(out, path) && valid;
    if (!valid) {
        // The texts are converted already; the library's replacement stays as the guard for invalid UTF-8.
        out.resize(start);
        out += LibraryItemJson(item, enc, index, path);
        return;
    }
    Fields tail;
    tail << "\",\"recordPos\":" << item.recordPos;
    if (item.IsFile()) {
        const FileRecord& r = item.fileRecord();
        tail << ",\"dataPos\":" << r.dataPos << ",\"dataSize\":" << r.dataSize << ",\"volume\":" << r.volume;
    } else {
        const DirRecord d = item.dirRecord();
        tail << ",\"dirPos\":" << d.dirPos << ",\"dirSize\":" << d.dirSize;
    }
    tail << "}";
    tail.AppendTo(out);
}

std::string ItemJson(const ItemView& item, const NameEncoding& enc, std::int32_t index, std::string_view path) {
    std::string out;
    AppendItemJson(out, item, enc, index, path);
    return out;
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
        AppendItemJson(line, item, encoding, index, path);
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
