// A growable array of trivially copyable values in one block. A large block (1 MiB and up) is mapped
// by the array itself on Linux and grows with mremap, which moves pages instead of copying them: growing
// never holds an old and a new copy at once and leaves no freed copies behind, so the peak stays the size
// reached, without reserving ahead for a size that may never come. (realloc would do so too only while
// the C library maps such blocks: once a mapped block is freed it raises its threshold and serves the
// next ones from its heap, where growing copies and the freed copies stay.) Smaller blocks, and every
// block elsewhere, use realloc.
#pragma once

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace qm {

template <class T>
class PodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    ~PodArray() { FreeBlock(); }
    PodArray(const PodArray& o) { Append(o.data_, o.size_); }
    PodArray(PodArray&& o) noexcept { Swap(o); }
    PodArray& operator=(PodArray o) noexcept {
        Swap(o);
        return *this;
    }
    void Swap(PodArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(capacity_, o.capacity_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    /// Room for `n` values without touching it. Throws std::bad_alloc when there is none.
    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        if (n > (std::numeric_limits<std::size_t>::max() - kPage) / sizeof(T)) throw std::bad_alloc();
        std::size_t bytes = n * sizeof(T);
#if defined(__linux__)
        if (bytes >= kMapBytes) {
            bytes = (bytes + kPage - 1) / kPage * kPage;
            void* p = Mapped() ? mremap(data_, capacity_ * sizeof(T), bytes, MREMAP_MAYMOVE)
                               : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            if (!Mapped()) {
                if (size_ != 0) std::memcpy(p, data_, size_ * sizeof(T));
                std::free(data_);
            }
            data_ = static_cast<T*>(p);
            capacity_ = bytes / sizeof(T);
            return;
        }
#endif
        void* p = std::realloc(data_, bytes);
        if (p == nullptr) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        capacity_ = n;
    }
    void push_back(const T& v) {
        if (size_ == capacity_) Grow(size_ + 1);
        data_[size_++] = v;
    }
    void Append(const T* values, std::size_t n) {
        if (n == 0) return;
        if (n > capacity_ - size_) Grow(size_ + n);
        std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    /// Empties the array and gives its memory back.
    void Release() { PodArray().Swap(*this); }

private:
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kMapBytes = std::size_t{1} << 20;
    bool Mapped() const {
#if defined(__linux__)
        return capacity_ * sizeof(T) >= kMapBytes;
#else
        return false;
#endif
    }
    void FreeBlock() {
#if defined(__linux__)
        if (Mapped()) {
            munmap(data_, capacity_ * sizeof(T));
            return;
        }
#endif
        std::free(data_);
    }
    void Grow(std::size_t atLeast) {
        if (atLeast < size_) throw std::bad_alloc();  // the count itself overflowed
        reserve(std::max(atLeast, capacity_ * 2));
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace qm
