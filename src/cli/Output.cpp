#include "cli/Output.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qm::cli {

void Output::Line(std::string_view text) {
    buffer_.append(text);
    buffer_ += '\n';
    if (buffer_.size() >= kChunk) Flush();
}

void Output::Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
    buffer_.clear();
}

std::string ItemJson(const ItemTable& table, const NameEncoding& enc, std::int32_t index, std::string_view path) {
    const ItemView item = table.At(index);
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

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v right-aligned in Width characters at `at` (wider when it needs more, as printf's %*d);
// returns the end. Two digits a step.
template <std::size_t Width>
char* PutField(char* at, std::int64_t v) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    while (u >= 100) {
        const auto pair = static_cast<std::size_t>(u % 100) * 2;
        u /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + pair, 2);
    }
    if (u >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + static_cast<std::size_t>(u) * 2, 2);
    } else {
        *--p = static_cast<char>('0' + u);
    }
    if (v < 0) *--p = '-';
    const auto n = static_cast<std::size_t>(end - p);
    if (n <= Width) {
        std::memset(at, ' ', Width);
        std::memcpy(at + Width - n, p, n);
        return at + Width;
    }
    std::memcpy(at, p, n);
    return at + n;
}

}  // namespace

void AppendItemLine(std::string& out, const ItemTable& table, const NameEncoding& encoding, std::int32_t index,
                    std::string_view path, ListStyle style) {
    if (style == ListStyle::Json) {
        out += ItemJson(table, encoding, index, path);
        return;
    }
    if (style == ListStyle::Plain) {
        out += path;
        return;
    }
    const ItemView item = table.At(index);
    // "file %11d %11d %4d  " or "dir  %11d %11d    -  ", then the path.
    char head[80];
    char* at = head;
    if (item.IsFile()) {
        const FileRecord& r = item.fileRecord();
        at = static_cast<char*>(std::memcpy(at, "file ", 5)) + 5;
        at = PutField<11>(at, r.dataPos);
        *at++ = ' ';
        at = PutField<11>(at, r.dataSize);
        *at++ = ' ';
        at = PutField<4>(at, r.volume);
    } else {
        const DirRecord d = item.dirRecord();
        at = static_cast<char*>(std::memcpy(at, "dir  ", 5)) + 5;
        at = PutField<11>(at, d.dirPos);
        *at++ = ' ';
        at = PutField<11>(at, d.dirSize);
        at = static_cast<char*>(std::memcpy(at, "    -", 5)) + 5;
    }
    *at++ = ' ';
    *at++ = ' ';
    out.append(head, static_cast<std::size_t>(at - head));
    out += path;
}

std::string ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                     ListStyle style) {
    std::string line;
    AppendItemLine(line, table, encoding, index, path, style);
    return line;
}

}  // namespace qm::cli
