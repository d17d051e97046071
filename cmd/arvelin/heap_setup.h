#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace arvelin::tool {

// Tunes the process heap for one run of the tool: large buffers come from the heap and
// freed memory stays there, so what one stage gives back is reused by the next instead
// of being returned to the system and faulted in again; all threads share one heap; and
// the first stretch of the heap is backed by huge pages where the system offers them
// on request. Call once, first thing in main, before any thread starts.
void PrepareHeap();

// Faults in the huge pages of the heap's stretch, from its start up to `bytes`, on a
// background thread, until done or until the warmer is destroyed (which does not wait).
// Decoding a large image keeps one processor busy and leaves the others idle, while the
// stages after it would otherwise stop at each new huge page to have it cleared. Does
// nothing where PrepareHeap found no stretch or the system cannot populate ahead.
class HeapWarmer {
 public:
  explicit HeapWarmer(std::size_t bytes);
  ~HeapWarmer();
  HeapWarmer(const HeapWarmer&) = delete;
  HeapWarmer& operator=(const HeapWarmer&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace arvelin::tool
