// Committing an edit: the data and the changed directories' blocks appended, made durable, then the
// root's fields written once; the table held then brought to the new tree (EditTable.cpp).
#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/ArchiveWriter.h"
#include "base/File.h"
#include "base/Texts.h"
#include "operations/Edit.h"
#include "operations/EditModel.h"
#include "platform/Platform.h"

namespace qm {

using edit::kGivenPath;
using edit::kInMemory;
using edit::Refused;
using edit::WriteRootFields;

namespace {

constexpr std::int64_t kRecordOf[2] = {static_cast<std::int64_t>(kFileRecordSize),
                                       static_cast<std::int64_t>(kDirRecordSize)};
constexpr std::int64_t kTrailerOf[2] = {static_cast<std::int64_t>(kFileTrailerSize),
                                        static_cast<std::int64_t>(kDirTrailerSize)};
constexpr std::size_t kWriteChunk = std::size_t{4} << 20;

int KindIndex(ItemKind k) { return k == ItemKind::File ? 0 : 1; }

std::int64_t EntryBytes(ItemKind kind, std::int64_t nameLength) {
    const int k = KindIndex(kind);
    return static_cast<std::int64_t>(kKindWordSize) + kRecordOf[k] + std::max<std::int64_t>(0, nameLength) +
           kTrailerOf[k];
}

}  // namespace

namespace {

/// Appends to one file of the archive through a buffer, from the end it had under the lock.
class Appender {
public:
    Appender(File& file, std::int64_t start, std::string shown, bool main)
        : file_(file), start_(start), end_(start), shown_(std::move(shown)), main_(main) {}
    bool IsMain() const { return main_; }
    std::int64_t End() const { return end_ + static_cast<std::int64_t>(buffer_.size()); }
    std::int64_t Start() const { return start_; }
    const std::string& Shown() const { return shown_; }
    File& Target() { return file_; }
    /// False, with the cause in `why`, when the bytes would pass the largest offset or a write fails.
    bool Put(std::span<const std::uint8_t> bytes, Failure& why, const char* past) {
        if (End() + static_cast<std::int64_t>(bytes.size()) > kMaxOffset) {
            why = {Cause::Other, {}, past};
            return false;
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return buffer_.size() < kWriteChunk || Drain(why);
    }
    bool Drain(Failure& why) {
        if (buffer_.empty()) return true;
        if (!file_.WriteAt(end_, buffer_)) {
            why = {Cause::WriteFailed, shown_, file_.LastError()};
            return false;
        }
        end_ += static_cast<std::int64_t>(buffer_.size());
        buffer_.clear();
        return true;
    }

private:
    File& file_;
    std::int64_t start_;
    std::int64_t end_;
    std::string shown_;
    bool main_;
    std::vector<std::uint8_t> buffer_;
};

/// Reads the old entries' bytes through a window over the main file.
class OldBytes {
public:
    explicit OldBytes(const File& file) : file_(file) {}
    /// `n` bytes at `at`; bytes past the file's end read as zero.
    std::span<const std::uint8_t> At(std::int64_t at, std::size_t n) {
        if (at < start_ || at + static_cast<std::int64_t>(n) > start_ + static_cast<std::int64_t>(window_.size())) {
            window_.assign(std::max(n, kWindow), 0);
            const std::int64_t got = file_.ReadAt(at, window_);
            if (got < static_cast<std::int64_t>(n))
                std::fill(window_.begin() + std::max<std::int64_t>(got, 0), window_.end(), 0);
            start_ = at;
        }
        return {window_.data() + (at - start_), n};
    }

private:
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    const File& file_;
    std::int64_t start_ = 0;
    std::vector<std::uint8_t> window_;
};

}  // namespace

class ArchiveEdit::Committer {
public:
    Committer(ArchiveEdit& edit, ProgressSink* progress) : e_(edit), app_(edit.app_), progress_(progress) {}

