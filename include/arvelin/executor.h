#pragma once

#include <cstddef>
#include <functional>

namespace arvelin {

// Where the library may run independent pieces of work at once. The library starts
// no thread of its own: a trace whose Config names no executor runs on the calling
// thread alone. Handing one in is how a caller lets a trace (its fitting, the layers
// of a colour separation) use more processors, and how a program shares one set of
// threads among everything it runs.
class Executor {
 public:
  virtual ~Executor() = default;

  // Calls work(0) .. work(count - 1), each exactly once, possibly several at a time on
  // other threads, and returns when every call has returned. The calling thread takes
  // part, so a Run made from inside a call never waits on itself. `work` must not throw
  // (the library catches everything inside its pieces), and neither does Run: when it
  // cannot hand pieces to other threads it calls them on the calling thread.
  virtual void Run(std::size_t count, const std::function<void(std::size_t)>& work) = 0;

  // How many calls may run at once, the calling thread included (at least 1).
  virtual std::size_t Concurrency() const = 0;
};

}  // namespace arvelin
