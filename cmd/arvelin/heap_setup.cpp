#include "heap_setup.h"

#include <cstdint>
#include <cstdlib>  // also says whether this is the GNU C library

// mallinfo2, which the probe below needs, came with version 2.33.
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
#define ARVELIN_TUNED_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#endif

namespace arvelin::tool {

#if defined(ARVELIN_TUNED_HEAP)

namespace {

constexpr int kHeapBuffersUpTo = 64 << 20;  // larger blocks are mapped on their own
constexpr int kKeepFreedUpTo = 128 << 20;
constexpr int kHugeStretch = 64 << 20;
constexpr int kDefaultTopPad = 128 << 10;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Grows the heap by `bytes` without touching the new memory and asks for huge pages on
// the whole 2 MiB pages inside the new stretch. Faulting memory in page by page is what
// a trace of a big scan spends most of its system time on, and a huge page costs a
// fraction of the 512 small faults it replaces.
void ReserveHugeStretch(int bytes) {
  mallopt(M_TOP_PAD, bytes);
  auto* before = static_cast<char*>(sbrk(0));
  // Larger than all the free memory the heap holds, so it has to grow; volatile, since
  // an allocation that is freed unused may otherwise be left out altogether.
  void* volatile probe = std::malloc(mallinfo2().fordblks + 1);
  std::free(probe);
  auto* after = static_cast<char*>(sbrk(0));
  mallopt(M_TOP_PAD, kDefaultTopPad);
  if (before == reinterpret_cast<char*>(-1) || after <= before) {
    return;  // the heap is not grown with sbrk here (a checking allocator, say)
  }
  const auto lo = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
  const auto hi = reinterpret_cast<std::uintptr_t>(after) & ~(kHugePage - 1);
  if (hi > lo) {
    // Only a hint: where huge pages are off, the heap keeps its small pages.
    madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    // The stretch below the first whole huge page can only have small pages, and the
    // heap hands out its lowest memory first: the first megabytes of every trace would
    // fault in there page by page. This block covers it for good and is never touched,
    // so it costs address space only. Volatile, like the probe.
    [[maybe_unused]] static void* volatile below_huge_pages = nullptr;
    below_huge_pages = std::malloc(lo - reinterpret_cast<std::uintptr_t>(before));
  }
}

}  // namespace

void PrepareHeap() {
  mallopt(M_MMAP_THRESHOLD, kHeapBuffersUpTo);
  mallopt(M_TRIM_THRESHOLD, kKeepFreedUpTo);
  // Worker threads would otherwise get heaps of their own, which neither share the
  // memory the main heap has already faulted in nor its huge pages.
  mallopt(M_ARENA_MAX, 1);
  ReserveHugeStretch(kHugeStretch);
}

#else

void PrepareHeap() {}

#endif

}  // namespace arvelin::tool
