#pragma once

// An executor for tests and benchmarks: each Run starts threads of its own for its pieces
// of work, up to the concurrency asked for (the calling thread takes part), and counts
// what it was given.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "arvelin/executor.h"

namespace arvelin::test {

class ThreadsExecutor final : public Executor {
 public:
  explicit ThreadsExecutor(std::size_t concurrency)
      : concurrency_(std::max<std::size_t>(concurrency, 1)) {}

  void Run(std::size_t count, const std::function<void(std::size_t)>& work) override {
    runs_.fetch_add(1);
    std::atomic<std::size_t> next{0};
    auto take = [&] {
      for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        const std::size_t busy = busy_.fetch_add(1) + 1;
        for (std::size_t seen = most_busy_.load();
             busy > seen && !most_busy_.compare_exchange_weak(seen, busy);) {
        }
        try {
          const std::lock_guard lock(mutex_);
          threads_.insert(std::this_thread::get_id());
        } catch (const std::bad_alloc&) {
          // Only bookkeeping: a thread left unrecorded when memory has run out changes no
          // result, and an exception must not leave a thread's function. Where thread ids
          // are reused the id is mostly known already; where they are new, this allocates.
        }
        work(i);
        busy_.fetch_sub(1);
      }
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < std::min(count, concurrency_); ++t) {
      try {
        helpers.emplace_back(take);
      } catch (...) {
        break;  // fewer threads (memory ran out): the others take their pieces
      }
    }
    take();
  }

  std::size_t Concurrency() const override { return concurrency_; }

  std::size_t runs() const { return runs_.load(); }
  // The most pieces of work that ran at once, over all Runs (nested ones add up).
  std::size_t most_busy() const { return most_busy_.load(); }
  // The threads that ran a piece of work.
  std::size_t threads() const {
    const std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  std::size_t concurrency_;
  std::atomic<std::size_t> runs_{0};
  std::atomic<std::size_t> busy_{0};
  std::atomic<std::size_t> most_busy_{0};
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

}  // namespace arvelin::test
