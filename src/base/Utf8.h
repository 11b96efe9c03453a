// UTF-8 text and the Windows-1252 code page: checks and conversions that need no system codec.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

bool IsValidUtf8(std::string_view s);
/// Appends the code point `c` (at most U+10FFFF) to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
/// Every byte is printable ASCII (0x20-0x7E): text that needs no conversion and shows as it is.
bool IsPrintableAscii(std::string_view s);
/// Windows-1252 to UTF-8 (the five unassigned bytes become U+FFFD).
std::string Windows1252ToUtf8(std::string_view s);
/// UTF-8 to Windows-1252; nullopt when the text is not valid UTF-8 or holds a character the code page lacks.
std::optional<std::string> Utf8ToWindows1252(std::string_view utf8);

}  // namespace qm
