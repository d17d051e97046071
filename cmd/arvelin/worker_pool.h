#pragma once

#include <cstddef>
#include <functional>

namespace arvelin::tool {

// Runs fn(0) .. fn(n - 1) on the process-wide worker pool, one thread per
// logical processor, and returns once every call has finished. The caller
// works through its own batch as well while it waits, so a call made from a
// pool thread cannot deadlock. If calls throw, the exception of the lowest
// index is rethrown here after all have finished.
void runOnPool(std::size_t n, const std::function<void(std::size_t)>& fn);

// Number of worker threads of the pool.
std::size_t poolSize();

}  // namespace arvelin::tool
