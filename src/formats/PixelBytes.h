#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace conveyor::formats {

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
