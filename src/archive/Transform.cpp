#include "archive/Transform.h"

#include <array>
#include <cstring>
#include <system_error>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/Texts.h"
#include "platform/Platform.h"

namespace qm {

namespace {

#if defined(__GNUC__) && defined(__x86_64__)
#define QM_AVX2_KEYSTREAM 1
// The target attribute permits AVX2 instructions in these functions alone, so the rest of the
// program still runs on CPUs without them.
#define QM_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Fmix32 on eight lanes at once. Shifts, constants and order must stay in step with the scalar
// version, since the same field may be written by one path and read by the other; mullo keeps the
// low 32 bits, just as unsigned multiplication wraps.
QM_AVX2 __m256i Fmix32x8(__m256i h) {
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(static_cast<int>(0x85EBCA6Bu)));
    h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 13));
    h = _mm256_mullo_epi32(h, _mm256_set1_epi32(static_cast<int>(0xC2B2AE35u)));
    return _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
}

// The low bytes of four vectors of eight 32-bit words (each below 256), in order. The packs work within
// 128-bit halves; the permutation puts the four-byte groups in order.
QM_AVX2 __m256i PackLowBytes(__m256i h0, __m256i h1, __m256i h2, __m256i h3) {
    // After the packs, the low half holds the first four bytes of h0, h1, h2 and h3, and the high
    // half their last four. Taking groups 0, 4, 1, 5 and so on rejoins each vector's two parts.
    // Inputs above 255 would saturate instead of being truncated, which is why callers mask first.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(h0, h1), _mm256_packus_epi32(h2, h3)),
                                       order);
}

// 32 keystream bytes at a time: four vectors of eight Fmix32 values, their low bytes packed in order.
__attribute__((target("avx2"))) void ApplyAvx2(std::uint8_t* p, std::uint32_t n, std::uint32_t seed) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i eight = _mm256_set1_epi32(8);
    // Lane i starts at seed + i and wraps modulo 2^32 like the scalar counter.
    __m256i j = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(seed)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (std::uint32_t at = 0; at < n; at += 32) {
        // A short last step makes only the words it needs.
        const std::uint32_t rest = n - at;
        const __m256i zero = _mm256_setzero_si256();  // packs to zero bytes, never used
        const __m256i h0 = _mm256_and_si256(Fmix32x8(j), low);
        j = _mm256_add_epi32(j, eight);
        // Each vector covers eight stream bytes, so a rest of 20 computes h0, h1 and h2 and leaves
        // h3 zero.
        const __m256i h1 = rest > 8 ? _mm256_and_si256(Fmix32x8(j), low) : zero;
        j = _mm256_add_epi32(j, eight);
        const __m256i h2 = rest > 16 ? _mm256_and_si256(Fmix32x8(j), low) : zero;
        j = _mm256_add_epi32(j, eight);
        const __m256i h3 = rest > 24 ? _mm256_and_si256(Fmix32x8(j), low) : zero;
        j = _mm256_add_epi32(j, eight);
        const __m256i bytes = PackLowBytes(h0, h1, h2, h3);
        if (rest >= 32) {
            auto* q = reinterpret_cast<__m256i*>(p + at);
            _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), bytes));
        } else {
            // The last 1 to 31 bytes: 16, 8, 4 and single bytes of the stream in turn.
            std::uint8_t* q = p + at;
            std::uint32_t left = rest;
            // Narrowing steps keep reads and writes inside the field. A rest of 29 takes 16 bytes,
            // then 8, then 5 single ones; after each step, part is moved on so that its lowest
            // byte is the next unused stream byte.
            __m128i part = _mm256_castsi256_si128(bytes);
            if (left >= 16) {
                auto* r = reinterpret_cast<__m128i*>(q);
                _mm_storeu_si128(r, _mm_xor_si128(_mm_loadu_si128(r), part));
                part = _mm256_extracti128_si256(bytes, 1);
                q += 16;
                left -= 16;
            }
            if (left >= 8) {
                std::uint64_t w;
                std::memcpy(&w, q, 8);
                w ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(part));
                std::memcpy(q, &w, 8);
                part = _mm_srli_si128(part, 8);
                q += 8;
                left -= 8;
            }
            // Fewer than 8 bytes are left here, so one 64-bit word holds enough stream.
            auto stream = static_cast<std::uint64_t>(_mm_cvtsi128_si64(part));
            for (std::uint32_t k = 0; k < left; ++k, stream >>= 8) q[k] ^= static_cast<std::uint8_t>(stream);
        }
    }
}

