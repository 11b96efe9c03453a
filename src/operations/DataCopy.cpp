/*
 * Copies stretches of files by position, offering the work to the kernel first and finishing
 * through a buffer whatever the kernel leaves. The free functions copy one stretch per call and
 * keep nothing but a reused buffer between calls. GatheredCopy instead collects pieces: Copy notes
 * them in an open span, ReadSpan reads that span with one call and closes its gaps, and
 * WriteBuffer writes the joined bytes with one call. Its last pieces reach the output only through
 * Flush, as no destructor writes them.
 */
#include "operations/DataCopy.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace qm {

namespace {

constexpr std::size_t kBufferChunk = 256 * 1024;

// Lets a failing branch store its words and return in one statement; `cause` may be null.
CopyResult Failed(CopyResult result, const std::string& words, std::string* cause) {
    if (cause) *cause = words;
    return result;
}

// What a kernel copy came to; nullopt when it was not offered and the rest goes through a buffer.
std::optional<CopyResult> KernelOutcome(platform::KernelCopyResult result, int code, std::string* cause) {
    switch (result) {
        case platform::KernelCopyResult::Done:
            return CopyResult::Ok;
        case platform::KernelCopyResult::Short:
            return CopyResult::Short;
        case platform::KernelCopyResult::ReadError:
            return Failed(CopyResult::ReadError, ErrorText(code), cause);
        case platform::KernelCopyResult::WriteError:
            return Failed(CopyResult::WriteError, ErrorText(code), cause);
        case platform::KernelCopyResult::NotOffered:
            break;
    }
    return std::nullopt;
}

// Positioned reads and writes through one reused buffer, for when the kernel cannot copy.
CopyResult CopyBuffered(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                        std::int64_t done, const std::function<void(std::int64_t)>& onBytes, std::string* cause) {
    // Each thread allocates its buffer on its first buffered copy and keeps it, so copying many
    // small files does not allocate one for each.
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.empty()) buffer.resize(kBufferChunk);
    while (done < size) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBufferChunk));
        const std::int64_t got = in.ReadAt(offset + done, std::span(buffer.data(), want));
        if (got < 0) return Failed(CopyResult::ReadError, in.LastError(), cause);
        if (got == 0) return CopyResult::Short;
        if (!out.WriteAt(outOffset + done, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got))))
            return Failed(CopyResult::WriteError, out.LastError(), cause);
        // Advances by what was read, not by what was asked for, so a partial read only leads to
        // another round.
        done += got;
        if (onBytes) onBytes(got);
    }
    return CopyResult::Ok;
}

}  // namespace

CopyResult CopyData(const File& in, std::int64_t offset, std::int64_t size, File& out,
                    const std::function<void(std::int64_t)>& onBytes, bool kernelCopy, std::string* cause) {
    return CopyDataTo(in, offset, size, out, 0, onBytes, kernelCopy, cause);
}

CopyResult CopyDataTo(const File& in, std::int64_t offset, std::int64_t size, File& out, std::int64_t outOffset,
                      const std::function<void(std::int64_t)>& onBytes, bool kernelCopy, std::string* cause) {
    // Negative positions or sizes are reported as Short before either file is touched.
    if (offset < 0 || size < 0 || outOffset < 0) return CopyResult::Short;
    std::int64_t done = 0;
    if (kernelCopy) {
        int code = 0;
        const platform::KernelCopyResult result =
            platform::KernelCopy(in, offset, size, out, outOffset, done, onBytes, code);
        if (const std::optional<CopyResult> copied = KernelOutcome(result, code, cause)) return *copied;
    }
    // Goes on from `done`, so bytes the kernel copied before it declined are neither copied nor
    // reported again.
    return CopyBuffered(in, offset, size, out, outOffset, done, onBytes, cause);
}

CopyResult ReadHead(const File& in, std::int64_t offset, std::int64_t size, std::int64_t limit,
                    std::vector<std::uint8_t>& out) {
    constexpr std::int64_t kChunk = 1 << 20;
    // The smaller of the two bounds, and never negative: a size of 300 with a limit of 100 reads
    // 100 bytes, and a negative size gives an empty `out` and Ok.
    const std::int64_t want = std::max<std::int64_t>(0, std::min(size, limit));
    out.clear();
    out.reserve(static_cast<std::size_t>(want));
    std::int64_t done = 0;
    while (done < want) {
        const std::int64_t n = std::min(kChunk, want - done);
        out.resize(static_cast<std::size_t>(done + n));
        const std::int64_t got = in.ReadAt(offset + done, std::span(out.data() + done, static_cast<std::size_t>(n)));
        if (got < 0) return CopyResult::ReadError;
        done += got;
        if (got < n) {
            // Cuts off the part that was sized but not filled, so that after Short `out` holds
            // just the bytes the source had.
            out.resize(static_cast<std::size_t>(done));
            return CopyResult::Short;
        }
    }
    return CopyResult::Ok;
}

GatheredCopy::GatheredCopy(File& out, std::function<void(std::int64_t)> onBytes, bool kernelCopy)
    : out_(out), onBytes_(std::move(onBytes)), kernel_(kernelCopy) {}

CopyResult GatheredCopy::Failed(CopyResult result, const std::string& words) {
    cause_ = words;
    return result;
}

