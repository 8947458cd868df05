#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <utility>

// A fixed number of T in storage taken from a memory resource. Storage is not written when it
// is taken: whoever sizes the array writes every element before anything reads it, so memory
// that is overwritten in full right after is not filled twice. Released with the array.
template <class T>
class OwnedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

  public:
    explicit OwnedArray(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
        : memory_(memory) {}
    ~OwnedArray() { release(); }
    OwnedArray(const OwnedArray&) = delete;
    OwnedArray& operator=(const OwnedArray&) = delete;

    // Drops the elements and takes room for `count` new ones, to be written by the caller.
    void resizeForOverwrite(std::size_t count) {
        release();
        if (count == 0) {
            return;
        }
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        data_ = static_cast<T*>(memory_->allocate(count * sizeof(T), alignof(T)));
        size_ = count;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    void release() {
        if (data_ != nullptr) {
            memory_->deallocate(data_, size_ * sizeof(T), alignof(T));
            data_ = nullptr;
            size_ = 0;
        }
    }

    std::pmr::memory_resource* memory_;
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
