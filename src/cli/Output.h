// Standard output of the listing commands: plain, long and JSON Lines forms of an item, buffered; every
// write to standard output checked; control characters of plain text escaped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"

namespace qm::cli {

/// Writes bytes to standard output. False when they were not all written, now or by an earlier write:
/// the first failure shows "Cannot write to standard output" and its cause (indented, on the next line)
/// on standard error, and from then on nothing more is written or shown.
bool WriteStandardOutput(std::string_view bytes);
bool WriteStandardOutput(std::span<const std::uint8_t> bytes);
/// Flushes standard output; false as above (a flush that fails counts as the first failure).
bool FlushStandardOutput();
/// Whether a write to standard output has failed.
bool StandardOutputFailed();

/// Plain text as shown: each control character (C0 U+0000-U+001F, DEL U+007F, C1 U+0080-U+009F) of the
/// UTF-8 text becomes \xhh in lower-case hex (C1 by its code point, U+009B as \x9b); every other
/// character, the backslash included, stays as it is.
std::string EscapeControls(std::string_view utf8);
/// The same, appended to `out`.
void AppendEscapedControls(std::string& out, std::string_view utf8);

enum class ListStyle { Plain, Long, Json };

/// Buffered writer to standard output. Output is flushed when the buffer fills and on destruction; after
/// a failed write it takes no more lines.
class Output {
public:
    Output() { buffer_.reserve(kChunk * 2); }
    ~Output() { Flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// A line as it is (JSON, or text already escaped).
    void Line(std::string_view text);
    /// A line of plain text, its control characters escaped.
    void EscapedLine(std::string_view text);
    /// The line of an item, as ItemLine makes it.
    void ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                  ListStyle style);
    /// The same for the item's view; `plainPath` says that the path holds no control character.
    void ItemLine(const ItemView& item, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                  ListStyle style, bool plainPath);
    /// Writes what is buffered; false when standard output could not be written, now or before.
    bool Flush();
    bool Failed() const { return StandardOutputFailed(); }

private:
    void EndLine();

    static constexpr std::size_t kChunk = 64 * 1024;
    std::string buffer_;
};

/// One line for item `index` (not the root) whose UTF-8 path is `path`, in the given style; the plain and
/// long forms with the path's control characters escaped.
std::string ItemLine(const ItemTable& table, const NameEncoding& encoding, std::int32_t index, std::string_view path,
                     ListStyle style);

/// The same, appended to `line`, for the item's view; `plainPath` as for Output::ItemLine.
void AppendItemLine(std::string& line, const ItemView& item, const NameEncoding& encoding, std::int32_t index,
                    std::string_view path, ListStyle style, bool plainPath = false);

/// The JSON object of an item appended to `out`, written directly: byte for byte what nlohmann::json's
/// compact dump writes (without escaping non-ASCII), which still writes texts that are not valid UTF-8.
void AppendItemJson(std::string& out, const ItemView& item, const NameEncoding& encoding, std::int32_t index,
                    std::string_view path);
/// The JSON object of an item, keys in their fixed order (index, parent, kind, name, ...); always valid UTF-8.
std::string ItemJson(const ItemView& item, const NameEncoding& encoding, std::int32_t index, std::string_view path);

}  // namespace qm::cli
