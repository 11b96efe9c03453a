#include "operations/CreatePack.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "operations/DataCopy.h"
#include "platform/Platform.h"

namespace qm {

// A run of files side by side in one folder and in the data, read by one of the readers into one
// buffer and written at its place in table order.
struct Packer::Batch {
    std::shared_ptr<const Directory> dir;
    std::string rel;  // the folder below FOLDER, for messages
    std::vector<std::int32_t> files;
    std::int32_t volume = 0;
    std::int64_t pos = 0;
    std::vector<std::uint8_t> data;
    Failure error;  // the first of its files that failed
    bool done = false;
};

Packer::Packer(const CreateOptions& options, const PackList& list, ArchiveOutput& output, ProgressSink* progress,
               const std::function<void(std::int64_t)>& onBytes)
    : options_(options), list_(list), output_(output), progress_(progress), onBytes_(onBytes) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // More readers only wait on the descriptor table's lock, which every open and close takes: 8 took
    // 1.5x the time and 2.7x the processor time of 4 for 200,000 small files.
    const std::size_t readers = std::min<std::size_t>(cores, 4);
    maxInFlight_ = readers * 2 + 2;
    for (std::size_t k = 0; k < readers; ++k) readers_.emplace_back([this] { Read(); });
}

Packer::~Packer() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : readers_) t.join();
}

bool Packer::Run(std::shared_ptr<const Directory> top) { return Copy(top, 0, "") && Close() && Drain(); }

std::string Packer::Shown(const std::string& rel, std::string_view name) const {
    return platform::PathToUtf8(options_.folder / (rel.empty() ? std::string(name) : rel + "/" + std::string(name)));
}

bool Packer::Copy(const std::shared_ptr<const Directory>& dir, std::int32_t d, const std::string& rel) {
    for (std::int32_t c = list_.FirstChild(d); c != 0; c = list_.NextSibling(c)) {
        if (CancelRequested(progress_)) return Fail({Cause::Cancelled});
        const std::string fsName = list_.FsName(c);
        if (list_.Kind(c) == ItemKind::Directory) {
            if (!Close()) return false;
            auto child = std::make_shared<Directory>();
            if (!child->OpenExistingChild(*dir, fsName))
                return Fail({Cause::Other, Shown(rel, fsName), child->LastError()});
            if (!Copy(child, c, rel.empty() ? std::string(fsName) : rel + "/" + std::string(fsName))) return false;
            continue;
        }
        const PackList::Item& item = list_.At(c);
        if (item.size == 0) continue;  // nothing to copy: an empty file
        if (item.size > kBatchBytes) {
            if (!Close() || !Drain()) return false;
            if (!CopyBig(*dir, rel, c)) return false;
            continue;
        }
        if (open_ && (open_->dir != dir || open_->volume != item.volume || open_->pos + pendingBytes_ != item.dataPos ||
                      pendingBytes_ + item.size > kBatchBytes || open_->files.size() >= kBatchFiles)) {
            if (!Close()) return false;
        }
        if (!open_) {
            open_ = std::make_unique<Batch>();
            open_->dir = dir;
            open_->rel = rel;
            open_->volume = item.volume;
            open_->pos = item.dataPos;
            pendingBytes_ = 0;
        }
        open_->files.push_back(c);
        pendingBytes_ += item.size;
    }
    return true;
}

bool Packer::Close() {
    if (!open_) return true;
    Batch* b = open_.get();
    {
        const std::lock_guard lock(mutex_);
        inFlight_.push_back(std::move(open_));
        todo_.push_back(b);
    }
    wake_.notify_one();
    while (inFlight_.size() >= maxInFlight_)
        if (!WriteOldest()) return false;
    return true;
}

bool Packer::Drain() {
    while (!inFlight_.empty())
        if (!WriteOldest()) return false;
    return true;
}

bool Packer::WriteOldest() {
    std::unique_ptr<Batch> b;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return inFlight_.front()->done; });
        b = std::move(inFlight_.front());
        inFlight_.pop_front();
    }
    if (b->error.Failed()) return Fail(b->error, true);
    File& dest = *output_.Volume(b->volume);
    if (!dest.WriteAt(b->pos, b->data)) return WriteFailed(b->volume, dest.LastError());
    if (onBytes_) onBytes_(static_cast<std::int64_t>(b->data.size()));
    return true;
}

