#include "archive/Transform.h"

#include <cstring>
#include <system_error>

#include "archive/Texts.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace qm {

namespace {

#if defined(__GNUC__)
// Eight keystream words at once in vector registers; with AVX2 (checked at run time) one instruction per
// step of the finalizer, otherwise the compiler's SSE2 lowering.
using Words = std::uint32_t __attribute__((vector_size(32)));
using Bytes = std::uint8_t __attribute__((vector_size(8)));
constexpr std::uint32_t kBlock = 8;

#define QM_KEYSTREAM_BODY                                                        \
    Words j = Words{0, 1, 2, 3, 4, 5, 6, 7} + seed;                              \
    for (std::uint32_t at = 0; at < blocks * kBlock; at += kBlock, j += kBlock) { \
        Words h = j;                                                             \
        h ^= h >> 16;                                                            \
        h *= 0x85EBCA6Bu;                                                        \
        h ^= h >> 13;                                                            \
        h *= 0xC2B2AE35u;                                                        \
        h ^= h >> 16;                                                            \
        const Bytes low = __builtin_convertvector(h, Bytes);                     \
        Bytes data;                                                              \
        std::memcpy(&data, p + at, sizeof data);                                 \
        data ^= low;                                                             \
        std::memcpy(p + at, &data, sizeof data);                                 \
    }

void KeystreamBlocks(std::uint8_t* p, std::uint32_t blocks, std::uint32_t seed) { QM_KEYSTREAM_BODY }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void KeystreamBlocksAvx2(std::uint8_t* p, std::uint32_t blocks, std::uint32_t seed) {
    QM_KEYSTREAM_BODY
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif
#undef QM_KEYSTREAM_BODY
#endif

}  // namespace

void BuiltinTransformApply(std::span<std::uint8_t> field, std::int32_t key) {
    const auto n = static_cast<std::uint32_t>(field.size());
    const std::uint32_t seed = Fmix32(static_cast<std::uint32_t>(key) ^ Fmix32(n ^ 0x9E3779B9u));
    std::uint32_t j = 0;
#if defined(__GNUC__)
    if (const std::uint32_t blocks = n / kBlock; blocks > 0) {
#if defined(__x86_64__) || defined(__i386__)
        if (kHasAvx2)
            KeystreamBlocksAvx2(field.data(), blocks, seed);
        else
#endif
            KeystreamBlocks(field.data(), blocks, seed);
        j = blocks * kBlock;
    }
#endif
    for (; j < n; ++j) field[j] ^= static_cast<std::uint8_t>(Fmix32(seed + j) & 0xFFu);
}

namespace {

using TransformFn = std::int32_t (*)(void*, void*, std::int32_t, std::int32_t);

#if defined(_WIN32)
using LibHandle = HMODULE;
LibHandle OpenLib(const std::filesystem::path& p, std::string& err) {
    LibHandle h = LoadLibraryExW(p.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) err = "error " + std::to_string(GetLastError());
    return h;
}
void* FindSym(LibHandle h, const char* name) { return reinterpret_cast<void*>(GetProcAddress(h, name)); }
void CloseLib(LibHandle h) { FreeLibrary(h); }
#else
using LibHandle = void*;
LibHandle OpenLib(const std::filesystem::path& p, std::string& err) {
    // A path with a separator is never looked up on a search path.
    std::filesystem::path full = p.has_parent_path() ? p : std::filesystem::path(".") / p;
    LibHandle h = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        err = e ? e : "unknown error";
    }
    return h;
}
void* FindSym(LibHandle h, const char* name) { return dlsym(h, name); }
void CloseLib(LibHandle h) { dlclose(h); }
#endif

class LibraryTransform final : public RecordTransform {
public:
    LibraryTransform(LibHandle h, TransformFn decode, TransformFn encode, std::string path)
        : handle_(h), decode_(decode), encode_(encode), path_(std::move(path)) {}
    ~LibraryTransform() override { CloseLib(handle_); }
    LibraryTransform(const LibraryTransform&) = delete;
    LibraryTransform& operator=(const LibraryTransform&) = delete;

    void Decode(std::span<std::uint8_t> field, std::int32_t key) const override {
        if (field.empty()) return;
        decode_(field.data(), field.data(), static_cast<std::int32_t>(field.size()), key);
    }
    void Encode(std::span<std::uint8_t> field, std::int32_t key) const override {
        if (field.empty()) return;
        encode_(field.data(), field.data(), static_cast<std::int32_t>(field.size()), key);
    }
    std::string Describe() const override { return path_; }

private:
    LibHandle handle_;
    TransformFn decode_;
    TransformFn encode_;
    std::string path_;
};

}  // namespace

TransformChoice LoadTransformLibrary(const std::filesystem::path& library) {
    const std::string name = library.string();
    std::string err;
    LibHandle h = OpenLib(library, err);
    if (!h) return {nullptr, std::string(text::kFailedToLoadTransform) + " " + name + ": " + err};
    auto decode = reinterpret_cast<TransformFn>(FindSym(h, "DecodeData"));
    auto encode = reinterpret_cast<TransformFn>(FindSym(h, "EncodeData"));
    if (!decode || !encode) {
        CloseLib(h);
        std::string missing = !decode && !encode ? "DecodeData and EncodeData" : (!decode ? "DecodeData" : "EncodeData");
        return {nullptr, std::string(text::kTransformLibrary) + " " + name + " " + text::kLacks + " " + missing};
    }
    return {std::make_shared<LibraryTransform>(h, decode, encode, name), {}};
}

TransformChoice ChooseTransform(const std::filesystem::path& explicitPath, const std::filesystem::path& exeDir) {
    if (!explicitPath.empty()) return LoadTransformLibrary(explicitPath);
#if defined(_WIN32)
    const char* libName = "rez.dll";
#else
    const char* libName = "librez.so";
#endif
    if (!exeDir.empty()) {
        std::error_code ec;
        const auto candidate = exeDir / libName;
        if (std::filesystem::exists(candidate, ec)) return LoadTransformLibrary(candidate);
    }
    return {std::make_shared<BuiltinTransform>(), {}};
}

std::filesystem::path ExecutableDir() {
#if defined(_WIN32)
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    if (n == 0 || n >= 32768) return {};
    return std::filesystem::path(std::wstring(buf, n)).parent_path();
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p.parent_path();
#endif
}

}  // namespace qm
