// The record transform: the keyed byte transform applied to each directory field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace qm {

/// Transforms one field in place. The key is the offset of the field's first byte in the main file;
/// Decode undoes Encode for the same length and key.
class RecordTransform {
public:
    virtual ~RecordTransform() = default;
    virtual void Decode(std::span<std::uint8_t> field, std::int32_t key) const = 0;
    virtual void Encode(std::span<std::uint8_t> field, std::int32_t key) const = 0;
    /// Decodes an entry's head: the 4-byte kind word with key `key`, then the 28-byte file record behind
    /// it with key `key + 4`, each its own field. A transform may do both in one pass.
    virtual void DecodeFileHead(std::span<std::uint8_t, 32> head, std::int32_t key) const {
        Decode(head.first<4>(), key);
        Decode(head.subspan<4>(), static_cast<std::int32_t>(static_cast<std::uint32_t>(key) + 4u));
    }
    /// A short description for `info`: "built-in" or the library's path.
    virtual std::string Describe() const = 0;
};

/// The 32-bit finalizer of the built-in transform.
constexpr std::uint32_t Fmix32(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

/// The built-in transform: byte j of an n-byte field with key k is XORed with the low byte of
/// Fmix32(seed + j), seed = Fmix32(k ^ Fmix32(n ^ 0x9E3779B9)). Its own inverse.
void BuiltinTransformApply(std::span<std::uint8_t> field, std::int32_t key);

/// The built-in transform of an entry's head in one pass: the 4-byte kind word with key `key`, then the
/// 28-byte file record behind it with key `key + 4`, as two calls of BuiltinTransformApply would give.
void BuiltinTransformApplyHead(std::span<std::uint8_t, 32> head, std::int32_t key);

class BuiltinTransform final : public RecordTransform {
public:
    void Decode(std::span<std::uint8_t> field, std::int32_t key) const override { BuiltinTransformApply(field, key); }
    void Encode(std::span<std::uint8_t> field, std::int32_t key) const override { BuiltinTransformApply(field, key); }
    void DecodeFileHead(std::span<std::uint8_t, 32> head, std::int32_t key) const override {
        BuiltinTransformApplyHead(head, key);
    }
    std::string Describe() const override { return "built-in"; }
};

/// Result of choosing a transform: either a transform or the error text naming what went wrong.
struct TransformChoice {
    std::shared_ptr<const RecordTransform> transform;
    std::string error;  // non-empty when transform is null
};

/// Loads a transform library exporting DecodeData and EncodeData (C linkage).
TransformChoice LoadTransformLibrary(const std::filesystem::path& library);

/// Where a run looks for its transform library when no path is given, in this order.
struct TransformPlaces {
    /// A library path from $QUILLMARSH_TRANSFORM, loaded as a given path is.
    std::filesystem::path fromEnvironment;
    /// A folder that may hold the platform library (librez.so / rez.dll): the executable's own.
    std::filesystem::path exeDir;
    /// The installed programs' folder for it (/usr/lib/<triplet>/quillmarsh); empty on Windows.
    std::filesystem::path systemDir;
};

/// The places of a run whose executable lies in `exeDir`: the environment's path, `exeDir` unless it is a
/// folder of the system's programs (/usr/bin, where no library belongs), and the system's folder.
TransformPlaces DefaultTransformPlaces(const std::filesystem::path& exeDir);

/// The transform for a run: `explicitPath` when given; else the first of `places` that names a library
/// present; else the built-in transform. A library that is present but unusable is an error, never a
/// silent fall-back.
TransformChoice ChooseTransformIn(const std::filesystem::path& explicitPath, const TransformPlaces& places);
/// ChooseTransformIn(explicitPath, DefaultTransformPlaces(exeDir)).
TransformChoice ChooseTransform(const std::filesystem::path& explicitPath, const std::filesystem::path& exeDir);

}  // namespace qm
