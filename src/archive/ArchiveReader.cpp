/*
 * Reads and patches the records of one archive file at a moving position, pos_, that Open sets
 * just behind the header and Seek can move. The field readers copy stored bytes out of up to eight
 * cached windows of the file, then decode the copy with a key taken from the position where the
 * field starts, so a field decodes correctly only when read from its exact start. Writing runs the
 * other way: serialize, encode with the same kind of key, write, then drop the windows that
 * overlap. Callers tell a truncated field from a full one by lastReadShort_, since missing bytes
 * read as zero.
 */
#include "archive/ArchiveReader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace qm {

namespace {
constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kWindows = 8;
}  // namespace

// Only a backslash separator changes anything; with another separator the path is kept as given.
std::string StoredArchivePath(std::string_view given, char separator) {
    std::string p(given);
    if (separator == '\\') std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// Volume 0 is the main file itself. Others get their number before the last dot, so X.rez with
// volume 2 gives X_2.rez; a path without a dot comes back unchanged for every volume.
std::string VolumePathOf(std::string_view mainPath, std::int32_t volume) {
    std::string p(mainPath);
    if (volume == 0) return p;
    const auto dot = p.rfind('.');
    if (dot == std::string::npos) return p;
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, volume);
    std::string replacement = "_";
    replacement.append(digits, res.ptr);
    replacement += '.';
    p.replace(dot, 1, replacement);
    return p;
}

ArchiveReader::ArchiveReader(std::shared_ptr<const RecordTransform> transform, char separator)
    : transform_(transform ? std::move(transform) : std::make_shared<BuiltinTransform>()), separator_(separator) {}

// A null transform selects BuiltinTransform, as in the constructor, so the readers can use
// transform_ without a check. The windows need no discarding here because they hold bytes as
// stored, and decoding happens on the copies.
void ArchiveReader::SetTransform(std::shared_ptr<const RecordTransform> transform) {
    transform_ = transform ? std::move(transform) : std::make_shared<BuiltinTransform>();
}

bool ArchiveReader::Open(std::string_view path) {
    openErrorCode_ = 0;
    if (IsOpen()) {
        openError_ = "An archive is open already";
        return false;
    }
    // The system's open call would stop at a zero byte and open another file than the one named.
    if (path.find('\0') != std::string_view::npos) {
        openErrorCode_ = EINVAL;
        openError_ = ErrorText(EINVAL);
        return false;
    }
    // The suffix test ignores ASCII case only. A path shorter than four characters is compared
    // whole and so fails.
    std::string tail(path.substr(path.size() >= 4 ? path.size() - 4 : 0));
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail != ".rez") {
        openError_ = "The name does not end in .rez";
        return false;
    }
    if (!file_.OpenWritableOrReadOnly(std::filesystem::path(std::string(path)))) {
        openErrorCode_ = errno;  // a failed open leaves its cause there on every platform
        openError_ = file_.LastError();
        return false;
    }
    // The header is read straight from the file and parsed without decoding; the transform applies
    // only to the fields behind it. Both failures below close the file again, and openErrorCode_
    // stays 0 because no system error is being reported.
    std::array<std::uint8_t, kHeaderSize> raw{};
    if (file_.ReadAt(0, raw) != static_cast<std::int64_t>(kHeaderSize)) {
        file_.Close();
        openError_ = "Shorter than an archive header";
        return false;
    }
    header_ = ArchiveHeader::Parse(raw);
    if (!header_.IsValid()) {
        file_.Close();
        openError_ = "Not an archive header";
        return false;
    }
    openError_.clear();
    path_ = StoredArchivePath(path, separator_);
    pos_ = static_cast<std::int64_t>(kHeaderSize);
    DiscardBuffer();
    return true;
}

void ArchiveReader::Close() {
    if (!IsOpen()) return;
    file_.Close();
    path_.clear();
    DiscardBuffer();
}

