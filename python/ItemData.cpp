/*
 * Reads byte ranges of one file item's data from its volume for Python. A range is first cut to
 * the data's size, then filled by a loop of volume reads with the GIL released. One mutex covers
 * those reads and the closing; it is taken after the GIL is let go and dropped before the GIL is
 * taken back, so no thread holds it while waiting for Python.
 */
#include "ItemData.h"

#include <algorithm>
#include <memory>
#include <span>

#include "Failures.h"

namespace py = pybind11;

namespace qm::python {

void ItemData::Close() {
    const py::gil_scoped_release unlocked;
    const std::lock_guard lock(reading_);
    closed_ = true;
    volume_.Close();
}

py::bytes ItemData::Read(std::int64_t offset, std::int64_t count) {
    const std::int64_t n = Span(offset, count);
    py::bytes data(nullptr, static_cast<std::size_t>(n));
    // All or nothing: the bytes object is filled in place and dropped with the exception if even
    // one byte is missing.
    if (Fill(offset, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.ptr())), n) < n) Short();
    return data;
}

std::int64_t ItemData::ReadInto(std::int64_t offset, const py::object& buffer) {
    Py_buffer view;
    if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_SIMPLE) != 0) throw py::error_already_set();
    // Gives the buffer back on each way out, the throws from Span, Fill and Short included.
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
    const std::int64_t n = Span(offset, static_cast<std::int64_t>(view.len));
    const std::int64_t done = Fill(offset, static_cast<std::uint8_t*>(view.buf), n);
    if (done == 0 && n > 0) Short();
    return done;
}

std::int64_t ItemData::Span(std::int64_t offset, std::int64_t count) const {
    if (closed_) throw py::value_error("I/O operation on closed file.");
    if (offset < 0) throw py::value_error("negative offset");
    // With size 10, offset 8 leaves 2 and offset 12 leaves 0, so a read past the end gets nothing
    // instead of an error.
    const std::int64_t left = std::max<std::int64_t>(size_ - offset, 0);
    return count < 0 ? left : std::min(count, left);
}

// The bytes obtained, the GIL let go meanwhile.
std::int64_t ItemData::Fill(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
    bool closed = false;
    std::int64_t done = 0;
    {
        const py::gil_scoped_release unlocked;
        const std::lock_guard lock(reading_);
        closed = closed_;  // by another thread since Span looked
        done = closed ? 0 : ReadVolume(offset, out, n);
    }
    if (closed) throw py::value_error("I/O operation on closed file.");
    return done;
}

std::int64_t ItemData::ReadVolume(std::int64_t offset, std::uint8_t* out, std::int64_t n) const {
    std::int64_t done = 0;
    while (done < n) {
        const std::int64_t got =
            volume_.ReadAt(pos_ + offset + done, std::span(out + done, static_cast<std::size_t>(n - done)));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

void ItemData::Short() const { throw ScriptError{failed_, FixedText(Cause::VolumeShort)}; }

}  // namespace qm::python
