#pragma once

#include <memory>
#include <utility>

#include "arvelin/path.h"

namespace arvelin::detail {

// The links of the path tree and the storage of a path list, for the library's own
// code: decomposition builds the tree (reusing the links as its stack and queue while
// it sorts), fitting and rendering walk it. Callers of the library only read the links.
struct PathLinks {
  static Path*& next(Path* p) { return p->Next; }
  static Path*& childlist(Path* p) { return p->Childlist; }
  static Path*& sibling(Path* p) { return p->Sibling; }

  // Takes ownership of a path; linking it into the list is the caller's job.
  static Path* adopt(PathList& list, std::unique_ptr<Path> p) { return list.adopt(std::move(p)); }
  static void set_head(PathList& list, Path* p) { list.set_head(p); }
};

}  // namespace arvelin::detail