    ~Committer() { StopReaders(); }
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    /// `changed` gets the directories given new blocks, parents before children.
    EditResult Run(std::vector<std::int32_t>& changed) {
        EditResult result;
        result.failure = Write(result);
        StopReaders();
        changed = order_;
        if (result.failure.Failed()) result.tailLeft = !CutBack(result.failure);
        return result;
    }

private:
    struct Volume {
        File file;
        std::string path;
        bool created = false;
        std::int64_t oldSize = 0;
        std::int64_t staged = 0;
        std::unique_ptr<Appender> out;
    };

    Failure Write(EditResult& result) {
        const std::string mainPath = app_.reader.Path();
        // The volumes new data goes to, and what is staged for each.
        std::map<std::int32_t, std::int64_t> staged{{0, 0}};
        // Nodes with data, in the order it was staged: a member, as the readers use it until they stop.
        std::vector<std::int32_t>& writes = writes_;
        for (std::size_t n = 0; n < e_.nodes_.size(); ++n) {
            const Node& node = e_.nodes_[n];
            if (node.source < 0 || !e_.Alive(static_cast<std::int32_t>(n))) continue;
            writes.push_back(static_cast<std::int32_t>(n));
            staged[node.volume] += e_.sources_[static_cast<std::size_t>(node.source)].size;
        }
        std::sort(writes.begin(), writes.end(),
                  [&](std::int32_t a, std::int32_t b) { return e_.nodes_[a].source < e_.nodes_[b].source; });
        Volume& main = volumes_[0];
        main.path = mainPath;
        main.staged = staged[0];
        if (!main.file.Open(mainPath, File::Mode::ReadWrite)) return {Cause::Other, mainPath, main.file.LastError()};
        if (!main.file.SameFileAs(app_.reader.MainFile())) return {Cause::ArchiveChanged, mainPath};
        // Under the lock no other writer changes the archive: every writer takes the main file's lock first,
        // so a volume made here has been written by no one else.
        if (!app_.reader.LockForWriting(app_.lockWaitMs))
            return {Cause::Other, mainPath, app_.reader.MainFile().LastError()};
        locked_ = true;
        for (const auto& [v, bytes] : staged) {
            if (v == 0) continue;
            Volume& vol = volumes_[v];
            vol.path = app_.reader.VolumePath(v);
            vol.staged = bytes;
            if (!vol.file.Open(vol.path, File::Mode::ReadWrite)) {
                std::error_code ec;
                if (std::filesystem::symlink_status(vol.path, ec).type() != std::filesystem::file_type::not_found)
                    return {Cause::Other, vol.path, vol.file.LastError()};
                if (!vol.file.CreateExclusive(vol.path)) return {Cause::Other, vol.path, vol.file.LastError()};
                vol.created = true;
                // As readable as the main file is.
                std::filesystem::permissions(vol.path, std::filesystem::status(mainPath, ec).permissions(), ec);
            }
            if (!vol.file.SameFileAs(main.file) && !vol.file.LockExclusive(app_.lockWaitMs))
                return {Cause::Other, vol.path, vol.file.LastError()};
        }
        if (CurrentState(app_.reader, *app_.walk.loaded) != *app_.walk.loaded) return {Cause::ArchiveChanged, mainPath};
        for (auto& [v, vol] : volumes_) {
            vol.oldSize = vol.file.Size();
            if (vol.oldSize < 0) return {Cause::Other, vol.path, vol.file.LastError()};
        }
        sized_ = true;

        // Everything that is known beforehand is checked before anything is written.
        const std::int64_t blocks = PlanBlocks();
        if (std::max(main.oldSize + main.staged, app_.walk.reachedEnd) + blocks > kMaxOffset)
            return {Cause::Other, {}, text::kMainFilePast2GiB};
        for (const auto& [v, vol] : volumes_)
            if (v != 0 && vol.oldSize + vol.staged > kMaxOffset) return {Cause::Other, vol.path, text::kVolumePast2GiB};
        for (auto& [v, vol] : volumes_) vol.out = std::make_unique<Appender>(vol.file, vol.oldSize, vol.path, v == 0);

        // (1) The data, then the blocks behind it in the main file.
        std::int64_t total = 0;
        for (const auto& [v, vol] : volumes_) total += vol.staged;
        std::int64_t done = 0;
        StartReaders(writes);
        for (std::size_t k = 0; k < jobs_.size(); ++k) {
            if (CancelRequested(progress_)) return {Cause::Cancelled};
            Job& job = TakeJob(k);
            for (std::size_t j = 0; j < job.count; ++j) {
                Node& node = e_.nodes_[writes[job.first + j]];
                const Source& source = e_.sources_[static_cast<std::size_t>(node.source)];
                Appender& out = *volumes_[node.volume].out;
                const std::int64_t at = out.End();
                if (job.direct) {
                    if (Failure f = CopySource(source, out, done, total); f.Failed()) return f;
                } else {
                    if (job.error.Failed() && j == job.failedAt) return job.error;
                    Failure why;
                    const auto size = static_cast<std::size_t>(job.sizes[j]);
                    if (!out.Put(std::span<const std::uint8_t>(job.data.data() + job.offsets[j], size), why,
                                 PastText(out)))
                        return why;
                    done += static_cast<std::int64_t>(size);
                    if (progress_) progress_->Progress(done, total);
                }
                node.written.dataPos = static_cast<std::int32_t>(at);
                node.written.dataSize = static_cast<std::int32_t>(out.End() - at);
                result.filesAdded += 1;
                result.bytesAdded += out.End() - at;
            }
            DoneWithJob(k);
        }
        StopReaders();
        if (CancelRequested(progress_)) return {Cause::Cancelled};
        if (Failure f = WriteBlocks(*main.out); f.Failed()) return f;
        // (2) Every file written and the folder of each volume made, on stable storage.
        for (auto& [v, vol] : volumes_) {
            Failure why;
            if (!vol.out->Drain(why)) return why;
            if (vol.out->End() != vol.oldSize && !vol.file.Flush())
                return {Cause::WriteFailed, vol.path, vol.file.LastError()};
            if (vol.created) {
                Directory folder;
                std::filesystem::path parent = std::filesystem::path(vol.path).parent_path();
                if (parent.empty()) parent = ".";
                if (!folder.OpenChosen(parent, false) || !folder.Sync())
                    return {Cause::WriteFailed, platform::PathToUtf8(parent), folder.LastError()};
            }
        }
        if (CancelRequested(progress_)) return {Cause::Cancelled};
        // (3) The switch: the root's fields, one write inside the first sector; (4) made durable.
        const auto rootPos = static_cast<std::int32_t>(e_.nodes_[0].Dir().blockPos);
        const auto rootSize = static_cast<std::int32_t>(e_.nodes_[0].Dir().blockSize);
        if (!WriteRootFields(main.file, app_.reader.Header(), rootPos, rootSize))
            return {Cause::WriteFailed, mainPath, main.file.LastError()};
        rootWritten_ = true;
        if (!main.file.Flush()) return {Cause::WriteFailed, mainPath, main.file.LastError()};

        app_.reader.SetRootDir(rootPos, rootSize);
        app_.reader.DiscardBuffer();
        LoadedState& state = *app_.walk.loaded;
        state.rootPos = rootPos;
        state.rootSize = rootSize;
        for (auto& [v, vol] : volumes_) NoteGrown(state, v, vol.out->End());
        app_.walk.reachedEnd = std::max(app_.walk.reachedEnd, main.out->End());
        Unlock();
        return {};
    }

