// RunProcess on Windows: CreateProcessW with the output and error streams read through pipes, a job
// object for the memory limit.
#include <windows.h>

#include <cwchar>
#include <map>
#include <thread>

#include "cli/RunProcess.h"

namespace qm::testing {

namespace {

// The first conversion only counts the wide characters, the second fills the string. Empty input
// returns early because MultiByteToWideChar treats a length of 0 as an error.
std::wstring Wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // An empty argument goes on to the quoted form, since without quotes it would vanish from the
    // command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there they are doubled and one more escapes
        // the quote, so one backslash and a quote become three backslashes and a quote. Before
        // other characters they stay as they are.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
    // escape it.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Takes over the pipe and closes it at the end. ReadFile fails once the last write handle is gone,
// which ends the loop.
void Drain(HANDLE pipe, std::string& sink, const std::function<void(std::string_view)>& onOut = {}) {
    std::vector<char> buf(std::size_t{1} << 20);
    DWORD n = 0;
    while (ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) && n > 0) {
        if (onOut)
            onOut(std::string_view(buf.data(), n));
        else
            sink.append(buf.data(), n);
    }
    CloseHandle(pipe);
}

// The parent's environment with `changes` set, as CreateProcessW takes it.
std::wstring EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::map<std::wstring, std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings closed by an empty one, so each step goes
        // past one string and its terminator.
        for (const wchar_t* v = block; *v; v += std::wcslen(v) + 1) {
            const std::wstring_view entry(v);
            const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with "="
            if (eq != std::wstring_view::npos) vars[std::wstring(entry.substr(0, eq))] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Applied after the parent's variables, so a change replaces the value of the same name.
    for (const auto& [name, value] : changes) vars[Wide(name)] = Wide(value);
    std::wstring out;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    // The second null in a row marks the end of the block.
    out += L'\0';
    return out;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
    ProcessOptions options;
    options.workDir = workDir;
    return RunProcess(program, args, options);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) return result;
    // The read ends stay with the parent; the security attributes made both ends inheritable.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE outFile = INVALID_HANDLE_VALUE;
    if (!options.stdoutPath.empty()) {
        outFile = CreateFileW(Wide(options.stdoutPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
        if (outFile == INVALID_HANDLE_VALUE) result.status = 126;
    }

    std::wstring line;
    AppendQuoted(line, Wide(program));
    for (const auto& a : args) AppendQuoted(line, Wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = options.stdoutPath.empty() ? outWrite : outFile;
    startup.hStdError = errWrite;
    // A closed standard stream: the child starts without that handle.
    for (const int fd : options.closed)
        (fd == 0 ? startup.hStdInput : fd == 1 ? startup.hStdOutput : startup.hStdError) = nullptr;
    PROCESS_INFORMATION process{};
    const std::wstring dir = Wide(options.workDir);
    std::wstring environment;
    if (!options.environment.empty()) environment = EnvironmentBlock(options.environment);
    HANDLE job = nullptr;
    if (options.addressSpaceLimit != 0) {
        job = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        // The limit holds for the memory that the process commits, the nearest match here to an
        // address-space limit.
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limit.ProcessMemoryLimit = static_cast<SIZE_T>(options.addressSpaceLimit);
        if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit))
            result.status = 126;
    }
    // Suspended, so that the process joins the job before it runs any code; ResumeThread lets it
    // go afterwards.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
    // Wine, when loaded, now and then fails a process's creation outright: tried again before giving up.
    bool started = false;
    DWORD createError = 0;
    for (int attempt = 0; result.status != 126 && !started && attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(250);
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                                 environment.empty() ? nullptr : environment.data(),
                                 dir.empty() ? nullptr : dir.c_str(), &startup, &process);
        if (!started) createError = GetLastError();
    }
    if (started && job && !AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 126);
        result.status = 126;
    }
    if (started) ResumeThread(process.hThread);
    // The parent's write ends must go before the draining, or ReadFile would wait for ever. If
    // nothing was started, this also ends both streams at once.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (outFile != INVALID_HANDLE_VALUE) CloseHandle(outFile);
    // Both streams are read at the same time: a child blocked on a full error pipe would never
    // finish the output that the other loop waits for.
    std::thread errReader([&] { Drain(errRead, result.err); });
    std::thread terminator;
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (started && options.terminateAfterMs >= 0)
        terminator = std::thread([&] {
            // Waits for either the deadline or the stop event. The exit code 143 is the one that
            // the POSIX version reports for SIGTERM.
            if (WaitForSingleObject(stop, static_cast<DWORD>(options.terminateAfterMs)) == WAIT_TIMEOUT)
                TerminateProcess(process.hProcess, 128 + 15);
        });
    // Runs on the calling thread, and so does onOut.
    Drain(outRead, result.out, options.onOut);
    // Joined before this thread appends to result.err or returns it.
    errReader.join();
    if (!started && result.status != 126) result.err += "CreateProcessW failed: error " + std::to_string(createError);
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        // Wakes the terminator early when the process is already gone. It is joined before the
        // process handle is closed, because it uses that handle.
        SetEvent(stop);
        if (terminator.joinable()) terminator.join();
        DWORD code = 0;
        // A 126 from the setup is kept and not replaced by the exit code.
        if (result.status != 126 && GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(stop);
    if (job) CloseHandle(job);
    return result;
}

std::int64_t AllocatedBytes(const std::string& path) {
    // Asks for attributes only and shares everything, so a file open elsewhere can still be
    // measured.
    HANDLE h = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILE_STANDARD_INFO info{};
    const bool ok = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) != 0;
    CloseHandle(h);
    return ok ? info.AllocationSize.QuadPart : -1;
}

}  // namespace qm::testing
