#pragma once

#include <cstddef>
#include <functional>

#include "arvelin/thread_pool.h"

namespace arvelin::tool {

// The tool's one pool, with a place for each processor the process may run on. Files,
// colour layers and the fitting of every trace all run on it, so a run never has more
// threads at work than processors. Made, with its threads, on first use.
ThreadPool& toolPool();

// Runs fn(0) .. fn(n - 1) on the tool's pool and returns once every call has
// finished. If calls throw, the exception of the lowest index is rethrown here after
// all have finished.
void runOnPool(std::size_t n, const std::function<void(std::size_t)>& fn);

// How many calls the pool runs at once.
std::size_t poolSize();

}  // namespace arvelin::tool
