// The platform services on Windows: code pages, LoadLibraryExW beside the executable, GetTempFileNameW,
// wide command lines, binary standard streams.
#include "platform/Platform.h"

#include <fcntl.h>
#include <io.h>
// <windows.h> comes before the other system headers.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "WindowsText.h"
#include "base/Utf8.h"

namespace qm {

std::string platform::MakeUniqueTempPath() {
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return {};
    // With 0 as the unique number the name is made and created exclusively, tried until one is free.
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(dir, L"qm", 0, name) == 0) return {};
    return win::Utf8(name);
}

std::filesystem::path ExecutableDir() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return std::filesystem::path(buf).parent_path();
}

namespace platform {

namespace {

std::string Normalized(const std::string& name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n;
}

bool Number(std::string_view digits, unsigned& out) {
    if (digits.empty() || digits.size() > 5) return false;
    out = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// The code page of an encoding name as iconv spells it; 0 when there is none.
unsigned CodePageOf(const std::string& name) {
    static const std::pair<const char*, unsigned> kNamed[] = {
        {"UTF8", CP_UTF8}, {"SHIFTJIS", 932}, {"SJIS", 932},    {"MS932", 932},     {"WINDOWS31J", 932},
        {"GBK", 936},      {"GB2312", 936},   {"MS936", 936},   {"EUCCN", 936},     {"GB18030", 54936},
        {"EUCKR", 949},    {"UHC", 949},      {"BIG5", 950},    {"EUCJP", 20932},   {"KOI8R", 20866},
        {"KOI8U", 21866},  {"LATIN1", 28591}, {"ASCII", 20127}, {"USASCII", 20127}, {"MACINTOSH", 10000},
    };
    const std::string n = Normalized(name);
    for (const auto& [spelling, page] : kNamed)
        if (n == spelling) return page;
    unsigned number = 0;
    for (const char* prefix : {"WINDOWS", "CP", "IBM", "MS"})
        if (n.rfind(prefix, 0) == 0 && Number(std::string_view(n).substr(std::strlen(prefix)), number)) return number;
    if (n.rfind("ISO8859", 0) == 0 && Number(std::string_view(n).substr(7), number) && number >= 1 && number <= 15)
        return 28590 + number;
    return 0;
}

std::wstring Convert(unsigned codePage, DWORD flags, const char* bytes, int size) {
    const int n = MultiByteToWideChar(codePage, flags, bytes, size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, bytes, size, wide.data(), n);
    return wide;
}

// Like iconv: a byte that starts no valid character becomes one U+FFFD, and conversion goes on after it.
std::string ToUtf8(unsigned codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    std::wstring wide = Convert(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size);
    if (!wide.empty()) return win::Utf8(wide);
    CPINFO info{};
    if (!GetCPInfo(codePage, &info) || info.MaxCharSize > 2) {
        wide = Convert(codePage, 0, bytes.data(), size);  // the system's own replacements
        return wide.empty() ? Windows1252ToUtf8(bytes) : win::Utf8(wide);
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const bool lead = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(bytes[i])) && i + 1 < bytes.size();
        const std::wstring one = Convert(codePage, MB_ERR_INVALID_CHARS, bytes.data() + i, lead ? 2 : 1);
        if (one.empty()) {
            // A lead byte and a non-ASCII byte after it are one character the code page lacks (as iconv
            // reads CP949); an ASCII byte after a lead byte is a character of its own.
            out += "\xEF\xBF\xBD";
            i += lead && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 ? 2u : 1u;
        } else {
            out += win::Utf8(one);
            i += lead ? 2u : 1u;
        }
    }
    return out;
}

}  // namespace

KernelCopyResult KernelCopy(const File&, std::int64_t, std::int64_t, File&, std::int64_t, std::int64_t&,
                            const std::function<void(std::int64_t)>&, int&) {
    return KernelCopyResult::NotOffered;
}

std::string PathToUtf8(const std::filesystem::path& path) {
    std::wstring text = win::NativePath(path);
    std::replace(text.begin(), text.end(), L'/', L'\\');  // one separator through the whole path
    return win::Utf8(text);
}

bool RemoveFile(const std::filesystem::path& path) { return DeleteFileW(win::SystemPath(path).c_str()) != 0; }

bool HasCodec(const std::string& name) {
    const unsigned page = CodePageOf(name);
    return page != 0 && IsValidCodePage(page);
}

std::string CodecToUtf8(const std::string& name, std::string_view bytes) {
    const std::string out = ToUtf8(CodePageOf(name), bytes);
    return IsValidUtf8(out) ? out : Windows1252ToUtf8(out);
}

std::optional<std::string> Utf8ToCodec(const std::string& name, std::string_view utf8) {
    const unsigned page = CodePageOf(name);
    if (page == 0 || !IsValidCodePage(page)) return std::nullopt;
    if (utf8.empty() || page == CP_UTF8) return std::string(utf8);
    const std::wstring wide = win::Wide(utf8);
    if (wide.empty()) return std::nullopt;
    const int size = static_cast<int>(wide.size());
    // No best-fit look-alikes and no default character; code pages that take no flags get none.
    BOOL usedDefault = FALSE;
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL* used = &usedDefault;
    int n = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, used);
    if (n <= 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
        flags = 0;
        used = nullptr;
        n = WideCharToMultiByte(page, flags, wide.data(), size, nullptr, 0, nullptr, used);
    }
    if (n <= 0 || usedDefault) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(page, flags, wide.data(), size, out.data(), n, nullptr, used) != n || usedDefault)
        return std::nullopt;
    // Only bytes that read back as the same text: a character the code page lacks is refused, not replaced.
    if (Convert(page, MB_ERR_INVALID_CHARS, out.data(), n) != wide) return std::nullopt;
    return out;
}

