/*
 * Turns the cells flagged as skeleton into nodes and chains in three passes that share flag bits
 * in the cells. The first flags node pixels and gathers touching junction pixels into one node;
 * the second follows the pixels between nodes and flags them as walked; the third takes what
 * neither flag reached, the closed loops. Each pass relies on the flags left by the one before, so
 * their order is fixed and both flags must be clear on entry.
 */
#include "centreline/skeleton_graph.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace arvelin::detail {

namespace {

class Builder {
 public:
  Builder(const Grid& grid, std::span<std::uint8_t> cells, std::span<const std::int32_t> dist,
          SkeletonGraph& out)
      : grid_(grid), around_(grid.Around()), c_(cells.data()), dist_(dist), out_(out) {}

  void Run() {
    FindNodes();
    std::sort(node_of_.begin(), node_of_.end());
    WalkFromNodes();
    WalkLoops();
  }

 private:
  unsigned Degree(std::uint32_t i) const { return std::popcount(SkeletonMask(c_, i, around_)); }

  // Needs node_of_ sorted and a pixel flagged kNode, as the result is not checked against the end.
  // No id is below 0, so the search lands on the pixel's one entry.
  std::uint32_t NodeOf(std::uint32_t pixel) const {
    const auto it = std::lower_bound(node_of_.begin(), node_of_.end(),
                                     std::pair<std::uint32_t, std::uint32_t>{pixel, 0});
    return it->second;
  }

  void FindNodes() {
    for (std::int64_t y = 0; y < grid_.H; ++y) {
      for (std::int64_t x = 0; x < grid_.W; ++x) {
        const std::uint32_t i = grid_.At(x, y);
        if ((c_[i] & kSkeleton) == 0 || (c_[i] & kNode) != 0) continue;
        const unsigned degree = Degree(i);
        if (degree == 2) continue;
        // Taken before the cluster is gathered so that all its pixels share it; Nodes must not
        // grow until this node is added, or the id would not be its index.
        const auto id = static_cast<std::uint32_t>(out_.Nodes.size());
        if (degree < 3) {
          c_[i] |= kNode;
          out_.Nodes.push_back({i, false});
          node_of_.emplace_back(i, id);
          continue;
        }
        // A junction: all touching junction pixels, drawn at the one farthest from the ink's
        // edge, the one nearest the cluster's middle among equals.
        stack_.assign(1, i);
        c_[i] |= kNode;
        cluster_.clear();
        while (!stack_.empty()) {
          const std::uint32_t p = stack_.back();
          stack_.pop_back();
          cluster_.push_back(p);
          node_of_.emplace_back(p, id);
          for (const std::int64_t step : around_) {
            const auto q = static_cast<std::uint32_t>(p + step);
            if ((c_[q] & (kSkeleton | kNode)) == kSkeleton && Degree(q) >= 3) {
              // Flagged on pushing, not on popping, so a pixel touching several of the cluster
              // enters it once.
              c_[q] |= kNode;
              stack_.push_back(q);
            }
          }
        }
        double mx = 0, my = 0;
        for (const std::uint32_t p : cluster_) {
          mx += static_cast<double>(grid_.X(p));
          my += static_cast<double>(grid_.Y(p));
        }
        mx /= static_cast<double>(cluster_.size());
        my /= static_cast<double>(cluster_.size());
        std::uint32_t best = cluster_.front();
        // Huge, so that the first pixel, which ties with itself on distance, records its own
        // offset. For three pixels in a row with distances 4, 9 and 9, the second wins with offset
        // 0 and the third, at offset 1, does not replace it.
        double best_off = 1e300;
        for (const std::uint32_t p : cluster_) {
          const double dx = static_cast<double>(grid_.X(p)) - mx;
          const double dy = static_cast<double>(grid_.Y(p)) - my;
          const double off = dx * dx + dy * dy;
          if (dist_[p] > dist_[best] || (dist_[p] == dist_[best] && off < best_off)) {
            best = p;
            best_off = off;
          }
        }
        out_.Nodes.push_back({best, true});
      }
    }
  }

  void WalkFromNodes() {
    for (const auto& [u, from] : node_of_) {
      for (const std::int64_t step : around_) {
        const auto v = static_cast<std::uint32_t>(u + step);
        if ((c_[v] & kSkeleton) == 0) continue;
        if ((c_[v] & kNode) != 0) {
          // Two nodes side by side (an end point next to a junction or another end point):
          // a chain with nothing between, taken once.
          const std::uint32_t to = NodeOf(v);
          // Touching pixels of one junction share an id and give no chain.
          if (to != from && u < v) out_.Chains.push_back({{from, to}, {u, v}, {}});
          continue;
        }
        // Already taken from its other end, which may lie on this same node.
        if ((c_[v] & kWalked) != 0) continue;
        SkeletonGraph::Chain chain;
        chain.Ends[0] = from;
        chain.Touch[0] = u;
        std::uint32_t prev = u;
        std::uint32_t cur = v;
        for (;;) {
          c_[cur] |= kWalked;
          chain.Pixels.push_back(cur);
          // A skeleton pixel that is no node has exactly two neighbours, so there is one besides
          // prev and kNoNode never becomes an index.
          const std::uint32_t next = NextAlong(cur, prev);
          if ((c_[next] & kNode) != 0) {
            chain.Ends[1] = NodeOf(next);
            chain.Touch[1] = next;
            break;
          }
          prev = cur;
          cur = next;
        }
        out_.Chains.push_back(std::move(chain));
      }
    }
  }

  // The first skeleton neighbour of `cur` other than `prev`, or kNoNode.
  std::uint32_t NextAlong(std::uint32_t cur, std::uint32_t prev) const {
    for (const std::int64_t s : around_) {
      const auto w = static_cast<std::uint32_t>(cur + s);
      if (w != prev && (c_[w] & kSkeleton) != 0) return w;
    }
    return kNoNode;
  }

  void WalkLoops() {
    for (std::int64_t y = 0; y < grid_.H; ++y) {
      for (std::int64_t x = 0; x < grid_.W; ++x) {
        const std::uint32_t start = grid_.At(x, y);
        if ((c_[start] & (kSkeleton | kNode | kWalked)) != kSkeleton) continue;
        SkeletonGraph::Chain chain;
        std::uint32_t prev = kNoNode;
        std::uint32_t cur = start;
        for (;;) {
          c_[cur] |= kWalked;
          chain.Pixels.push_back(cur);
          const std::uint32_t next = NextAlong(cur, prev);
          // The start is not stored again, and Ends keep their kNoNode defaults, which mark a
          // loop.
          if (next == start || (c_[next] & kWalked) != 0) break;
          prev = cur;
          cur = next;
        }
        out_.Chains.push_back(std::move(chain));
      }
    }
  }

  const Grid& grid_;
  std::array<std::int64_t, 8> around_;
  std::uint8_t* c_;
  std::span<const std::int32_t> dist_;
  SkeletonGraph& out_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_of_;  // pixel, node
  std::vector<std::uint32_t> stack_, cluster_;
};

}  // namespace

// On false, out may hold part of a graph and cells keep the flags set so far.
bool BuildSkeletonGraph(const Grid& grid, std::span<std::uint8_t> cells,
                        std::span<const std::int32_t> dist, SkeletonGraph& out) {
  out = {};
  try {
    Builder(grid, cells, dist, out).Run();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace arvelin::detail
