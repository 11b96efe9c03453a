/*
 * Wraps POSIX descriptors so that open, positioned I/O, sizing and syncing report failure through
 * return values, with errno often holding the cause. Each opening method closes the current
 * descriptor first, so one object can be reused. Transfers loop until the buffer is done, because
 * pread and pwrite may move fewer bytes than asked. Writes, truncation and flushes first ask a
 * process-wide hook that can make them fail.
 */
#include "archive/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

namespace {
// A function-local static is built on first use, so the hook works whatever the order of static
// initialisation.
File::FaultHook& Hook() {
    static File::FaultHook hook;
    return hook;
}
// An empty hook allows everything. A refusal sets errno to EIO, so callers see it as an ordinary
// device error.
bool Allowed(const char* op) {
    auto& h = Hook();
    if (h && !h(op)) {
        errno = EIO;
        return false;
    }
    return true;
}
}  // namespace

void File::SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }

// The source gives up its descriptor, or its destructor would close the one now owned here.
File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(const std::filesystem::path& path, Mode mode) {
    Close();
    const int flags = (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) return false;
    struct stat st {};
    // Only regular files are archives or volumes: a folder or a device would read forever or fail oddly.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Close comes before errno is set, since close may change errno itself.
        Close();
        errno = EINVAL;
        return false;
    }
    return true;
}

bool File::CreateExclusive(const std::filesystem::path& path) {
    Close();
    // O_EXCL makes the existence check and the creation one atomic step; 0600 limits access to the
    // owner.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
}

bool File::CreateOrTruncate(const std::filesystem::path& path) {
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

bool File::CreateReplacing(const std::filesystem::path& path) {
    Close();
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::open(path.c_str(), kFlags, 0666);
    // A link at the path is replaced, never written through (it could point anywhere).
    if (fd_ < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd_ = ::open(path.c_str(), kFlags | O_EXCL, 0666);
    return fd_ >= 0;
}

void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Bytes read before an error are returned as a short count; -1 means that nothing was read.
std::int64_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0 || offset < 0) return false;
    if (!Allowed("write")) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero count would make no progress and repeat the loop forever, so it becomes an error.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool File::Flush() {
    if (fd_ < 0) return false;
    if (!Allowed("flush")) return false;
    return ::fsync(fd_) == 0;
}

bool File::Truncate(std::int64_t size) {
    if (fd_ < 0) return false;
    // Truncation is announced to the hook as "write"; it has no name of its own.
    if (!Allowed("write")) return false;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    out.clear();
    File f;
    if (!f.Open(path, File::Mode::Read)) return false;
    const std::int64_t size = f.Size();
    if (size < 0) return false;
    out.resize(static_cast<std::size_t>(size));
    const std::int64_t got = f.ReadAt(0, out);
    // A file that shrank after Size gives a short count and no errno of its own, so EIO is
    // supplied.
    if (got != size) {
        out.clear();
        if (got >= 0) errno = EIO;
        return false;
    }
    return true;
}

// Call this before anything else can change errno.
std::string LastErrorText() { return std::strerror(errno); }

}  // namespace qm
