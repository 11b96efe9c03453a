/*
 * Converts text between UTF-8 and UTF-16 and readies paths and error messages for the wide Win32
 * calls. A path first passes through NativePath, which restores its real characters, and
 * SystemPath then decides on that text whether a long-path prefix is needed. TooLong and
 * SystemMessage serve the other end, when a call has failed and its cause must be put into words.
 * Nothing here keeps state between calls.
 */
#include "WindowsText.h"

#include <windows.h>

#include "base/Utf8.h"

namespace qm::win {

std::wstring Wide(std::string_view utf8) {
    // The API rejects a length of zero, so empty text returns early. With flags 0, malformed bytes
    // become U+FFFD instead of failing the call.
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring NativePath(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    std::string bytes;
    bytes.reserve(native.size());
    bool wide = false;
    bool high = false;
    // Narrow "é" arrives as the units C3 A9; gathered as bytes they are valid UTF-8 and give
    // U+00E9. A lone unit E9 is not valid UTF-8, so that path stays as it is.
    for (wchar_t c : native) {
        if (c > 0xFF) {
            wide = true;
            break;
        }
        high = high || c >= 0x80;
        bytes += static_cast<char>(c);
    }
    if (wide || !high || !IsValidUtf8(bytes)) return native;
    return Wide(bytes);
}

std::wstring SystemPath(const std::filesystem::path& path) {
    std::wstring wide = NativePath(path);
    // CreateDirectoryW's limit (MAX_PATH less room for an 8.3 name) is the lowest of the classic ones.
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;
    const bool verbatim = wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\");
    if (verbatim || wide.empty() || wide.find(L'\0') != std::wstring::npos) return wide;
    const bool absolute =
        (wide.size() >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
        (wide.size() >= 2 && (wide[0] == L'\\' || wide[0] == L'/') && (wide[1] == L'\\' || wide[1] == L'/'));
    // A relative path goes on whatever its length, since the current folder adds to it.
    if (absolute && wide.size() < kClassicLimit) return wide;
    // The verbatim form takes no "/", "." or "..": the full path resolves them as the system would.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // The first call counts the terminator and a successful second one does not, so n reaching the
    // buffer size means the path no longer fitted.
    if (n == 0 || n >= full.size()) return wide;
    full.resize(n);
    if (full.size() < kClassicLimit || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return wide;
    // "\\server\share\f" loses its two leading backslashes and becomes "\\?\UNC\server\share\f".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool TooLong(std::wstring_view path) {
    constexpr std::size_t kMaxComponent = 255;
    constexpr std::size_t kMaxPath = 32767;
    if (path.size() > kMaxPath) return true;
    std::size_t run = 0;
    for (const wchar_t c : path) {
        run = c == L'\\' || c == L'/' ? 0 : run + 1;
        if (run > kMaxComponent) return true;
    }
    return false;
}

std::string SystemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer, hence LocalFree below; inserts such as %1 stay unexpanded
    // because no arguments are passed.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 && text ? Utf8(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "Error " + std::to_string(code) : out;
}

}  // namespace qm::win
