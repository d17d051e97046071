// The found paths arranged into their tree: which outline holds which hole, and which
// hole which island, then the flat list rebuilt so that every outline comes before
// the paths inside it.
#include "decompose/path_tree.h"

#include <algorithm>
#include <limits>

#include "bitmap/copy_and_clear.h"
#include "decompose/decompose.h"
#include "paths/path_links.h"

namespace arvelin::detail {

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// The sorting below rewrites the links in place, using them as its stack and queue.
Path*& next(Path* p) {
  return PathLinks::next(p);
}
Path*& childlist(Path* p) {
  return PathLinks::childlist(p);
}
Path*& sibling(Path* p) {
  return PathLinks::sibling(p);
}

}  // namespace

void setbbox_path(pathBBox& bbox, const Path& p) {
  bbox.MinX = kMaxInt64;
  bbox.MinY = kMaxInt64;
  bbox.MaxX = 0;
  bbox.MaxY = 0;
  if (p.Priv->Len <= 0) return;
  for_each_step(*p.Priv, [&bbox](IPoint, IPoint q) {
    bbox.MinX = std::min(bbox.MinX, q.X);
    bbox.MaxX = std::max(bbox.MaxX, q.X);
    bbox.MinY = std::min(bbox.MinY, q.Y);
    bbox.MaxY = std::max(bbox.MaxY, q.Y);
  });
}

void clear_bm_with_bbox(Bitmap& bm, const pathBBox& bbox) {
  std::int64_t imin = bbox.MinX / 64;
  std::int64_t imax = (bbox.MaxX + 63) / 64;
  for (std::int64_t y = bbox.MinY; y < bbox.MaxY; ++y) {
    for (std::int64_t i = imin; i < imax; ++i) {
      bm.Map[static_cast<std::size_t>(y * bm.Dy + i)] = 0;
    }
  }
}

bool pathlist_to_tree(Path* plist, Bitmap& bm, const StopCheck& stop) {
  bm_clear(bm);

  // Sibling keeps the found order while Next is rebuilt.
  for (Path* p = plist; p != nullptr; p = next(p)) {
    sibling(p) = next(p);
    childlist(p) = nullptr;
  }

  // Stack of sublists still to be sorted, linked through the Childlist of each
  // sublist's first path; a sublist itself is linked through Next.
  Path* stack = plist;
  while (stack != nullptr) {
    if (stop.requested()) return false;
    Path* head = stack;
    stack = childlist(head);
    childlist(head) = nullptr;
    Path* rest = next(head);
    next(head) = nullptr;

    // The scratch bitmap now holds exactly the pixels the head encloses.
    xor_path_rows(bm, *head);
    pathBBox bbox;
    setbbox_path(bbox, *head);

    Path** inside_tail = &childlist(head);
    Path** outside_tail = &next(head);
    while (rest != nullptr) {
      Path* p = rest;
      const IPoint start = p->Priv->Outline.Start();
      if (start.Y <= bbox.MinY) {
        // p starts below the head's lowest pixel row; the list is in scan
        // order, so every later path does too.
        *outside_tail = p;
        break;
      }
      rest = next(p);
      next(p) = nullptr;
      // The path's first pixel lies just below its first point.
      if (bm.Get(start.X, start.Y - 1)) {
        *inside_tail = p;
        inside_tail = &next(p);
      } else {
        *outside_tail = p;
        outside_tail = &next(p);
      }
    }

    clear_bm_with_bbox(bm, bbox);

    // The inside chain is pushed last so that it is sorted next.
    if (next(head) != nullptr) {
      childlist(next(head)) = stack;
      stack = next(head);
    }
    if (childlist(head) != nullptr) {
      childlist(childlist(head)) = stack;
      stack = childlist(head);
    }
  }

  // Next now links siblings; move that into Sibling, walking the saved order.
  for (Path* p = plist; p != nullptr;) {
    Path* found_next = sibling(p);
    sibling(p) = next(p);
    p = found_next;
  }

  // Emit generation by generation. The queue of sibling chains still to be
  // emitted is linked through the Next of each chain's first path, which is
  // free until that path is emitted.
  if (plist == nullptr) return true;
  next(plist) = nullptr;
  Path* queue_head = plist;
  Path* queue_tail = plist;
  Path** out_tail = &plist;  // plist is emitted first, so it stays the head

  while (queue_head != nullptr) {
    Path* chain = queue_head;
    queue_head = next(chain);
    if (queue_head == nullptr) queue_tail = nullptr;

    for (Path* p = chain; p != nullptr; p = sibling(p)) {
      *out_tail = p;
      next(p) = nullptr;
      out_tail = &next(p);
      for (Path* c = childlist(p); c != nullptr; c = sibling(c)) {
        *out_tail = c;
        next(c) = nullptr;
        out_tail = &next(c);
        if (childlist(c) != nullptr) {
          Path* grandchildren = childlist(c);
          next(grandchildren) = nullptr;
          if (queue_tail != nullptr) {
            next(queue_tail) = grandchildren;
          } else {
            queue_head = grandchildren;
          }
          queue_tail = grandchildren;
        }
      }
    }
  }
  return true;
}

}  // namespace arvelin::detail