// The kind word's 4 stream bytes from `kind` on, then the record's 28 from `record` on, in one pass.
__attribute__((target("avx2"))) void ApplyHeadAvx2(std::uint8_t* p, std::uint32_t kind, std::uint32_t record) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const auto k = static_cast<int>(kind);
    const auto r = static_cast<int>(record);
    // Two counters share this vector: lanes 0 to 3 serve the kind word, lanes 4 to 7 the record's
    // bytes 0 to 3. The next three vectors continue the record at 4, 12 and 20, ending at byte 27.
    const __m256i j0 = _mm256_setr_epi32(k, k + 1, k + 2, k + 3, r, r + 1, r + 2, r + 3);
    const __m256i j1 = _mm256_add_epi32(_mm256_set1_epi32(r), _mm256_setr_epi32(4, 5, 6, 7, 8, 9, 10, 11));
    const __m256i j2 = _mm256_add_epi32(j1, _mm256_set1_epi32(8));
    const __m256i j3 = _mm256_add_epi32(j2, _mm256_set1_epi32(8));
    const __m256i bytes = PackLowBytes(_mm256_and_si256(Fmix32x8(j0), low), _mm256_and_si256(Fmix32x8(j1), low),
                                       _mm256_and_si256(Fmix32x8(j2), low), _mm256_and_si256(Fmix32x8(j3), low));
    auto* q = reinterpret_cast<__m256i*>(p);
    _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), bytes));
}

// Reads false until its initialization has run; callers then take the scalar loop, which gives the
// same bytes.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

// The length's half of the seed for the short fields of every entry, made at compile time.
constexpr auto kLengthMix = [] {
    // Holds lengths 0 to 63; longer fields compute the same value on demand.
    std::array<std::uint32_t, 64> mix{};
    for (std::uint32_t n = 0; n < mix.size(); ++n) mix[n] = Fmix32(n ^ 0x9E3779B9u);
    return mix;
}();

// The length is part of the seed, so a field must be decoded whole, with exactly the length it was
// encoded with: two halves handled separately would get different streams.
void BuiltinTransformApply(std::span<std::uint8_t> field, std::int32_t key) {
    const auto n = static_cast<std::uint32_t>(field.size());
    const std::uint32_t lengthMix = n < kLengthMix.size() ? kLengthMix[n] : Fmix32(n ^ 0x9E3779B9u);
    const std::uint32_t seed = Fmix32(static_cast<std::uint32_t>(key) ^ lengthMix);
#if defined(QM_AVX2_KEYSTREAM)
    // Below 8 bytes not even one vector of counters would be filled, so the scalar loop takes
    // those fields.
    if (n >= 8 && kHasAvx2) return ApplyAvx2(field.data(), n, seed);
#endif
    for (std::uint32_t j = 0; j < n; ++j) field[j] ^= static_cast<std::uint8_t>(Fmix32(seed + j) & 0xFFu);
}

