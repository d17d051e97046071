/*
 * Forwards the tool's parallel work to one function-local static pool, which the first caller
 * constructs.
 */
#include "worker_pool.h"

namespace arvelin::tool {

ThreadPool& toolPool() {
  static ThreadPool pool(0);
  return pool;
}

void runOnPool(std::size_t n, const std::function<void(std::size_t)>& fn) {
  toolPool().Run(n, fn);
}

std::size_t poolSize() {
  return toolPool().Concurrency();
}

}  // namespace arvelin::tool