CopyResult GatheredCopy::Copy(const File& in, std::int64_t from, std::int64_t size, std::int64_t to) {
    if (from < 0 || size < 0 || to < 0) return CopyResult::Short;
    if (kernel_ && size >= kKernelPiece) {
        // What was gathered goes out first, so the output is written in the order of the calls.
        if (const CopyResult flushed = Flush(); flushed != CopyResult::Ok) return flushed;
        std::int64_t done = 0;
        int code = 0;
        const platform::KernelCopyResult result = platform::KernelCopy(in, from, size, out_, to, done, onBytes_, code);
        if (const std::optional<CopyResult> copied = KernelOutcome(result, code, &cause_)) return *copied;
        kernel_ = false;  // not asked again: the rest, and every later piece, through the buffer
        from += done;
        size -= done;
        to += done;
    }
    while (size > 0) {
        const bool held = filled_ > 0 || spanIn_ != nullptr;
        // The buffer is written as one block, so a new piece must start where the gathered bytes
        // will end. With outAt_ 1000, 200 bytes in place and 50 in the open span, only a piece for
        // position 1250 may join; another position empties the buffer first.
        if (held && to != outAt_ + static_cast<std::int64_t>(filled_) + spanOut_) {
            if (const CopyResult flushed = Flush(); flushed != CopyResult::Ok) return flushed;
        }
        // The open read takes the piece when it comes from the same input a small gap on and still fits.
        if (spanIn_ != nullptr &&
            (spanIn_ != &in || from < spanEnd_ || from - spanEnd_ > kGap || pieces_.size() >= kPiecesPerRead ||
             static_cast<std::int64_t>(filled_) + (from - spanFrom_) >= static_cast<std::int64_t>(kBuffer))) {
            // Only the read is closed here. Once its gaps are squeezed out the buffer may have
            // room again, and the next span is then read in behind those bytes without a write in
            // between.
            if (const CopyResult read = ReadSpan(); read != CopyResult::Ok) return read;
        }
        if (filled_ == kBuffer) {
            if (const CopyResult written = WriteBuffer(); written != CopyResult::Ok) return written;
        }
        if (spanIn_ == nullptr) {
            // With bytes already in the buffer, outAt_ must stay: the check above has shown that
            // this piece continues them.
            if (filled_ == 0) outAt_ = to;
            if (buffer_.empty()) buffer_.resize(kBuffer);
            spanIn_ = &in;
            spanFrom_ = from;
            spanEnd_ = from;
            spanOut_ = 0;
            pieces_.clear();
        }
        // Gaps take up room until they are squeezed out. With an empty buffer, a span from 0 and a
        // piece at 1100, room is 262,144 - 1,100 = 261,044 bytes. It is at least 1 here, since a
        // span without room was closed above, so every round makes progress.
        const std::int64_t room = static_cast<std::int64_t>(kBuffer - filled_) - (from - spanFrom_);
        const std::int64_t take = std::min(size, room);
        pieces_.push_back({from - spanFrom_, take});
        spanEnd_ = from + take;
        spanOut_ += take;
        from += take;
        to += take;
        size -= take;
    }
    return CopyResult::Ok;
}

CopyResult GatheredCopy::ReadSpan() {
    if (spanIn_ == nullptr) return CopyResult::Ok;
    const File& in = *spanIn_;
    spanIn_ = nullptr;
    std::uint8_t* const at = buffer_.data() + filled_;
    const auto length = static_cast<std::size_t>(spanEnd_ - spanFrom_);
    // Reads the gaps along with the pieces, in one call over the whole span.
    const std::int64_t got = in.ReadAt(spanFrom_, std::span(at, length));
    if (got < 0) return Failed(CopyResult::ReadError, in.LastError());
    if (static_cast<std::size_t>(got) < length) return CopyResult::Short;
    // The gaps squeezed out: each piece moves down behind the one before.
    std::size_t put = 0;
    // Pieces lie in ascending order, so moving one down never overwrites a later one; source and
    // target may overlap, hence memmove. Pieces of 100 bytes at 0 and 50 at 1100 end up as 150
    // bytes in a row.
    for (const Piece& p : pieces_) {
        const auto size = static_cast<std::size_t>(p.size);
        if (static_cast<std::size_t>(p.at) != put) std::memmove(at + put, at + p.at, size);
        put += size;
    }
    filled_ += put;
    spanOut_ = 0;
    pieces_.clear();
    return CopyResult::Ok;
}

CopyResult GatheredCopy::WriteBuffer() {
    if (filled_ == 0) return CopyResult::Ok;
    if (!out_.WriteAt(outAt_, std::span<const std::uint8_t>(buffer_.data(), filled_)))
        return Failed(CopyResult::WriteError, out_.LastError());
    if (onBytes_) onBytes_(static_cast<std::int64_t>(filled_));
    // Moves on by what was written, so a piece that continues the output still matches the
    // position check in Copy.
    outAt_ += static_cast<std::int64_t>(filled_);
    filled_ = 0;
    return CopyResult::Ok;
}

CopyResult GatheredCopy::Flush() {
    if (const CopyResult read = ReadSpan(); read != CopyResult::Ok) return read;
    return WriteBuffer();
}

bool DataInside(const File& volume, std::int32_t dataPos, std::int32_t dataSize) {
    if (dataPos < 0 || dataSize < 0) return false;
    const std::int64_t length = volume.Size();
    // Added in 64 bits: 2,147,483,600 + 100 would overflow 32. A negative length from Size() also
    // counts as not inside.
    return length >= 0 && static_cast<std::int64_t>(dataPos) + dataSize <= length;
}

}  // namespace qm