void BuiltinTransformApplyHead(std::span<std::uint8_t, 32> head, std::int32_t key) {
    constexpr std::size_t kKind = 4;
#if defined(QM_AVX2_KEYSTREAM)
    if (kHasAvx2) {
        const std::uint32_t kindSeed = Fmix32(static_cast<std::uint32_t>(key) ^ kLengthMix[kKind]);
        // The record is a field of its own, 28 bytes long and 4 further on, hence its own seed.
        // The addition is unsigned so that a key near the top of the range wraps instead of
        // overflowing a signed integer.
        const std::uint32_t recordSeed =
            Fmix32((static_cast<std::uint32_t>(key) + kKind) ^ kLengthMix[head.size() - kKind]);
        return ApplyHeadAvx2(head.data(), kindSeed, recordSeed);
    }
#endif
    BuiltinTransformApply(head.first<kKind>(), key);
    BuiltinTransformApply(head.subspan<kKind>(), static_cast<std::int32_t>(static_cast<std::uint32_t>(key) + kKind));
}

namespace {

using TransformFn = std::int32_t (*)(void*, void*, std::int32_t, std::int32_t);

using LibHandle = void*;
LibHandle OpenLib(const std::filesystem::path& p, std::string& err) { return platform::OpenLibrary(p, err); }
void* FindSym(LibHandle h, const char* name) { return platform::LibrarySymbol(h, name); }
void CloseLib(LibHandle h) { platform::CloseLibrary(h); }

// Owns the library handle: the two function pointers are valid only while it is open, so the
// destructor closes it and copying is deleted to prevent a second close. DecodeFileHead is
// inherited, so a head costs two calls into the library.
class LibraryTransform final : public RecordTransform {
public:
    LibraryTransform(LibHandle h, TransformFn decode, TransformFn encode, std::string path)
        : handle_(h), decode_(decode), encode_(encode), path_(std::move(path)) {}
    ~LibraryTransform() override { CloseLib(handle_); }
    LibraryTransform(const LibraryTransform&) = delete;
    LibraryTransform& operator=(const LibraryTransform&) = delete;

    void Decode(std::span<std::uint8_t> field, std::int32_t key) const override {
        if (field.empty()) return;
        // Both buffer arguments are the same pointer, so the library's functions have to work in
        // place. Their return value is ignored.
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
        // No LibraryTransform owns the handle yet, so this path has to close it itself.
        CloseLib(h);
        std::string missing =
            !decode && !encode ? "DecodeData and EncodeData" : (!decode ? "DecodeData" : "EncodeData");
        return {nullptr, std::string(text::kTransformLibrary) + " " + name + " " + text::kLacks + " " + missing};
    }
    return {std::make_shared<LibraryTransform>(h, decode, encode, name), {}};
}

TransformPlaces DefaultTransformPlaces(const std::filesystem::path& exeDir) {
    TransformPlaces places;
    places.fromEnvironment = platform::TransformFromEnvironment();
    // A folder left empty here is skipped by the search in ChooseTransformIn.
    if (!exeDir.empty() && !platform::IsSystemProgramFolder(exeDir)) places.exeDir = exeDir;
    places.systemDir = platform::SystemTransformDir();
    return places;
}

TransformChoice ChooseTransformIn(const std::filesystem::path& explicitPath, const TransformPlaces& places) {
    // Neither this path nor the environment's is tested for existence first: a missing file comes
    // back as a load error and the search ends there.
    if (!explicitPath.empty()) return LoadTransformLibrary(explicitPath);
    if (!places.fromEnvironment.empty()) return LoadTransformLibrary(places.fromEnvironment);
    const char* libName = platform::TransformLibraryName();
    for (const auto* dir : {&places.exeDir, &places.systemDir}) {
        if (dir->empty()) continue;
        std::error_code ec;
        const auto candidate = *dir / libName;
        // With the error_code overload, a folder that cannot be examined counts as having no
        // library instead of throwing. The first candidate found settles the result, even when
        // loading it fails.
        if (std::filesystem::exists(candidate, ec)) return LoadTransformLibrary(candidate);
    }
    return {std::make_shared<BuiltinTransform>(), {}};
}

TransformChoice ChooseTransform(const std::filesystem::path& explicitPath, const std::filesystem::path& exeDir) {
    return ChooseTransformIn(explicitPath, DefaultTransformPlaces(exeDir));
}

}  // namespace qm
