// A folder link as a Unix program makes it: under Wine one that Windows programs do not see as a reparse
// point. On Windows the link is made through Wine's path conversion and the Linux symlink call; false on
// a Windows without Wine.
#pragma once

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qm::testing {

inline bool TryMakeUnixLink(const std::filesystem::path& target, const std::filesystem::path& link) {
#if defined(_WIN32) && defined(__x86_64__)
    using ToUnix = char*(__cdecl*)(LPCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix =
        kernel ? reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")))
               : nullptr;
    if (!toUnix) return false;
    char* from = toUnix(target.wstring().c_str());
    char* at = toUnix(link.wstring().c_str());
    long result = -1;
    if (from && at) {
        constexpr long kSymlink = 88;  // symlink(2) on x86-64 Linux
        asm volatile("syscall" : "=a"(result) : "a"(kSymlink), "D"(from), "S"(at) : "rcx", "r11", "memory");
    }
    if (from) HeapFree(GetProcessHeap(), 0, from);
    if (at) HeapFree(GetProcessHeap(), 0, at);
    return result == 0;
#elif defined(_WIN32)
    (void)target;
    (void)link;
    return false;
#else
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return !ec;
#endif
}

}  // namespace qm::testing
