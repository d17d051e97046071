#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "arvelin/error.h"
#include "messages.h"

namespace arvelin::tool {

// Runs tasks on their own threads, at most `limit` at once, and keeps the
// first error in time. start() blocks while the limit is reached, so tasks
// begin in the order they are started. A failing task does not stop the others.
class TaskGroup {
 public:
  explicit TaskGroup(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { wait(); }

  void start(std::function<Error()> task) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return active_ < limit_; });
    queue_.push_back(std::move(task));
    ++active_;
    // Workers outlive their tasks and pick up queued ones, so one is spawned
    // only while fewer exist than tasks are active.
    if (workers_.size() < active_) {
      try {
        workers_.emplace_back([this] { work(); });
        return;
      } catch (const std::exception&) {
        // No thread to be had (memory or a process limit): the workers there
        // are take the task in turn; without any, the caller runs it.
        if (workers_.empty()) {
          std::function<Error()> own = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();
          Error err = runTask(own);
          lock.lock();
          finished(std::move(err));
          return;
        }
      }
    }
    queued_.notify_one();
  }

  // Waits for every task started so far; returns the first error that occurred.
  Error wait() {
    std::vector<std::thread> workers;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return active_ == 0; });
      closing_ = true;
      workers.swap(workers_);
    }
    queued_.notify_all();
    for (std::thread& t : workers) t.join();
    std::lock_guard lock(mu_);
    closing_ = false;
    return first_;
  }

 private:
  static Error runTask(const std::function<Error()>& task) noexcept {
    try {
      return task();
    } catch (...) {
      // An escaped exception would end the whole program; it fails its task.
      return errorOf(std::current_exception());
    }
  }

  // Called with mu_ held.
  void finished(Error err) {
    if (err && !first_) first_ = std::move(err);
    --active_;
    changed_.notify_all();
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      std::function<Error()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Error err = runTask(task);
      lock.lock();
      finished(std::move(err));
    }
  }

  std::mutex mu_;
  std::condition_variable changed_;  // active_ went down
  std::condition_variable queued_;   // a task was queued, or the group is closing
  std::size_t limit_;
  std::size_t active_ = 0;  // started and not yet finished
  std::deque<std::function<Error()>> queue_;
  std::vector<std::thread> workers_;
  bool closing_ = false;
  Error first_;
};

}  // namespace arvelin::tool
