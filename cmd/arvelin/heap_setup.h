#pragma once

namespace arvelin::tool {

// Tunes the process heap for one run of the tool: large buffers come from the heap and
// freed memory stays there, so what one stage gives back is reused by the next instead
// of being returned to the system and faulted in again; all threads share one heap; and
// the first stretch of the heap is backed by huge pages where the system offers them
// on request. Call once, first thing in main, before any thread starts.
void PrepareHeap();

}  // namespace arvelin::tool
