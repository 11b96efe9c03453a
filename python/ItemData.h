// A file item's data read from its volume at the offsets asked for: what quillmarsh.ItemFile reads.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "base/File.h"

namespace qm::python {

/// The data through a handle of its own on the volume (so it outlives the archive's closing). Reads run
/// without the GIL; a close waits for them.
class ItemData {
public:
    /// `failed` is the message of a volume that ends too soon ("Failed to extract NAME item").
    ItemData(File volume, std::int32_t dataPos, std::int32_t dataSize, std::string failed)
        : volume_(std::move(volume)), pos_(dataPos), size_(dataSize), failed_(std::move(failed)) {}

    std::int64_t Size() const { return size_; }
    bool Closed() const { return closed_; }
    void Close();

    /// Up to `count` bytes from `offset` (fewer at the end; a negative count: to the end).
    pybind11::bytes Read(std::int64_t offset, std::int64_t count);
    /// Fills the writable buffer from `offset` as far as the data goes; the count filled, which falls short
    /// only where the volume has shrunk since it was opened (the next read then fails).
    std::int64_t ReadInto(std::int64_t offset, const pybind11::object& buffer);

private:
    std::int64_t Span(std::int64_t offset, std::int64_t count) const;
    std::int64_t Fill(std::int64_t offset, std::uint8_t* out, std::int64_t n);
    std::int64_t ReadVolume(std::int64_t offset, std::uint8_t* out, std::int64_t n) const;
    [[noreturn]] void Short() const;

    File volume_;
    std::int64_t pos_;
    std::int64_t size_;
    std::string failed_;
    std::mutex reading_;
    bool closed_ = false;
};

}  // namespace qm::python
