#include "cli/Output.h"

#include <cstdio>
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

std::string ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                     ListStyle style) {
    if (style == ListStyle::Json) return ItemJson(table, encoding, index, path);
    if (style == ListStyle::Plain) return std::string(path);
    const ItemView item = table.At(index);
    char buf[96];
    if (item.IsFile()) {
        const FileRecord& r = item.fileRecord();
        std::snprintf(buf, sizeof buf, "file %11d %11d %4d  ", r.dataPos, r.dataSize, r.volume);
    } else {
        const DirRecord d = item.dirRecord();
        std::snprintf(buf, sizeof buf, "dir  %11d %11d %4s  ", d.dirPos, d.dirSize, "-");
    }
    return std::string(buf) + std::string(path);
}

}  // namespace qm::cli
