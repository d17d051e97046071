#include "arvelin/thread_pool.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace arvelin {

namespace {

// One call of Run. Lives on the caller's stack; Run returns only after every index
// has finished, so no thread of the pool ever sees a batch that is gone.
struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t next = 0;      // first index not yet handed out
  std::size_t finished = 0;  // indices whose call has returned
  Batch* later = nullptr;    // the next batch with indices to hand out
  std::exception_ptr error;  // of the lowest index that threw
  std::size_t errorIndex = 0;
};

}  // namespace

struct ThreadPool::State {
  std::mutex mu;
  std::condition_variable workWaiting;  // for the pool's threads
  std::condition_variable changed;      // for callers: a place freed, a batch finished
  // Batches with indices still to hand out, oldest first: the work of one file is
  // taken up before that of the next. Linked through the batches themselves, so that
  // Run needs no memory of its own.
  Batch* first = nullptr;
  Batch* last = nullptr;
  std::size_t places = 1;  // calls of work that may run at once
  std::size_t busy = 0;    // places taken
  std::size_t callersWaiting = 0;
  bool stopping = false;
  std::vector<std::thread> threads;

  // Called with mu held; the batch has an index left.
  std::size_t handOut(Batch& batch) {
    const std::size_t i = batch.next++;
    if (batch.next == batch.count) {
      // Batches leave the list in the order they are emptied, which need not be the
      // order they came in, so the one before it is looked up.
      Batch** link = &first;
      Batch* before = nullptr;
      while (*link != &batch) {
        before = *link;
        link = &(*link)->later;
      }
      *link = batch.later;
      if (last == &batch) last = before;
      batch.later = nullptr;
    }
    return i;
  }

  // Runs one call outside the lock, then reports it done. `place` says whether the
  // caller holds a place of its own for it that is given back now.
  void runCall(Batch& batch, std::size_t i, std::unique_lock<std::mutex>& lock, bool place);

  void threadLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      workWaiting.wait(lock, [&] { return stopping || (first != nullptr && busy < places); });
      if (stopping) return;
      ++busy;
      Batch& batch = *first;
      const std::size_t i = handOut(batch);
      runCall(batch, i, lock, true);
    }
  }
};

namespace {

// The pool whose call this thread is running, if any: a Run made from inside such a
// call already has a place and takes no other.
thread_local const void* t_running = nullptr;

}  // namespace

void ThreadPool::State::runCall(Batch& batch, std::size_t i, std::unique_lock<std::mutex>& lock,
                                bool place) {
  lock.unlock();
  std::exception_ptr error;
  const void* const outer = t_running;
  t_running = this;
  try {
    (*batch.work)(i);
  } catch (...) {
    error = std::current_exception();
  }
  t_running = outer;
  lock.lock();
  if (error && (!batch.error || i < batch.errorIndex)) {
    batch.error = std::move(error);
    batch.errorIndex = i;
  }
  ++batch.finished;
  if (place) {
    --busy;
    if (first != nullptr) workWaiting.notify_one();
  }
  if (callersWaiting > 0 && (place || batch.finished == batch.count)) changed.notify_all();
}

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_unique<State>()) {
  if (threads == 0) threads = platform::AvailableProcessors();
  State& s = *state_;
  s.threads.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      s.threads.emplace_back([&s] { s.threadLoop(); });
    } catch (const std::exception&) {
      break;  // no more threads to be had: fewer places, down to the caller's own
    }
  }
  s.places = s.threads.size() + 1;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->workWaiting.notify_all();
  for (std::thread& t : state_->threads) t.join();
}

std::size_t ThreadPool::Concurrency() const {
  return state_->places;
}

void ThreadPool::Run(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  State& s = *state_;
  const bool nested = t_running == &s;
  if (nested && count == 1) {
    work(0);
    return;
  }

  Batch batch;
  batch.count = count;
  batch.work = &work;
  std::unique_lock lock(s.mu);
  (s.last != nullptr ? s.last->later : s.first) = &batch;
  s.last = &batch;
  if (s.busy < s.places) s.workWaiting.notify_all();

  // The caller works through its own batch with the pool's threads: in the place it
  // already has when nested, else in a free one, waiting for one while none is free
  // and indices are left.
  bool place = false;
  while (batch.next < batch.count) {
    if (!nested && !place) {
      if (s.busy >= s.places) {
        ++s.callersWaiting;
        s.changed.wait(lock);
        --s.callersWaiting;
        continue;
      }
      ++s.busy;
      place = true;
    }
    const std::size_t i = s.handOut(batch);
    s.runCall(batch, i, lock, false);
  }
  if (place) {
    --s.busy;
    if (s.first != nullptr) s.workWaiting.notify_one();
    if (s.callersWaiting > 0) s.changed.notify_all();
  }
  while (batch.finished < batch.count) {
    ++s.callersWaiting;
    s.changed.wait(lock);
    --s.callersWaiting;
  }
  lock.unlock();
  if (batch.error) std::rethrow_exception(batch.error);
}

}  // namespace arvelin
