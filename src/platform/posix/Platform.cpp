// The platform services on POSIX systems: copy_file_range, iconv, dlopen, mkstemp, standard descriptors.
#include "platform/Platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/File.h"
#include "base/Utf8.h"

namespace qm {

// POSIX implementations of the platform layer's free functions, each thin over one system facility
// and holding no state of its own between calls. Failures come back as values (an empty path or
// string, false, null, nullopt or a result code), never as an exception from the error_code file
// system calls. The text conversions open and close their own iconv descriptor per call. Library
// handles pass from OpenLibrary through LibrarySymbol to CloseLibrary, while
// PrepareStandardStreams belongs before the program opens files of its own.
std::string platform::MakeUniqueTempPath() {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    std::string path = (dir / "quillmarsh-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.parent_path();
}

namespace platform {

KernelCopyResult KernelCopy(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                            std::int64_t& done, const std::function<void(std::int64_t)>& onBytes, int& errorCode) {
#if defined(__linux__)
    constexpr std::int64_t kKernelChunk = 8 * 1024 * 1024;
    // No user-space buffer, and a reflink where the file system offers one.
    while (done < size) {
        loff_t inPos = offset + done;
        loff_t outPos = outOffset + done;
        const auto want = static_cast<std::size_t>(std::min(size - done, kKernelChunk));
        const ssize_t n = ::copy_file_range(in.NativeHandle(), &inPos, out.NativeHandle(), &outPos, want, 0);
        if (n > 0) {
            done += n;
            if (onBytes) onBytes(n);
            continue;
        }
        if (n == 0) return KernelCopyResult::Short;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF ||
            errno == EPERM || errno == ETXTBSY)
            return KernelCopyResult::NotOffered;
        errorCode = errno;
        return errorCode == ENOSPC || errorCode == EFBIG || errorCode == EDQUOT ? KernelCopyResult::WriteError
                                                                                : KernelCopyResult::ReadError;
    }
    return KernelCopyResult::Done;
#else
    (void)in, (void)offset, (void)size, (void)out, (void)outOffset, (void)done, (void)onBytes, (void)errorCode;
    return KernelCopyResult::NotOffered;
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

// False covers both a failure and a path where nothing stood.
bool RemoveFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::remove(path, ec);
}

// Tests decoding to UTF-8 only; Utf8ToCodec opens the opposite direction and checks it for itself.
bool HasCodec(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string CodecToUtf8(const std::string& name, std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return Windows1252ToUtf8(bytes);
    std::string out;
    std::vector<char> in(bytes.begin(), bytes.end());
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    // Room for four output bytes per input byte; the extra 16 keep the buffer usable for tiny
    // inputs. Ten input bytes give 56.
    std::vector<char> buf(in.size() * 4 + 16);
    bool replaced = false;  // the last call failed and its replacement character is out
    while (inLeft > 0) {
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        char* const start = inPtr;
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
        if (r == static_cast<std::size_t>(-1)) {
            // Only the buffer was full. Its content is already in `out`, so the next round
            // continues at inPtr with an empty buffer.
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: one replacement character. Most converters stop at its first
            // byte, which the next call then fails on again without progress: that byte is skipped. Some
            // (CP949) report the sequence having consumed it already: the next call goes on behind it.
            if (replaced && inPtr == start && outPtr == buf.data()) {
                // For 'A', a bad byte, 'B': the first call yields A and a replacement character,
                // the second fails on the spot and skips the byte without a second mark, and the
                // third yields B.
                ++inPtr;
                --inLeft;
                replaced = false;
            } else {
                out += "\xEF\xBF\xBD";
                replaced = true;
            }
            // Returns the converter to its initial shift state, so a failed sequence does not
            // colour what follows.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            replaced = false;
        }
    }
    iconv_close(cd);
    return IsValidUtf8(out) ? out : Windows1252ToUtf8(out);
}

// All or nothing: one character that cannot be encoded discards the whole result, unlike
// CodecToUtf8, which substitutes.
std::optional<std::string> Utf8ToCodec(const std::string& name, std::string_view utf8) {
    iconv_t cd = iconv_open(name.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::vector<char> in(utf8.begin(), utf8.end());
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buf.data();
        std::size_t outLeft = buf.size();
        const std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;  // a character the encoding has no byte sequence for
            break;
        }
    }
    if (ok) {
        // Stateful encodings end with a shift back to the initial state.
        char* outPtr = buf.data();
        // The buffer is free again, since the loop appended its content to `out`.
        std::size_t outLeft = buf.size();
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) ok = false;
        out.append(buf.data(), static_cast<std::size_t>(outPtr - buf.data()));
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

std::string LegacyToUtf8(std::string_view bytes) { return Windows1252ToUtf8(bytes); }

std::optional<std::string> Utf8ToLegacy(std::string_view utf8) { return Utf8ToWindows1252(utf8); }

const char* TransformLibraryName() { return "librez.so"; }

std::filesystem::path TransformFromEnvironment() {
    const char* value = std::getenv("QUILLMARSH_TRANSFORM");
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path SystemTransformDir() {
#ifdef QM_TRANSFORM_DIR
    return QM_TRANSFORM_DIR;
#else
    return {};
#endif
}

bool IsSystemProgramFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    // Resolves links and dot segments first, so a link to /usr/bin is recognised as that folder.
    // If resolving fails, the path is compared as given.
    const std::filesystem::path real = std::filesystem::weakly_canonical(dir, ec);
    const std::filesystem::path& folder = ec ? dir : real;
    for (const char* shared : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        if (folder == shared) return true;
    }
    return false;
}

void* OpenLibrary(const std::filesystem::path& path, std::string& error) {
    // A path with a separator is never looked up on a search path.
    const std::filesystem::path full = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    void* h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* e = dlerror();
        error = e ? e : "unknown error";
    }
    return h;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

// Pointers obtained through LibrarySymbol must not be used afterwards, as the library may be
// unmapped.
void CloseLibrary(void* library) { dlclose(library); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

namespace {

std::atomic<int> interrupted{0};  // the first signal's number
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

extern "C" void OnInterrupt(int signal) {
    int none = 0;
    interrupted.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Calls in progress go on (no EINTR failures); the second signal finds the default action again.
    action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() { return interrupted.load(std::memory_order_relaxed) != 0; }

int InterruptSignal() { return interrupted.load(std::memory_order_relaxed); }

// Gives 0 when standard error is no terminal, such as a pipe or a file.
int StandardErrorColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace {

// A closed descriptor is one that fcntl reports as bad.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

bool PrepareStandardStreams() {
    // A write past the file-size limit fails ("File too large") and is reported, instead of ending the
    // process halfway.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (IsOpen(fd)) continue;
        // open() takes the lowest free number, and the lower descriptors are open by now: normally `fd`.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            ::close(opened);
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace platform
}  // namespace qm
