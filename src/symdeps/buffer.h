// An array of a size fixed when it is made, whose elements start with no
// value: the threads that fill it each write their own stretch, so that
// none waits for one thread to clear it all first, and each takes the first
// touch of its own pages.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace symdeps {

template <typename T>
class Buffer {
    // Elements that need no constructor to begin and no destructor to end:
    // the memory holds them as soon as it is written.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Buffer() = default;
    explicit Buffer(std::size_t size)
        : data_(size == 0 ? nullptr : static_cast<T*>(::operator new(size * sizeof(T)))),
          size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    operator std::span<T>() { return {data(), size_}; }
    operator std::span<const T>() const { return {data(), size_}; }

private:
    struct Release {
        void operator()(T* data) const { ::operator delete(data); }
    };
    std::unique_ptr<T, Release> data_;
    std::size_t size_ = 0;
};

}  // namespace symdeps