    /// Puts every file back as it was found: the old root (when it was written), the old lengths, no
    /// volume that was made. False when a part of that failed; `why` then says so.
    bool CutBack(Failure& why) {
        bool whole = true;
        if (sized_) {
            Volume& main = volumes_[0];
            if (rootWritten_) {
                const ArchiveHeader& h = app_.reader.Header();
                if (!WriteRootFields(main.file, h, h.rootDirPos, h.rootDirSize) || !main.file.Flush()) {
                    why.detail += "; the archive may hold the change: check it with verify";
                    Unlock();
                    return true;
                }
            }
            for (auto& [v, vol] : volumes_) {
                if (vol.created) {
                    vol.file.Close();
                    if (!platform::RemoveFile(vol.path)) {
                        whole = false;
                        why.detail += std::string("; ") + text::kTailLeft + vol.path;
                    }
                } else if (vol.file.Size() != vol.oldSize && !vol.file.Truncate(vol.oldSize)) {
                    whole = false;
                    why.detail += std::string("; ") + text::kTailLeft + vol.path + " (" + vol.file.LastError() + ")";
                }
            }
        } else {
            for (auto& [v, vol] : volumes_)
                if (vol.created) {
                    vol.file.Close();
                    (void)platform::RemoveFile(vol.path);
                }
        }
        app_.reader.DiscardBuffer();
        Unlock();
        return whole;
    }

