#include "archive/Transform.h"

#include <system_error>

#include "archive/Texts.h"
#include "platform/Platform.h"

namespace qm {

void BuiltinTransformApply(std::span<std::uint8_t> field, std::int32_t key) {
    const auto n = static_cast<std::uint32_t>(field.size());
    const std::uint32_t seed = Fmix32(static_cast<std::uint32_t>(key) ^ Fmix32(n ^ 0x9E3779B9u));
    for (std::uint32_t j = 0; j < n; ++j) {
        field[j] ^= static_cast<std::uint8_t>(Fmix32(seed + j) & 0xFFu);
    }
}

namespace {

using TransformFn = std::int32_t (*)(void*, void*, std::int32_t, std::int32_t);

using LibHandle = void*;
LibHandle OpenLib(const std::filesystem::path& p, std::string& err) { return platform::OpenLibrary(p, err); }
void* FindSym(LibHandle h, const char* name) { return platform::LibrarySymbol(h, name); }
void CloseLib(LibHandle h) { platform::CloseLibrary(h); }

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
    const char* libName = platform::TransformLibraryName();
    if (!exeDir.empty()) {
        std::error_code ec;
        const auto candidate = exeDir / libName;
        if (std::filesystem::exists(candidate, ec)) return LoadTransformLibrary(candidate);
    }
    return {std::make_shared<BuiltinTransform>(), {}};
}

}  // namespace qm
