#pragma once
// Uninitialised per-node arrays of trivially copyable entries. Large ones are
// recycled through a small process-wide pool: the candidate searches fill
// several lists of every large node, and fresh allocations of that size cost
// zero-filled pages each time.
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace venlora::core {

namespace scratch_pool {
// A block of at least `bytes` bytes, from the pool when one is large enough.
std::unique_ptr<std::byte[]> take(std::size_t bytes, std::size_t& capacity);
// Gives the block back; the pool keeps a bounded number of bytes and frees the rest.
void give(std::unique_ptr<std::byte[]> block, std::size_t capacity);
}  // namespace scratch_pool

template <class T>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  ScratchArray() = default;
  explicit ScratchArray(std::size_t n) { resize(n); }
  ScratchArray(ScratchArray&& o) noexcept { *this = std::move(o); }
  ScratchArray& operator=(ScratchArray&& o) noexcept {
    if (this != &o) {
      release();
      block_ = std::move(o.block_);
      capacity_ = o.capacity_;
      size_ = o.size_;
      o.capacity_ = o.size_ = 0;
    }
    return *this;
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { release(); }

  // Makes room for n entries; the entries' values are unspecified.
  void resize(std::size_t n) {
    if (n * sizeof(T) > capacity_) {
      release();
      block_ = scratch_pool::take(n * sizeof(T), capacity_);
    }
    size_ = n;
  }
  void release() {
    if (block_) scratch_pool::give(std::move(block_), capacity_);
    capacity_ = size_ = 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return reinterpret_cast<T*>(block_.get()); }
  const T* data() const { return reinterpret_cast<const T*>(block_.get()); }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  operator std::span<T>() { return {data(), size_}; }
  operator std::span<const T>() const { return {data(), size_}; }

 private:
  std::unique_ptr<std::byte[]> block_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace venlora::core