    void Unlock() {
        if (!locked_) return;
        for (auto& [v, vol] : volumes_) vol.file.Unlock();
        app_.reader.Unlock();
        locked_ = false;
    }

    static const char* PastText(const Appender& out) {
        return out.IsMain() ? text::kMainFilePast2GiB : text::kVolumePast2GiB;
    }

    /// The source's bytes to the end of `out`, read to their end (a file may have changed since it was
    /// staged), on the committing thread.
    Failure CopySource(const Source& s, Appender& out, std::int64_t& done, std::int64_t total) {
        Failure why;
        const char* past = PastText(out);
        if (s.folder == kInMemory) {
            if (!out.Put(s.given->bytes, why, past)) return why;
            done += static_cast<std::int64_t>(s.given->bytes.size());
            if (progress_) progress_->Progress(done, total);
            return {};
        }
        File in;
        if (Failure f = ownReader_.Open(s, in); f.Failed()) return f;
        chunk_.resize(std::size_t{1} << 20);
        for (std::int64_t at = 0;;) {
            const std::int64_t got = in.ReadAt(at, chunk_);
            if (got < 0) return {Cause::ReadFailed, e_.Shown(s), in.LastError()};
            if (got == 0) break;
            if (at + got > kMaxOffset)
                return {Cause::Other, e_.Shown(s), "The file is larger than 2,147,483,647 bytes"};
            if (!out.Put(std::span<const std::uint8_t>(chunk_.data(), static_cast<std::size_t>(got)), why, past))
                return why;
            at += got;
            done += got;
            if (progress_) progress_->Progress(done, total);
            if (got >= static_cast<std::int64_t>(chunk_.size()) && CancelRequested(progress_))
                return {Cause::Cancelled};
        }
        return {};
    }

    /// Opens the files added: the folders of the added trees opened below their parents without following
    /// a link, a few of them kept open. One for each thread.
    class SourceReader {
    public:
        explicit SourceReader(const ArchiveEdit& edit) : e_(edit) {}
        /// Opens the source; `size` gets its size now.
        Failure Open(const Source& s, File& in, std::int64_t* size = nullptr) {
            if (s.folder == kGivenPath) {
                if (!in.Open(s.given->path, File::Mode::Read)) return {Cause::ReadFailed, e_.Shown(s), in.LastError()};
                if (size) *size = in.Size();
                return {};
            }
            Failure why;
            Directory* dir = FolderOf(s.folder, why);
            if (!dir) return why;
            if (!dir->OpenFile(s.name, in, size)) return {Cause::ReadFailed, e_.Shown(s), dir->LastError()};
            return {};
        }

    private:
        Directory* FolderOf(std::int32_t i, Failure& why) {
            if (const auto it = open_.find(i); it != open_.end()) return &it->second;
            if (open_.size() > 64) open_.clear();
            const Folder& f = e_.folders_[static_cast<std::size_t>(i)];
            Directory d;
            if (f.parent < 0) {
                if (!d.OpenChosen(f.path, false)) {
                    why = {Cause::ReadFailed, platform::PathToUtf8(f.path), d.LastError()};
                    return nullptr;
                }
            } else {
                Directory* parent = FolderOf(f.parent, why);
                if (!parent) return nullptr;
                if (!d.OpenExistingChild(*parent, f.name)) {
                    why = {Cause::ReadFailed, f.name, d.LastError()};
                    return nullptr;
                }
            }
            return &open_.emplace(i, std::move(d)).first->second;
        }
        const ArchiveEdit& e_;
        std::map<std::int32_t, Directory> open_;
    };