// Emptied windows keep their memory for the next fill. No valid position equals -1, so the next
// fill counts as a jump and not as a continuation.
void ArchiveReader::DiscardBuffer() {
    for (Window& w : windows_) w.length = 0;
    lastFillEnd_ = -1;
}

// Finds the window holding the byte at this position, with the end exclusive: start 100 and length
// 50 cover 149 but not 150. A hit is remembered in last_, the one window HeldAtPosition looks at.
// The pointer is good only until the next fill, which may grow the vector or reuse the window.
const ArchiveReader::Window* ArchiveReader::WindowAt(std::int64_t at) const {
    auto holds = [at](const Window& w) {
        return w.length > 0 && at >= w.start && at < w.start + static_cast<std::int64_t>(w.length);
    };
    // Nearly every read falls in the window of the read before.
    if (last_ < windows_.size() && holds(windows_[last_])) return &windows_[last_];
    for (std::size_t k = 0; k < windows_.size(); ++k)
        if (holds(windows_[k])) {
            last_ = k;
            return &windows_[k];
        }
    return nullptr;
}

void ArchiveReader::GetRootDir(DirRecord& d) const {
    d.dirPos = header_.rootDirPos;
    d.dirSize = header_.rootDirSize;
    d.aux3 = header_.rootDirAux;
}

const std::uint8_t* ArchiveReader::HeldAtPosition(std::size_t n) const {
    if (last_ >= windows_.size()) return nullptr;
    const Window& w = windows_[last_];
    // The first test must come before the unsigned sum: with start 100, position 96 and n 8, the
    // difference of -4 would wrap round to a sum of 4 and seem to fit.
    if (pos_ < w.start || static_cast<std::uint64_t>(pos_ - w.start) + n > w.length) return nullptr;
    return w.bytes.data() + (pos_ - w.start);
}

std::size_t ArchiveReader::ReadRaw(std::span<std::uint8_t> out) {
    // Nearly always the window of the read before holds the whole field.
    if (const std::uint8_t* held = HeldAtPosition(out.size())) {
        std::memcpy(out.data(), held, out.size());
        pos_ += static_cast<std::int64_t>(out.size());
        return out.size();
    }
    std::size_t done = 0;
    if (!IsOpen() || pos_ < 0) return 0;
    while (done < out.size()) {
        const std::int64_t at = pos_ + static_cast<std::int64_t>(done);
        if (const Window* w = WindowAt(at)) {
            const auto off = static_cast<std::size_t>(at - w->start);
            // A field may straddle two windows. If 8 bytes are wanted and 4 remain in this one,
            // those 4 are copied and the next turn looks up or fills a window for the rest.
            const std::size_t n = std::min(out.size() - done, w->length - off);
            std::memcpy(out.data() + done, w->bytes.data() + off, n);
            done += n;
            continue;
        }
        const std::size_t want = out.size() - done;
        // Only what is still missing counts here, so a read partly served from a window may drop
        // below the limit. The direct read is tried once, and whatever it yields ends the loop.
        if (want >= kWindowSize) {  // large reads bypass the windows
            const std::int64_t n = file_.ReadAt(at, out.subspan(done));
            ++counts_.reads;
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                counts_.bytes += static_cast<std::uint64_t>(n);
            }
            break;
        }
        // The least recently filled window takes the bytes.
        if (windows_.size() < kWindows) windows_.emplace_back();
        Window* w = &windows_.front();
        for (Window& c : windows_) {
            // An emptied window is taken before one that still holds data. lastUse is set on
            // filling and not on hits, so a window that is read often can still be the one
            // replaced.
            if (c.length == 0) {
                w = &c;
                break;
            }
            if (c.lastUse < w->lastUse) w = &c;
        }
        if (w->bytes.empty()) w->bytes.resize(kWindowSize);
        // After a jump only the rest of the block being walked: what lies behind it is another block's
        // or data, which a walk out of layout order would read in vain.
        std::size_t fill = kWindowSize;
        // With blockEnd_ at 1300, a jump to 1000 for 4 bytes fills 300. A fill that continues at
        // lastFillEnd_ takes the whole 64 KiB, as does one at or past blockEnd_. The outer max
        // keeps a field that crosses the block's end in one fill.
        if (at != lastFillEnd_ && at < blockEnd_)
            fill = std::max(want, static_cast<std::size_t>(std::min<std::int64_t>(blockEnd_ - at, kWindowSize)));
        const std::int64_t n = file_.ReadAt(at, std::span(w->bytes).first(fill));
        ++counts_.reads;
        w->start = at;
        w->length = n > 0 ? static_cast<std::size_t>(n) : 0;
        w->lastUse = ++uses_;
        counts_.bytes += w->length;
        lastFillEnd_ = at + static_cast<std::int64_t>(w->length);
        last_ = static_cast<std::size_t>(w - windows_.data());
        // Nothing came back, through end of file or a failed read. Without this exit the loop
        // would retry the same position forever.
        if (w->length == 0) break;
    }
    pos_ += static_cast<std::int64_t>(done);
    return done;
}

