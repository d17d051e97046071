#include "support/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Non-negative: the number of allocations that may still succeed. The one that
// finds it at zero fails.
std::atomic<std::int64_t> g_left{-1};
std::atomic<bool> g_stay_out{false};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_counted{0};
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void* allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_counted.fetch_add(1);
  if (g_watching.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  bool fail = g_stay_out.load() && g_failed.load();
  if (!fail && g_left.load() >= 0 && g_left.fetch_sub(1) == 0) fail = true;
  if (fail) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace arvelin::testing {

void FailAllocationAfter(std::int64_t succeeding, AfterFailure then) {
  g_failed = false;
  g_stay_out = then == AfterFailure::StayOut;
  g_left = succeeding;
}

bool AllowAllocations() {
  g_left = -1;
  g_stay_out = false;
  return g_failed.exchange(false);
}

void CountAllocations() {
  g_counted = 0;
  g_counting = true;
}

std::int64_t CountedAllocations() {
  g_counting = false;
  return g_counted.load();
}

void WatchLargestAllocation() {
  g_largest = 0;
  g_watching = true;
}

std::size_t LargestAllocation() {
  g_watching = false;
  return g_largest.load();
}

}  // namespace arvelin::testing

void* operator new(std::size_t size) {
  return allocate(size);
}
// The standard library asks for some buffers without exceptions (a stable sort's,
// say); they fail alike, and are released by the delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// The replacement new above allocates with malloc, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
