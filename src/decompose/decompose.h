#pragma once

#include <cstdint>
#include <memory>

#include "arvelin/bitmap.h"
#include "arvelin/trace.h"
#include "paths/working_path.h"
#include "trace/progress.h"

namespace arvelin::detail {

// Told of each path decomposition keeps, as soon as it is found. The paths stay
// decomposition's: when it fails, dropping() comes before they are dropped, and none of
// them may be used once it has returned.
class FoundPathObserver {
 public:
  virtual void found(Path& p) = 0;
  virtual void dropping() = 0;

 protected:
  ~FoundPathObserver() = default;
};

// Decomposes bm into closed boundary paths (speckles of at most TurdSize pixels
// dropped), nested and put in tree order. On success returns 0 and fills plist
// (its head is null when no path survived); returns -1 when memory runs out or
// the config's Progress::Stop is requested. With an observer, it is told of each kept
// path as soon as it is found.
int bm_to_pathlist(const Bitmap& bm, PathList& plist, const Config& config, progressState* progress,
                   FoundPathObserver* observer = nullptr);

// Scans from (x, y) rightwards, then row by row downwards, for a set pixel.
// Returns 0 with (x, y) naming it, or 1 when none is left. Padding bits must be
// clear.
int findnext(const Bitmap& bm, std::int64_t& x, std::int64_t& y);

// Follows the boundary that starts at lattice point (x0, y0) heading down, black
// pixels on the left; the path keeps its points as an outline (keptPath::Outline). Null
// when memory cannot be had or `stop` is requested.
std::unique_ptr<Path> findpath(const Bitmap& bm, std::int64_t x0, std::int64_t y0,
                               std::int64_t sign, TurnPolicy turnpolicy,
                               const StopCheck& stop = {});

// Calls visit(prev, q) for every step of the path's outline from point prev to point q,
// the step that closes the path (from the last point to the first) last. While
// decomposition goes on, paths found earlier may be fitted on other threads, which only
// read a path's points.
template <typename Visit>
void for_each_step(const keptPath& pp, Visit&& visit) {
  if (pp.Outline.Empty()) return;
  bool first = true;
  IPoint prev{};
  pp.Outline.ForEach([&](IPoint q) {
    if (!first) visit(prev, q);
    first = false;
    prev = q;
  });
  visit(prev, pp.Outline.Start());
}

// Inverts what xor_path inverts, row by row: the crossings of each row, in order, bound
// the runs that lie inside the path (decompose_rows.cpp). A wide staircase costs its
// length this way, where xor_path costs its length times its width.
void xor_path_rows(Bitmap& bm, const Path& p);

// A new path with an empty internal record, or null when memory cannot be had.
std::unique_ptr<Path> path_new();

// Reproducible pseudo-random bit of a lattice point.
int detrand(std::int64_t x, std::int64_t y);

// 1 when black dominates in the nearest square ring (radius 2 to 4) around the
// lattice point that does not tie, else 0.
int majority(const Bitmap& bm, std::int64_t x, std::int64_t y);

// Inverts the pixels of row y between column x and the reference column xa (a
// multiple of 64): columns xa..x-1 when x >= xa, else x..xa-1.
void xor_to_ref(Bitmap& bm, std::int64_t x, std::int64_t y, std::int64_t xa);

// Inverts exactly the pixels enclosed by the path, holes included.
void xor_path(Bitmap& bm, const Path& p);

}  // namespace arvelin::detail