std::size_t ArchiveReader::ReadField(std::span<std::uint8_t> out) {
    // Taken before ReadRaw moves pos_, because the key is where the field starts.
    const std::int64_t key = pos_;
    const std::size_t got = ReadRaw(out);
    lastReadShort_ = got < out.size();
    // Only the bytes obtained are decoded; the rest stay zero.
    if (lastReadShort_) std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
    transform_->Decode(out.first(got), static_cast<std::int32_t>(key));
    return got;
}

std::int32_t ArchiveReader::ReadItemType() {
    std::array<std::uint8_t, kKindWordSize> b{};
    ReadField(b);
    return LoadLE32(b.data());
}

// Reads the kind word and, for a file or directory, the record behind it; only the matching
// argument is filled. For another kind the position stops right after the kind word. Both paths
// below leave the same position and result, the second serving heads that cross a window's end or
// lie near the end of the file.
std::int32_t ArchiveReader::ReadEntryHead(FileRecord& file, DirRecord& dir) {
    constexpr auto kFile = static_cast<std::int32_t>(ItemKind::File);
    constexpr auto kDirectory = static_cast<std::int32_t>(ItemKind::Directory);
    constexpr std::size_t kHead = kKindWordSize + kFileRecordSize;
    // Nearly every entry lies whole in the window of the read before: one copy and one decode for both
    // fields (a file's record follows the kind word; a directory's shorter one is decoded again).
    if (const std::uint8_t* stored = HeldAtPosition(kHead)) {
        std::array<std::uint8_t, kHead> b;
        std::memcpy(b.data(), stored, kHead);
        lastReadShort_ = false;
        transform_->DecodeFileHead(b, static_cast<std::int32_t>(pos_));
        const std::int32_t kind = LoadLE32(b.data());
        pos_ += static_cast<std::int64_t>(kKindWordSize);
        const auto record = std::span(b).subspan<kKindWordSize>();
        if (kind == kFile) {
            file = FileRecord::Parse(record);
            pos_ += static_cast<std::int64_t>(kFileRecordSize);
        } else if (kind == kDirectory) {
            // The bytes in the local copy were already decoded as a file record, so the directory
            // record starts afresh from the stored bytes. pos_ is past the kind word by now, which
            // makes it the record's own key.
            std::memcpy(record.data(), stored + kKindWordSize, kDirRecordSize);
            transform_->Decode(record.first<kDirRecordSize>(), static_cast<std::int32_t>(pos_));
            dir = DirRecord::Parse(record.first<kDirRecordSize>());
            pos_ += static_cast<std::int64_t>(kDirRecordSize);
        }
        return kind;
    }
    const std::int32_t kind = ReadItemType();
    // A truncated kind word is partly zeros, so no record is read on the strength of it; the
    // caller has to check lastReadShort_.
    if (lastReadShort_) return kind;
    if (kind == kFile)
        ReadFileRecord(file);
    else if (kind == kDirectory)
        ReadDirRecord(dir);
    return kind;
}