bool Packer::CopyBig(const Directory& dir, const std::string& rel, std::int32_t c) {
    const PackList::Item& item = list_.At(c);
    const std::string fsName = list_.FsName(c);
    File in;
    std::int64_t size = -1;
    Directory own;
    if (!own.OpenSame(dir)) return Fail({Cause::Other, Shown(rel, fsName), own.LastError()});
    if (!own.OpenFile(fsName, in, &size)) return Fail({Cause::Other, Shown(rel, fsName), own.LastError()});
    if (size != item.size) return Fail({Cause::Changed, Shown(rel, fsName)});
    File& dest = *output_.Volume(item.volume);
    // The kernel copies where it can; once it has declined (another file system), the buffer does.
    GatheredCopy copy(dest, onBytes_, kernelCopy_);
    const auto fine = [&](CopyResult result) {
        switch (result) {
            case CopyResult::Ok:
                break;
            case CopyResult::Short:
                return Fail({Cause::Changed, Shown(rel, fsName)});
            case CopyResult::ReadError:
                return Fail({Cause::ReadFailed, Shown(rel, fsName)});
            case CopyResult::WriteError:
                return WriteFailed(item.volume, copy.Cause());
        }
        return true;
    };
    // In pieces, a stop asked for before each.
    for (std::int64_t at = 0; at < item.size; at += kCopyPiece) {
        if (CancelRequested(progress_)) return Fail({Cause::Cancelled});
        const std::int64_t length = std::min<std::int64_t>(kCopyPiece, item.size - at);
        if (!fine(copy.Copy(in, at, length, item.dataPos + at))) return false;
    }
    if (!fine(copy.Flush())) return false;
    kernelCopy_ = copy.KernelOffered();
    return true;
}

void Packer::Read() {
    for (;;) {
        Batch* b = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !todo_.empty(); });
            if (stop_) return;
            b = todo_.front();
            todo_.pop_front();
        }
        ReadBatch(*b);
        {
            const std::lock_guard lock(mutex_);
            b->done = true;
        }
        done_.notify_all();
    }
}

namespace {

// Reads the `want` bytes of a file the scan listed into `to`, which has room for one byte more: a file
// that reads past them has grown since, one that ends before them has shrunk, and anything but a regular
// file fails to read or reads on. One call of the system in the usual case, and no stat.
Cause ReadListed(const File& in, std::uint8_t* to, std::int64_t want) {
    std::int64_t got = in.ReadOnceAt(0, std::span(to, static_cast<std::size_t>(want) + 1));
    if (got >= 0 && got < want) {
        const std::int64_t more =
            in.ReadAt(got, std::span(to + got, static_cast<std::size_t>(want + 1 - got)));  // a short read
        got = more < 0 ? -1 : got + more;
    }
    // A folder or a pipe in the file's place has changed too.
    if (got < 0) return errno == EISDIR || errno == ESPIPE ? Cause::Changed : Cause::ReadFailed;
    return got == want ? Cause::None : Cause::Changed;
}

}  // namespace

void Packer::ReadBatch(Batch& b) const {
    std::int64_t bytes = 0;
    for (const std::int32_t c : b.files) bytes += list_.At(c).size;
    b.data.resize(static_cast<std::size_t>(bytes) + 1);  // the last file's byte past its size
    Directory dir;
    std::size_t at = 0;
    for (const std::int32_t c : b.files) {
        const std::string fsName = list_.FsName(c);
        if (!dir.IsOpen() && !dir.OpenSame(*b.dir)) {
            b.error = {Cause::Other, Shown(b.rel, fsName), dir.LastError()};
            return;
        }
        const std::int64_t want = list_.At(c).size;
        File in;
        if (!dir.OpenListedFile(fsName, in)) {
            b.error = {Cause::Other, Shown(b.rel, fsName), dir.LastError()};
            return;
        }
        // A byte read past this file's lands on the next one's first, read after it.
        if (const Cause why = ReadListed(in, b.data.data() + at, want); why != Cause::None) {
            b.error = {why, Shown(b.rel, fsName)};
            return;
        }
        at += static_cast<std::size_t>(want);
    }
    b.data.resize(static_cast<std::size_t>(bytes));
}

bool Packer::WriteFailed(std::int32_t volume, const std::string& cause) {
    return Fail({Cause::WriteFailed, platform::PathToUtf8(output_.PathOf(volume)), cause});
}

bool Packer::Fail(Failure why, bool fromOldest) {
    if (!error_.Failed()) {
        error_ = std::move(why);
        bool earlier = fromOldest;
        open_.reset();
        while (!inFlight_.empty()) {
            std::unique_ptr<Batch> b;
            {
                std::unique_lock lock(mutex_);
                done_.wait(lock, [&] { return inFlight_.front()->done; });
                b = std::move(inFlight_.front());
                inFlight_.pop_front();
            }
            if (b->error.Failed() && !earlier) {
                error_ = b->error;
                earlier = true;
            }
        }
    }
    return false;
}

}  // namespace qm
