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
    ++active_;
    queue_.push_back(std::move(task));
    // Workers outlive their tasks and pick up queued ones, so one is spawned
    // only while fewer exist than tasks are active.
    if (workers_.size() < active_) {
      workers_.emplace_back([this] { work(); });
    } else {
      queued_.notify_one();
    }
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
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;
      std::function<Error()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Error err;
      try {
        err = task();
      } catch (const std::exception& e) {
        // An escaped exception would end the whole program; it fails its task.
        err = Error(e.what());
      }
      lock.lock();
      if (err && !first_) first_ = std::move(err);
      --active_;
      changed_.notify_all();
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
