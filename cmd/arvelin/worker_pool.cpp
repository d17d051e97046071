#include "worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cli.h"

namespace arvelin::tool {

namespace {

// One call of runOnPool. Lives on the caller's stack; the caller returns only
// after every index has finished, so workers never see a dangling batch.
struct Batch {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::size_t next = 0;                    // first unclaimed index, guarded by the pool's mutex
  std::size_t finished = 0;                // guarded by the pool's mutex
  std::vector<std::exception_ptr> errors;  // slot i written only by the runner of i
  std::condition_variable done;
};

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { workerLoop(); });
      } catch (const std::exception&) {
        break;  // fewer threads, or none: every caller works through its own batch too
      }
    }
  }

  ~Pool() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t size() const { return workers_.size(); }

  void run(std::size_t n, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    Batch batch;
    batch.n = n;
    batch.fn = &fn;
    batch.errors.resize(n);
    std::unique_lock lock(mu_);
    pending_.push_back(&batch);
    wake_.notify_all();
    while (batch.next < batch.n) {
      const std::size_t i = claim(batch);
      lock.unlock();
      execute(batch, i);
      lock.lock();
    }
    batch.done.wait(lock, [&] { return batch.finished == batch.n; });
    lock.unlock();
    for (const auto& e : batch.errors) {
      if (e) std::rethrow_exception(e);
    }
  }

 private:
  // Called with mu_ held.
  std::size_t claim(Batch& batch) {
    const std::size_t i = batch.next++;
    if (batch.next == batch.n) pending_.erase(std::find(pending_.begin(), pending_.end(), &batch));
    return i;
  }

  void execute(Batch& batch, std::size_t i) {
    try {
      (*batch.fn)(i);
    } catch (...) {
      batch.errors[i] = std::current_exception();
    }
    // Notified under the lock: the waiting caller cannot destroy the batch
    // before this thread has let go of it.
    std::lock_guard lock(mu_);
    if (++batch.finished == batch.n) batch.done.notify_all();
  }

  void workerLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      Batch& batch = *pending_.front();
      const std::size_t i = claim(batch);
      lock.unlock();
      execute(batch, i);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Batch*> pending_;  // batches with unclaimed indices, oldest first
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

Pool& pool() {
  static Pool instance(logicalProcessors());
  return instance;
}

}  // namespace

void runOnPool(std::size_t n, const std::function<void(std::size_t)>& fn) {
  pool().run(n, fn);
}

std::size_t poolSize() {
  return pool().size();
}

}  // namespace arvelin::tool
