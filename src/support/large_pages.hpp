#pragma once
// An allocator that asks the kernel for transparent huge pages on large
// buffers: a fresh multi-megabyte input copy then costs a few page faults
// instead of one per 4 KiB page.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace venlora {

void* allocate_large_pages(std::size_t bytes);
void free_large_pages(void* p) noexcept;

// Buffers of at least this size take the huge-page path.
inline constexpr std::size_t kLargePageThreshold = std::size_t{4} << 20;

template <class T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) >= kLargePageThreshold) return static_cast<T*>(allocate_large_pages(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= kLargePageThreshold)
      free_large_pages(p);
    else
      std::allocator<T>().deallocate(p, n);
  }
  // Resizing leaves the elements uninitialised: the buffers are filled by a
  // copy right after.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace venlora