    // Small files are read ahead by a few threads, in runs taken in the order they are written and at
    // most a few runs ahead of the writing; large ones and data in memory the committing thread copies
    // itself.
    struct Job {
        std::size_t first = 0;  // in `writes`
        std::size_t count = 0;
        bool direct = false;
        bool done = false;
        std::vector<std::uint8_t> data;
        std::vector<std::size_t> offsets;
        std::vector<std::int64_t> sizes;
        Failure error;  // of the file at failedAt; the ones before it were read
        std::size_t failedAt = 0;
    };
    static constexpr std::int64_t kSmallFile = 256 * 1024;
    static constexpr std::int64_t kJobBytes = std::int64_t{1} << 20;
    static constexpr std::size_t kJobFiles = 256;
    static constexpr std::size_t kAhead = 2;  // runs read ahead for each reader
    // More readers than this only contend for the process's descriptor table (measured: 4 beat 2 and 8).
    static constexpr unsigned kReaders = 4;

    void StartReaders(const std::vector<std::int32_t>& writes) {
        std::size_t readAhead = 0;
        for (std::size_t i = 0; i < writes.size();) {
            const Source& s = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes[i]].source)];
            Job job;
            job.first = i;
            if (s.folder == kInMemory || s.size > kSmallFile) {
                job.direct = true;
                job.count = 1;
                ++i;
            } else {
                std::int64_t bytes = 0;
                while (i < writes.size() && job.count < kJobFiles && bytes <= kJobBytes) {
                    const Source& t = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes[i]].source)];
                    if (t.folder == kInMemory || t.size > kSmallFile) break;
                    bytes += t.size;
                    ++job.count;
                    ++i;
                }
                readAhead += job.count;
            }
            jobs_.push_back(std::move(job));
        }
        if (readAhead < 2 * kJobFiles) return;  // not worth a thread
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kReaders);
        readerCount_ = threads;  // set before any reader reads it
        readers_.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) readers_.emplace_back([this] { ReadAhead(); });
    }

    void ReadAhead() {
        SourceReader reader(e_);
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] {
                    return stop_ || nextJob_ >= jobs_.size() || nextJob_ < consumed_ + kAhead * readerCount_;
                });
                while (nextJob_ < jobs_.size() && jobs_[nextJob_].direct) ++nextJob_;
                if (stop_ || nextJob_ >= jobs_.size()) return;
                k = nextJob_++;
            }
            ReadJob(jobs_[k], reader);
            {
                std::lock_guard lock(mutex_);
                jobs_[k].done = true;
            }
            wake_.notify_all();
        }
    }

    void ReadJob(Job& job, SourceReader& reader) {
        for (std::size_t j = 0; j < job.count; ++j) {
            const Source& s = e_.sources_[static_cast<std::size_t>(e_.nodes_[writes_[job.first + j]].source)];
            File in;
            std::int64_t size = 0;
            if (Failure f = reader.Open(s, in, &size); f.Failed()) {
                job.error = f;
                job.failedAt = j;
                return;
            }
            // A small file is read in one go at the size it has now; one that grew past a small file's
            // size since it was staged ends the commit as changed.
            const std::size_t start = job.data.size();
            if (size < 0 || size > kSmallFile) {
                job.error = {Cause::Changed, e_.Shown(s)};
                job.failedAt = j;
                return;
            }
            job.data.resize(start + static_cast<std::size_t>(size));
            const std::int64_t got =
                size == 0
                    ? 0
                    : in.ReadAt(0, std::span<std::uint8_t>(job.data.data() + start, static_cast<std::size_t>(size)));
            if (got != size) {
                job.error = got < 0 ? Failure{Cause::ReadFailed, e_.Shown(s), in.LastError()}
                                    : Failure{Cause::Changed, e_.Shown(s)};
                job.failedAt = j;
                job.data.resize(start);
                return;
            }
            const std::size_t at = start + static_cast<std::size_t>(size);
            job.data.resize(at);
            job.offsets.push_back(start);
            job.sizes.push_back(static_cast<std::int64_t>(at - start));
        }
    }

    /// Run k, read: by a reader, or now by this thread when there is none.
    Job& TakeJob(std::size_t k) {
        Job& job = jobs_[k];
        if (job.direct) return job;
        if (readers_.empty()) {
            ReadJob(job, ownReader_);
            return job;
        }
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return job.done; });
        return job;
    }

    void DoneWithJob(std::size_t k) {
        {
            std::lock_guard lock(mutex_);
            consumed_ = k + 1;
            std::vector<std::uint8_t>().swap(jobs_[k].data);
        }
        wake_.notify_all();
    }

    void StopReaders() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : readers_) t.join();
        readers_.clear();
    }

    /// Sizes every changed directory's new block and orders them depth first; returns their bytes.
    std::int64_t PlanBlocks() {
        std::int64_t total = 0;
        std::vector<std::int32_t> stack{0};
        while (!stack.empty()) {
            const std::int32_t d = stack.back();
            stack.pop_back();
            Node& dir = e_.nodes_[d];
            std::int64_t size = 0;
            for (std::int32_t c : dir.Dir().children) {
                size += EntryBytes(e_.nodes_[c].kind, NameLengthOf(c));
                if (e_.nodes_[c].kind == ItemKind::Directory && e_.nodes_[c].changed) stack.push_back(c);
            }
            dir.Dir().blockSize = size;
            order_.push_back(d);
            total += size;
        }
        return total;
    }

    /// The name length an entry is written with: a copied entry keeps its record's.
    std::int64_t NameLengthOf(std::int32_t n) const {
        const Node& node = e_.nodes_[n];
        if (node.origin == 0 || node.renamed) return static_cast<std::int64_t>(node.name.size());
        const FileRecord r = app_.table.RecordAt(node.origin);
        return node.kind == ItemKind::File ? r.nameLength : r.aux4;  // a directory's record in the first four
    }

    Failure WriteBlocks(Appender& out) {
        Failure why;
        // Behind every byte a kept block or entry reaches: an entry's trailer may run past the file's end.
        if (const std::int64_t gap = app_.walk.reachedEnd - out.End(); gap > 0) {
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(gap), 0);
            if (!out.Put(zeros, why, text::kMainFilePast2GiB)) return why;
        }
        // Positions first: a parent's entry names its child's new block.
        std::int64_t at = out.End();
        for (std::int32_t d : order_) {
            Node& dir = e_.nodes_[d];
            dir.Dir().blockPos = dir.Dir().blockSize > 0 ? at : 0;
            at += dir.Dir().blockSize;
        }
        OldBytes old(app_.reader.MainFile());
        const RecordTransform& transform = app_.reader.Transform();
        std::vector<std::uint8_t> entry;
        for (std::int32_t d : order_) {
            std::int64_t p = e_.nodes_[d].Dir().blockPos;
            for (std::int32_t c : e_.nodes_[d].Dir().children) {
                EncodeOne(c, p, old, transform, entry);
                if (!out.Put(entry, why, text::kMainFilePast2GiB)) return why;
                p += static_cast<std::int64_t>(entry.size());
            }
        }
        return {};
    }

    /// Entry `n` encoded for offset `p`: a copied entry decoded at its old place with its fields, name
    /// bytes and trailer as they were but for what the edit changes; a new one as create writes it.
    void EncodeOne(std::int32_t n, std::int64_t p, OldBytes& old, const RecordTransform& transform,
                   std::vector<std::uint8_t>& out) {
        Node& node = e_.nodes_[n];
        const int k = KindIndex(node.kind);
        const auto rs = static_cast<std::size_t>(kRecordOf[k]);
        const std::int64_t nameLength = NameLengthOf(n);
        out.assign(static_cast<std::size_t>(EntryBytes(node.kind, nameLength)), 0);
        std::array<std::uint8_t, kFileRecordSize> record{};
        std::span<std::uint8_t> name(out.data() + kKindWordSize + rs,
                                     static_cast<std::size_t>(std::max<std::int64_t>(0, nameLength)));
        FileRecord fr;
        DirRecord dr;
        if (node.origin != 0) {
            const std::int64_t from = static_cast<std::int64_t>(app_.table.At(node.origin).recordPos) -
                                      static_cast<std::int64_t>(kKindWordSize);
            const FileRecord known = app_.table.RecordAt(node.origin);
            const std::int64_t oldName = node.kind == ItemKind::File ? known.nameLength : known.aux4;
            const std::int64_t oldBytes = EntryBytes(node.kind, oldName);
            const std::span<const std::uint8_t> raw = old.At(from, static_cast<std::size_t>(oldBytes));
            std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(kKindWordSize), rs, record.begin());
            transform.Decode(std::span<std::uint8_t>(record.data(), rs), static_cast<std::int32_t>(from + 4));
            const auto oldNameBytes = static_cast<std::size_t>(std::max<std::int64_t>(0, oldName));
            if (!node.renamed) {
                std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(kKindWordSize + rs), oldNameBytes, name.begin());
                transform.Decode(name, static_cast<std::int32_t>(from + 4 + static_cast<std::int64_t>(rs)));
            }
            const std::size_t trailer = static_cast<std::size_t>(kTrailerOf[k]);
            std::copy_n(raw.end() - static_cast<std::ptrdiff_t>(trailer), trailer,
                        out.end() - static_cast<std::ptrdiff_t>(trailer));
            if (node.kind == ItemKind::File)
                fr = FileRecord::Parse(std::span<const std::uint8_t, kFileRecordSize>(record.data(), kFileRecordSize));
            else
                dr = DirRecord::Parse(std::span<const std::uint8_t, kDirRecordSize>(record.data(), kDirRecordSize));
        } else if (node.kind == ItemKind::File) {
            fr.volume = node.volume;
        }
        if (node.renamed) std::copy(node.name.begin(), node.name.end(), name.begin());
        std::int32_t kindWord = 0;
        if (node.kind == ItemKind::File) {
            if (node.source >= 0) {
                fr.dataPos = node.written.dataPos;
                fr.dataSize = node.written.dataSize;
            }
            if (node.renamed) {
                fr.typeCode = node.typeCode;
                fr.nameLength = static_cast<std::int32_t>(node.name.size());
            }
            const auto bytes = fr.Serialize();
            std::copy(bytes.begin(), bytes.end(), record.begin());
            node.written = fr;
        } else {
            kindWord = 1;
            if (node.changed) {
                dr.dirPos = static_cast<std::int32_t>(node.Dir().blockPos);
                dr.dirSize = static_cast<std::int32_t>(node.Dir().blockSize);
            }
            if (node.renamed) dr.nameLength = static_cast<std::int32_t>(node.name.size());
            const auto bytes = dr.Serialize();
            std::copy(bytes.begin(), bytes.end(), record.begin());
            node.written = {dr.dirPos, dr.dirSize, dr.aux3, dr.nameLength, 0, 0, 0};
        }
        // The name bytes are in `out` already; EncodeEntry puts each field at its offset and encodes it.
        std::vector<std::uint8_t> nameBytes(name.begin(), name.end());
        EncodeEntry(out, p, p, kindWord, std::span<const std::uint8_t>(record.data(), rs), nameBytes, transform);
        node.entryPos = p;
    }

    ArchiveEdit& e_;
    AppState& app_;
    ProgressSink* progress_;
    std::map<std::int32_t, Volume> volumes_;
    std::vector<std::int32_t> order_;  // the changed directories, parents before children
    SourceReader ownReader_{e_};
    std::vector<std::uint8_t> chunk_;
    std::vector<Job> jobs_;
    std::vector<std::int32_t> writes_;
    std::vector<std::thread> readers_;
    std::size_t readerCount_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t nextJob_ = 0;
    std::size_t consumed_ = 0;
    bool stop_ = false;
    bool locked_ = false;
    bool sized_ = false;
    bool rootWritten_ = false;
};

EditResult ArchiveEdit::Commit(ProgressSink* progress) {
    if (refusal_.Failed()) return {refusal_};
    if (!Pending()) return {};
    std::vector<std::int32_t> changed;
    EditResult result = Committer(*this, progress).Run(changed);
    if (result.Ok()) {
        if (!options_.refreshTable)
            app_.table.Clear();
        else if (!UpdateTable(changed))
            RebuildTable();
        Reset();
    }
    return result;
}

}  // namespace qm
