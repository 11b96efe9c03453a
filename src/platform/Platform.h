// The few services that differ between operating systems. Each platform has its own files under
// src/platform/<name>/, chosen by the build; nothing else in the core branches on the platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
class File;

/// The path separator of archive paths and folder texts on this platform.
#ifdef _WIN32
inline constexpr char kPlatformSeparator = '\\';
#else
inline constexpr char kPlatformSeparator = '/';
#endif

/// The folder of the running executable (empty when unknown).
std::filesystem::path ExecutableDir();
}  // namespace qm

namespace qm::platform {

/// How a copy inside the kernel ended.
enum class KernelCopyResult { Done, NotOffered, Short, ReadError, WriteError };

/// Copies in.[offset + done, offset + size) to out.[outOffset + done, outOffset + size) without a user-space
/// buffer where the system offers that; `done` advances by what was copied. NotOffered: the rest goes
/// through a buffer. On ReadError and WriteError `errorCode` gets the system's error code.
KernelCopyResult KernelCopy(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                            std::int64_t& done, const std::function<void(std::int64_t)>& onBytes, int& errorCode);

/// A path as UTF-8 text, for messages and for names made from it: its bytes on POSIX; on Windows the text
/// of a path made from UTF-8 bytes (as the core makes paths from its strings) or from wide text.
std::string PathToUtf8(const std::filesystem::path& path);
/// The path that UTF-8 text names, on every platform.
inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// A new unique path in the temporary folder, made exclusively (the empty file stays as the name's
/// reservation); "" when none could be made.
std::string MakeUniqueTempPath();

/// Removes a file by name; false when it could not be removed.
bool RemoveFile(const std::filesystem::path& path);

/// True when the system can convert names from the 8-bit encoding `name` ("CP932", "GBK", ...).
bool HasCodec(const std::string& name);
/// Converts with a codec HasCodec accepted; bytes that do not convert become U+FFFD.
std::string CodecToUtf8(const std::string& name, std::string_view bytes);
/// Converts UTF-8 text to a codec HasCodec accepted; nullopt when the codec cannot hold one of its
/// characters.
std::optional<std::string> Utf8ToCodec(const std::string& name, std::string_view utf8);
/// The default rule's conversion of names that are not valid UTF-8: the ANSI code page on Windows,
/// Windows-1252 elsewhere.
std::string LegacyToUtf8(std::string_view bytes);
/// The reverse, for names to be stored: nullopt when the code page cannot hold one of the characters.
std::optional<std::string> Utf8ToLegacy(std::string_view utf8);

/// The transform library's file name beside the executable ("librez.so", "rez.dll").
const char* TransformLibraryName();
/// The library path in $QUILLMARSH_TRANSFORM; empty when the variable is unset or empty.
std::filesystem::path TransformFromEnvironment();
/// The installed programs' folder for the transform library, fixed by the build (QM_TRANSFORM_DIR); empty
/// on Windows, where the library lies beside the executable.
std::filesystem::path SystemTransformDir();
/// True for a folder shared by the system's programs (/bin, /usr/bin, /usr/local/bin, and their
/// sbin), where no library belongs; never on Windows.
bool IsSystemProgramFolder(const std::filesystem::path& dir);
/// Loads a library from the path as given (never from a search path); null with the cause in `error`.
void* OpenLibrary(const std::filesystem::path& path, std::string& error);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);

/// The program's arguments as UTF-8 text.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
/// Readies the standard streams, first thing in main: each closed one gets the null device (on POSIX so
/// that no file opened later takes its descriptor: an archive opened as descriptor 1 would receive the
/// output), and on Windows they write UTF-8 with "\n" line ends byte for byte. False when a closed one
/// could not be opened: the program should end then, before it opens anything. On POSIX a write past the
/// file-size limit then fails with "File too large" instead of ending the process (SIGXFSZ ignored).
[[nodiscard]] bool PrepareStandardStreams();
/// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C and Ctrl+Break) only
/// set a flag that Interrupted() reads, so that long work can stop cleanly where it asks and remove what
/// it made; a second one ends the program as before. Only async-signal-safe work happens in the handler.
void CatchInterrupts();
/// Whether an interrupt arrived since CatchInterrupts().
bool Interrupted();
/// The number of the first signal that arrived (SIGINT for Ctrl+C on Windows); 0 when none did. A program
/// stopped by it exits with 128 + that number, as a shell reports a process the signal ended.
int InterruptSignal();
/// The columns of the terminal that standard error is, 0 when it is none or does not say.
int StandardErrorColumns();
/// Writes "Out of memory" and a line end on standard error, without allocating.
inline void ShowOutOfMemory() {
    std::fputs("Out of memory\n", stderr);  // standard error is unbuffered: nothing to allocate
    std::fflush(stderr);
}

}  // namespace qm::platform