void ArchiveReader::ReadFileRecord(FileRecord& r) {
    std::array<std::uint8_t, kFileRecordSize> b{};
    ReadField(b);
    r = FileRecord::Parse(b);
}

void ArchiveReader::ReadDirRecord(DirRecord& r) {
    std::array<std::uint8_t, kDirRecordSize> b{};
    ReadField(b);
    r = DirRecord::Parse(b);
}

std::string ArchiveReader::ReadName(std::int32_t length) {
    std::string name;
    ReadName(length, name);
    return name;
}

// The name ends at its first zero byte, yet the position moves past the whole stored length, so
// the next field is found where it belongs. A length of zero or less gives an empty name and moves
// nothing.
void ArchiveReader::ReadName(std::int32_t length, std::string& name) {
    lastReadShort_ = false;
    name.clear();
    if (length <= 0 || !IsOpen()) return;
    // Nearly every name lies whole in the window of the read before: decoded where it is copied to.
    if (const std::uint8_t* held = HeldAtPosition(static_cast<std::size_t>(length))) {
        name.assign(reinterpret_cast<const char*>(held), static_cast<std::size_t>(length));
        transform_->Decode(std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()),
                           static_cast<std::int32_t>(pos_));
        pos_ += length;
        // The search has to follow decoding, since a zero in the stored bytes says nothing about
        // the text.
        if (const void* zero = std::memchr(name.data(), 0, name.size()))
            name.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - name.data()));
        return;
    }
    // Never allocate more than the file still holds behind the position. Bytes already buffered behind
    // the position are known to exist, which spares a size query for nearly every name.
    const Window* w = WindowAt(pos_);
    const std::int64_t buffered = w ? w->start + static_cast<std::int64_t>(w->length) - pos_ : 0;
    const std::int64_t remaining = buffered >= length ? buffered : std::max<std::int64_t>(0, FileSize() - pos_);
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(length, remaining));
    name.resize(n);
    const std::size_t got = ReadField(std::span(reinterpret_cast<std::uint8_t*>(name.data()), n));
    // ReadField judged the read against the clipped size. With length 1000 and 20 bytes left it
    // gets all 20 it asked for, but the name is still short.
    lastReadShort_ = got < static_cast<std::size_t>(length);
    const void* zero = std::memchr(name.data(), 0, got);
    name.resize(zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - name.data()) : got);
}

// Encodes in place, so the caller's buffer holds the stored form afterwards; the record writers
// pass a temporary for this reason. A window covering 100 to 199 is dropped by 8 bytes written at
// 196 but kept by a write at 200.
bool ArchiveReader::WriteField(std::span<std::uint8_t> bytes) {
    if (!IsOpen()) return false;
    const std::int64_t key = pos_;
    transform_->Encode(bytes, static_cast<std::int32_t>(key));
    const bool ok = file_.WriteAt(pos_, bytes);
    // Drop held bytes that the write may have changed.
    for (Window& win : windows_)
        if (pos_ < win.start + static_cast<std::int64_t>(win.length) &&
            pos_ + static_cast<std::int64_t>(bytes.size()) > win.start)
            win.length = 0;
    pos_ += static_cast<std::int64_t>(bytes.size());
    return ok;
}

bool ArchiveReader::WriteFileRecord(const FileRecord& r) {
    auto b = r.Serialize();
    return WriteField(b);
}

bool ArchiveReader::WriteDirRecord(const DirRecord& r) {
    auto b = r.Serialize();
    return WriteField(b);
}

// Any origin other than Begin counts from the current position. The result is not clamped: ReadRaw
// returns 0 bytes for a negative position, and one past the end gives a short read.
void ArchiveReader::Seek(SeekOrigin origin, std::int64_t offset) {
    pos_ = origin == SeekOrigin::Begin ? offset : pos_ + offset;
}

}  // namespace qm