std::string LegacyToUtf8(std::string_view bytes) {
    // With the usual ANSI code page, the same table as elsewhere, so that the builds agree byte for byte.
    return GetACP() == 1252 ? Windows1252ToUtf8(bytes) : ToUtf8(CP_ACP, bytes);
}

std::optional<std::string> Utf8ToLegacy(std::string_view utf8) {
    if (GetACP() == 1252) return Utf8ToWindows1252(utf8);
    return Utf8ToCodec("CP" + std::to_string(GetACP()), utf8);
}

const char* TransformLibraryName() { return "rez.dll"; }

std::filesystem::path TransformFromEnvironment() {
    const wchar_t* value = _wgetenv(L"QUILLMARSH_TRANSFORM");
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path SystemTransformDir() { return {}; }

bool IsSystemProgramFolder(const std::filesystem::path&) { return false; }

void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
    // An absolute path, so that no search path is ever consulted; its dependencies come from its own folder
    // and the system's.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(win::NativePath(path)), ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    HMODULE h = LoadLibraryExW(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A path the system cannot take for its length reads "module not found" otherwise.
    if (!h) error = win::TooLong(full.native()) ? std::strerror(ENAMETOOLONG) : win::SystemMessage(GetLastError());
    return reinterpret_cast<void*>(h);
}

void* LibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread of its own: the first Ctrl+C or Ctrl+Break is noted, a second one gets the default
// handler, which ends the process.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    return interrupted.exchange(true) ? FALSE : TRUE;
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool Interrupted() { return interrupted.load(); }

int InterruptSignal() { return interrupted.load() ? SIGINT : 0; }

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(win::Utf8(wide[i]));
    LocalFree(wide);
    return out;
}

bool PrepareStandardStreams() {
    // A stream the program was started without gets the null device, as on POSIX: its output goes nowhere
    // and is no failure.
    struct Stream {
        DWORD id;
        FILE* file;
        const char* mode;
    };
    for (const Stream& st : {Stream{STD_INPUT_HANDLE, stdin, "rb"}, Stream{STD_OUTPUT_HANDLE, stdout, "wb"},
                             Stream{STD_ERROR_HANDLE, stderr, "wb"}}) {
        const int fd = _fileno(st.file);
        const intptr_t os = fd >= 0 ? _get_osfhandle(fd) : -1;
        const HANDLE h = GetStdHandle(st.id);
        if (fd >= 0 && os != -1 && os != -2 && h != nullptr && h != INVALID_HANDLE_VALUE) continue;
        if (!std::freopen("NUL", st.mode, st.file)) return false;
        SetStdHandle(st.id, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(st.file))));
    }
    // Bytes go out as written: UTF-8 with "\n" line ends, the same as on every other platform.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode))
        SetConsoleOutputCP(CP_UTF8);
    return true;
}

}  // namespace platform
}  // namespace qm
