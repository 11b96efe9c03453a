// A growable array of trivially copyable values in one malloc'd block that grows with realloc. The C
// library moves a large block by remapping its pages rather than copying them, so growing never holds an
// old and a new copy at once and leaves no freed copies behind: the peak stays the size reached, without
// reserving ahead for a size that may never come.
#pragma once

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
    ~PodArray() { std::free(data_); }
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
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        void* p = std::realloc(data_, n * sizeof(T));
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
    void Grow(std::size_t atLeast) {
        if (atLeast < size_) throw std::bad_alloc();  // the count itself overflowed
        reserve(std::max(atLeast, capacity_ * 2));
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace qm
