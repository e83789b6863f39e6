#include "formats/PixelBytes.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace conveyor::formats {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* AllocateLarge(std::size_t bytes) {
  // Whole huge pages, aligned to one, so the kernel can map them as such.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint: without it, plain pages
  return p;
}

void FreeLarge(void* p, std::size_t) { std::free(p); }

}  // namespace conveyor::formats
