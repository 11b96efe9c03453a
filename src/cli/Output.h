// Standard output of the listing commands: plain, long and JSON Lines forms of an item, buffered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"

namespace qm::cli {

/// Buffered writer to standard output. Output is flushed when the buffer fills and on destruction.
class Output {
public:
    Output() { buffer_.reserve(kChunk * 2); }
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Line(std::string_view text);
    /// A line that `write` appends straight to the buffer it is handed, with no string of its own.
    template <typename Write>
    void LineWith(Write&& write) {
        write(buffer_);
        buffer_ += '\n';
        if (buffer_.size() >= kChunk) Flush();
    }
    void Flush();

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    std::string buffer_;
};

enum class ListStyle { Plain, Long, Json };

/// Appends the line for item `index` (not the root) whose UTF-8 path is `path`, in the given style.
void AppendItemLine(std::string& out, const ItemTable& table, const NameEncoding& encoding, std::int32_t index,
                    std::string_view path, ListStyle style);
/// The same line as a string of its own.
std::string ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                     ListStyle style);

/// The JSON object of an item, keys in the contract's order; always valid UTF-8.
std::string ItemJson(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path);

}  // namespace qm::cli
