#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace conveyor::formats {

// Large buffers (a picture, a source file) come from huge pages where the
// system offers them: a first touch of each 4 KiB page is a page fault that
// costs more than filling the page, and a 10 MB picture has 2,400 of them.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes);
inline constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;

// An allocator whose elements start uninitialised: pixel buffers are always
// written in full by a decoder or an operation, so zero-filling them first
// would only cost a pass over memory (and its page faults) for nothing.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kLargeBuffer) return std::allocator<T>::allocate(n);
    return static_cast<T*>(AllocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBuffer) return std::allocator<T>::deallocate(p, n);
    FreeLarge(p, n * sizeof(T));
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

}  // namespace conveyor::formats
