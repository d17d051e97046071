#include "heap_setup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>  // also says whether this is the GNU C library
#include <exception>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace arvelin::tool {

#if defined(__GLIBC__)

namespace {

constexpr int kHeapBuffersUpTo = 64 << 20;  // larger blocks are mapped on their own
constexpr int kKeepFreedUpTo = 128 << 20;
constexpr int kHugeStretch = 64 << 20;
constexpr int kDefaultTopPad = 128 << 10;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The whole huge pages of the stretch, once reserved.
std::uintptr_t g_stretch_lo = 0;
std::uintptr_t g_stretch_hi = 0;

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
    g_stretch_lo = lo;
    g_stretch_hi = hi;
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

HeapWarmer::HeapWarmer(std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  if (g_stretch_hi <= g_stretch_lo) return;
  const std::uintptr_t end =
      g_stretch_lo + std::min<std::uintptr_t>(bytes, g_stretch_hi - g_stretch_lo);
  try {
    stop_ = std::make_shared<std::atomic<bool>>(false);
    // Detached: it only asks the kernel for pages, so nothing needs it to have finished.
    std::thread([stop = stop_, end] {
      for (std::uintptr_t at = g_stretch_lo; at < end && !stop->load(); at += kHugePage) {
        // Pages already in are passed over; the memory's contents are left alone, so the
        // heap may be in use meanwhile.
        if (madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE) != 0) return;
      }
    }).detach();
  } catch (const std::exception&) {
    stop_.reset();  // no thread to be had: pages come in as they are first used
  }
#else
  (void)bytes;
#endif
}

#else

void PrepareHeap() {}

HeapWarmer::HeapWarmer(std::size_t) {}

#endif

HeapWarmer::~HeapWarmer() {
  if (stop_) stop_->store(true);
}

}  // namespace arvelin::tool
