#include "arvelin/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/processors.h"

namespace arvelin {
namespace {

// Counts the threads inside a call of work at once; nested calls on a thread that is
// already inside count once.
class BusyThreads {
 public:
  // Calls fn as one piece of work of the thread that calls this.
  template <typename Fn>
  void Inside(Fn&& fn) {
    if (depth_++ == 0) {
      const int now = ++busy_;
      int seen = most_.load();
      while (now > seen && !most_.compare_exchange_weak(seen, now)) {
      }
    }
    fn();
    if (--depth_ == 0) --busy_;
  }

  int Most() const { return most_.load(); }

 private:
  static thread_local int depth_;
  std::atomic<int> busy_{0};
  std::atomic<int> most_{0};
};

thread_local int BusyThreads::depth_ = 0;

// Long enough that the threads of a pool overlap in their calls.
void Briefly() {
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(ThreadPool, CallsEveryIndexExactlyOnce) {
  struct Case {
    std::size_t threads;
    std::size_t count;
  };
  for (const Case c : {Case{1, 0}, Case{1, 1}, Case{1, 57}, Case{3, 0}, Case{3, 1}, Case{3, 2},
                       Case{3, 1000}, Case{0, 1000}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " calls");
    ThreadPool pool(c.threads);
    std::vector<std::atomic<int>> calls(c.count);
    pool.Run(c.count, [&](std::size_t i) { ++calls[i]; });
    EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const auto& n) { return n == 1; }));
  }
}

TEST(ThreadPool, HasAPlacePerThreadAndOneForTheProcessorsWhenGivenNone) {
  EXPECT_EQ(ThreadPool(1).Concurrency(), 1u);
  EXPECT_EQ(ThreadPool(3).Concurrency(), 3u);
  EXPECT_EQ(ThreadPool(0).Concurrency(), platform::AvailableProcessors());
  EXPECT_GE(platform::AvailableProcessors(), 1u);
}

// While the caller is held up in its first call, the pool's threads make the others.
TEST(ThreadPool, ItsThreadsTakePart) {
  ThreadPool pool(3);
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::thread::id> ids;
  pool.Run(64, [&](std::size_t i) {
    std::unique_lock lock(mu);
    if (std::find(ids.begin(), ids.end(), std::this_thread::get_id()) == ids.end()) {
      ids.push_back(std::this_thread::get_id());
      changed.notify_all();
    }
    if (i == 0 && std::this_thread::get_id() == caller) {
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return ids.size() > 1; });
    }
  });
  EXPECT_GT(ids.size(), 1u);
  EXPECT_LE(ids.size(), 3u);
}

// Runs made from inside calls, three deep and wider than the pool, finish: a thread
// waiting for its inner batch never waits for a place.
TEST(ThreadPool, NestedRunsFinishAndStayWithinThePlaces) {
  for (const std::size_t threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    ThreadPool pool(threads);
    BusyThreads busy;
    std::atomic<int> leaves{0};
    pool.Run(6, [&](std::size_t) {
      busy.Inside([&] {
        pool.Run(5, [&](std::size_t) {
          busy.Inside([&] {
            pool.Run(4, [&](std::size_t) {
              busy.Inside([&] {
                Briefly();
                ++leaves;
              });
            });
          });
        });
      });
    });
    EXPECT_EQ(leaves.load(), 6 * 5 * 4);
    EXPECT_LE(busy.Most(), static_cast<int>(pool.Concurrency()));
  }
}

// Threads of the program's own, each running batches with nested ones: every call is
// made, and never more at once than the pool has places.
TEST(ThreadPool, ManyOutsideCallersShareThePlaces) {
  ThreadPool pool(3);
  BusyThreads busy;
  constexpr int kCallers = 8;
  constexpr int kBatches = 5;
  std::atomic<int> leaves{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int b = 0; b < kBatches; ++b) {
        pool.Run(7, [&](std::size_t i) {
          busy.Inside([&] {
            if (i % 2 == 0) {
              pool.Run(3, [&](std::size_t) { busy.Inside([&] { ++leaves; }); });
            } else {
              Briefly();
              ++leaves;
            }
          });
        });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(leaves.load(), kCallers * kBatches * (4 * 3 + 3));
  EXPECT_LE(busy.Most(), 3);
}

TEST(ThreadPool, RethrowsTheLowestFailingIndexAfterEveryCall) {
  for (const std::size_t threads : {1u, 3u}) {
    ThreadPool pool(threads);
    std::atomic<int> calls{0};
    try {
      pool.Run(50, [&](std::size_t i) {
        ++calls;
        if (i == 7 || i == 31) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "7");
    }
    EXPECT_EQ(calls.load(), 50);
    // The pool is whole afterwards.
    std::atomic<int> after{0};
    pool.Run(10, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 10);
  }
}

}  // namespace
}  // namespace arvelin
