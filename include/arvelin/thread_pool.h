#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "arvelin/executor.h"

namespace arvelin {

// A fixed set of threads that runs the work of every Run handed to it, for a program
// that wants one set of threads shared by everything it traces: put its address in
// Config::Executor of every trace, and run the program's own independent tasks (files,
// say) through it as well.
//
// At most Concurrency() calls of work run at any moment, however many threads call Run
// and however deeply Runs nest: a thread calling Run from outside the pool takes part
// in its own batch only while one of the pool's places is free (and otherwise waits
// for the pool's threads to do it), while a call made from inside a work call runs in
// the place its caller already has, so nested Runs never wait on each other.
//
// The pool starts its threads when it is constructed and joins them when destroyed;
// every Run must have returned by then. Extension beyond the tracing interface.
class ThreadPool final : public Executor {
 public:
  // `threads` calls of work may run at once: the pool starts threads - 1 threads, the
  // calling threads making up the last place. 0 stands for the number of processors
  // this process may run on. Threads the system refuses to start leave fewer places
  // (never less than one, the caller's); Concurrency() tells how many there are.
  explicit ThreadPool(std::size_t threads = 0);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Calls work(0) .. work(count - 1), each exactly once, and returns when all have
  // returned. Indices are handed out in increasing order. Should a call throw, the
  // others still run and the exception of the lowest index that threw is rethrown here.
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) override;

  std::size_t Concurrency() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace arvelin
