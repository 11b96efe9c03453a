// The platform-neutral part of the file layer: handles move, causes are kept, the test hook decides, the writer's lock
// is waited for. The rest lies in the platform's own file (posix/File.cpp, windows/File.cpp).
#include "base/File.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/Failure.h"

namespace qm {

namespace {
File::FaultHook& Hook() {
    // Built on first use, so it is ready even when another file's static initialiser sets or asks
    // it. Nothing here locks it.
    static File::FaultHook hook;
    return hook;
}
}  // namespace

void File::SetFaultHook(FaultHook hook) { Hook() = std::move(hook); }

// Without a hook every operation is allowed. A refusal looks like a failed system call, with errno
// set to EIO.
bool File::FaultAllowed(const char* op) {
    const auto& h = Hook();
    if (h && !h(op)) {
        errno = EIO;
        return false;
    }
    return true;
}

File::File(File&& other) noexcept
    : fd_(other.fd_), writable_(other.writable_), locked_(other.locked_), error_(std::move(other.error_)) {
    // The descriptor has one owner: with -1 left behind, the moved-from object's Close() closes
    // nothing and cannot take the lock away.
    other.fd_ = -1;
    other.locked_ = false;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The old descriptor would leak if it were overwritten, so it is closed first, which also
        // ends its lock.
        Close();
        fd_ = other.fd_;
        writable_ = other.writable_;
        locked_ = other.locked_;
        error_ = std::move(other.error_);
        other.fd_ = -1;
        other.locked_ = false;
    }
    return *this;
}

// Asks at least once, even with a wait of 0, then every 20 ms until the deadline. A Failed attempt
// ends the wait at once, its cause already set by TryLockExclusive().
bool File::LockExclusive(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        switch (TryLockExclusive()) {
            case LockAttempt::Taken:
                return true;
            case LockAttempt::Failed:
                return false;
            case LockAttempt::Held:
                break;
        }
        // The wait is rounded up to whole seconds for the message: 1500 ms gives (1500 + 999) /
        // 1000 = 2, and 1 ms gives 1 instead of 0.
        if (std::chrono::steady_clock::now() >= deadline)
            return Fail(Failure{Cause::LockHeld, {}, "waited " + std::to_string((waitMs + 999) / 1000) + " s"}.Text());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ErrorText(int code) { return std::strerror(code); }

bool File::Fail(int code) {
    error_ = ErrorText(code);
    // Set last, because making the text may change errno and callers may still read it.
    errno = code;
    return false;
}

bool File::Fail(std::string cause) {
    error_ = std::move(cause);
    return false;
}

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_)) { other.fd_ = -1; }

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        error_ = std::move(other.error_);
        other.fd_ = -1;
    }
    return *this;
}

bool Directory::Fail(int code) {
    error_ = ErrorText(code);
    errno = code;
    return false;
}

bool Directory::Fail(std::string cause) {
    error_ = std::move(cause);
    return false;
}

Directory::NewFile::NewFile(NewFile&& other) noexcept
    : file_(std::move(other.file_)),
      dirFd_(other.dirFd_),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      error_(std::move(other.error_)),
      noReplace_(other.noReplace_),
      unnamed_(other.unnamed_),
      isProtected_(std::move(other.isProtected_)) {
    // -1 marks the moved-from object as settled: its Abandon() then removes no entry, and its
    // Commit() returns false.
    other.dirFd_ = -1;
}

Directory::NewFile& Directory::NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // An uncommitted file held here is given up first, while its folder and temporary name are
        // still known; otherwise its .part entry would stay behind.
        Abandon();
        file_ = std::move(other.file_);
        dirFd_ = other.dirFd_;
        name_ = std::move(other.name_);
        temp_ = std::move(other.temp_);
        error_ = std::move(other.error_);
        noReplace_ = other.noReplace_;
        unnamed_ = other.unnamed_;
        isProtected_ = std::move(other.isProtected_);
        other.dirFd_ = -1;
    }
    return *this;
}

}  // namespace qm
