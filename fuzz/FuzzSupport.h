// What the fuzz targets share: the entry-point macro (libFuzzer's entry, or a registered function when the
// targets are linked into the replay test), a per-process scratch folder, a byte splitter, the property
// check, and folder listing and removal that work at any depth (openat, never through a link).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"
#include "archive/Transform.h"
#include "archive/Walk.h"
#include "operations/App.h"

namespace qm::fuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

/// The targets linked into one program (the replay test), by name.
const std::map<std::string, TargetFn>& Targets();
bool Register(const char* name, TargetFn fn);

#ifdef QM_FUZZ_REPLAY
#define QM_FUZZ_TARGET(name)                                                                      \
    static int QmFuzzOne(const std::uint8_t* data, std::size_t size);                             \
    [[maybe_unused]] static const bool qmFuzzRegistered = ::qm::fuzz::Register(#name, QmFuzzOne); \
    static int QmFuzzOne(const std::uint8_t* data, std::size_t size)
#else
#define QM_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif

/// A property that failed: says which, then aborts (a crash to libFuzzer, a failed test to ctest).
[[noreturn]] void PropertyFailed(const char* what, const char* file, int line);
#define QM_CHECK(cond) ((cond) ? (void)0 : ::qm::fuzz::PropertyFailed(#cond, __FILE__, __LINE__))

/// A fresh folder of this process below the temporary folder, removed at exit.
const std::filesystem::path& Scratch();
/// Writes the bytes as the whole file; false when that fails.
bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

/// Everything below a folder, by path relative to it ("d/f"), without following links.
struct Entry {
    enum class Kind { File, Directory, Other } kind = Kind::Other;
    std::vector<std::uint8_t> data;  // files only
};
using Tree = std::map<std::string, Entry>;
/// False when the folder cannot be opened or read.
bool ListTree(const std::filesystem::path& folder, Tree& out);
/// Removes the folder's contents (or the folder too), at any depth; links are removed, not followed.
void RemoveTree(const std::filesystem::path& folder, bool keepFolder);

/// Takes parts of the input from the front: bytes, small numbers, texts ended by a zero byte.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    /// The text up to the next zero byte (which is dropped), or all that is left.
    std::string_view Text();
    std::span<const std::uint8_t> Rest() const { return {data_, size_}; }
    bool Empty() const { return size_ == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

/// The encodings that names are converted with: the default rule first, then named ones of every
/// kind iconv offers (single-byte, double-byte, stateful, and the odd ones a user may still name).
const std::vector<std::string>& EncodingNames();
const NameEncoding& EncodingAt(std::size_t i);
/// The built-in transform for even values, the identity transform for odd ones.
std::shared_ptr<const RecordTransform> TransformFor(std::uint8_t choice);

/// The walk's bound as a property: the items whose entries start in the first `heldBytes` bytes of the
/// main file (what the input holds, whatever size the file claims) are at most heldBytes / 21, and their
/// names hold no more bytes than those (the one entry running past the end aside).
void CheckWalkBound(const ItemTable& table, std::int64_t heldBytes);

/// Opens the archive at `path` into app's reader with the transform and walks it into app's table
/// against null services. False when it does not open.
bool OpenArchive(AppState& app, const std::filesystem::path& path, std::shared_ptr<const RecordTransform> transform,
                 WalkReport* report = nullptr);

}  // namespace qm::fuzz
