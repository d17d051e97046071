#include "centreline/stroke_joining.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <tuple>
#include <utility>

#include "centreline/stroke_widths.h"

namespace arvelin::detail {

namespace {

constexpr double kSpurFactor = 2.0;       // spurs shorter than this many half-widths go
constexpr double kStraightEnough = 0.7;   // cosine of the largest bend joined across a junction
constexpr double kTangle = 2.0;           // pixels past the stroke's width a junction may span
constexpr int kMostRounds = 10;           // of pruning, and of merging junctions
constexpr std::uint32_t kMostToPair = 8;  // a junction of more chains crosses no strokes
constexpr std::uint32_t kNone = 0xffffffffU;

class Joiner {
 public:
  Joiner(const Grid& grid, const std::uint8_t* cells, std::span<const std::int32_t> dist,
         SkeletonGraph& graph)
      : grid_(grid), cells_(cells), dist_(dist), g_(graph) {}

  void Run(std::vector<PixelStroke>& out) {
    const std::size_t nodes = g_.Nodes.size();
    parent_.resize(nodes);
    half_.resize(nodes);
    node_alive_.assign(nodes, 1);
    for (std::size_t n = 0; n < nodes; ++n) {
      parent_[n] = static_cast<std::uint32_t>(n);
      half_[n] = HalfWidthAt(grid_, cells_, dist_, g_.Nodes[n].Pixel);
    }
    chain_alive_.assign(g_.Chains.size(), 1);
    // Each round strips one layer of spurs; drawings settle in a few, while noise could go
    // on for a round per pixel of its tangles, so what is left after that many stays.
    for (int round = 0; round < kMostRounds; ++round) {
      for (int prune = 0; prune < kMostRounds && Prune(); ++prune) {
      }
      if (!MergeJunctions()) break;
    }
    Pair();
    Assemble(out);
  }

 private:
  std::uint32_t Find(std::uint32_t n) {
    if (n == kNoNode) return n;
    while (parent_[n] != n) {
      parent_[n] = parent_[parent_[n]];
      n = parent_[n];
    }
    return n;
  }
  std::uint32_t EndNode(std::uint32_t c, int side) { return Find(g_.Chains[c].Ends[side]); }

  double Step(std::uint32_t a, std::uint32_t b) const {
    return std::hypot(static_cast<double>(grid_.X(a) - grid_.X(b)),
                      static_cast<double>(grid_.Y(a) - grid_.Y(b)));
  }

  // Where a chain meets its node: the node's pixel, unless the node is a tangle of junction
  // pixels much larger than the stroke (a mesh of ink), where the chain stops where it
  // touches it rather than jumping across.
  std::uint32_t EndPixel(std::uint32_t c, int side) {
    const std::uint32_t n = EndNode(c, side);
    const std::uint32_t touch = g_.Chains[c].Touch[side];
    const std::uint32_t node = g_.Nodes[n].Pixel;
    return Step(node, touch) > kTangle + 2 * half_[n] ? touch : node;
  }

  // The chain's pixels from the end at `side`, node pixels included.
  void Points(std::uint32_t c, int side, std::vector<std::uint32_t>& pts) {
    pts.clear();
    const auto& chain = g_.Chains[c];
    const std::uint32_t a = EndNode(c, side), b = EndNode(c, 1 - side);
    if (a != kNoNode) pts.push_back(EndPixel(c, side));
    // Without the pixels inside a recentred junction's bulge, at either end.
    const std::size_t n = chain.Pixels.size();
    const std::size_t head = std::min<std::size_t>(trim_.empty() ? 0 : trim_[c * 2], n);
    const std::size_t tail = std::min<std::size_t>(trim_.empty() ? 0 : trim_[c * 2 + 1], n - head);
    const auto begin = chain.Pixels.begin() + static_cast<std::ptrdiff_t>(head);
    const auto end = chain.Pixels.end() - static_cast<std::ptrdiff_t>(tail);
    if (side == 0) {
      pts.insert(pts.end(), begin, end);
    } else {
      pts.insert(pts.end(), std::make_reverse_iterator(end), std::make_reverse_iterator(begin));
    }
    if (b != kNoNode) pts.push_back(EndPixel(c, 1 - side));
  }

  double Length(std::uint32_t c) {
    Points(c, 0, scratch_);
    double len = 0;
    for (std::size_t k = 1; k < scratch_.size(); ++k) len += Step(scratch_[k - 1], scratch_[k]);
    return len;
  }

  // The area inside a ring of pixels.
  double Area(const std::vector<std::uint32_t>& ring) const {
    double twice = 0;
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const std::uint32_t p = ring[k], q = ring[(k + 1) % ring.size()];
      twice += static_cast<double>(grid_.X(p) * grid_.Y(q) - grid_.X(q) * grid_.Y(p));
    }
    return std::abs(twice) / 2;
  }

  // Each live root node's chain ends (chain * 2 + side), a self-loop counting twice.
  void BuildIncidence() {
    const std::size_t nodes = g_.Nodes.size();
    first_.assign(nodes + 1, 0);
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0) continue;
      for (int s = 0; s < 2; ++s) {
        const std::uint32_t n = EndNode(c, s);
        if (n != kNoNode) ++first_[n + 1];
      }
    }
    for (std::size_t n = 0; n < nodes; ++n) first_[n + 1] += first_[n];
    ends_.resize(first_[nodes]);
    fill_.assign(first_.begin(), first_.end() - 1);
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0) continue;
      for (int s = 0; s < 2; ++s) {
        const std::uint32_t n = EndNode(c, s);
        if (n != kNoNode) ends_[fill_[n]++] = c * 2 + static_cast<std::uint32_t>(s);
      }
    }
  }
  std::uint32_t Degree(std::uint32_t n) const { return first_[n + 1] - first_[n]; }

  bool Prune() {
    BuildIncidence();
    // (junction, length, first chain, chain count in spur_chains_)
    spurs_.clear();
    spur_chains_.clear();
    for (std::uint32_t e = 0; e < g_.Nodes.size(); ++e) {
      if (node_alive_[e] == 0 || Find(e) != e || Degree(e) != 1) continue;
      const auto first = static_cast<std::uint32_t>(spur_chains_.size());
      std::uint32_t end = ends_[first_[e]];
      double len = 0;
      std::uint32_t at = e;
      std::uint32_t junction = kNone;
      for (;;) {
        const std::uint32_t c = end / 2;
        const int s = static_cast<int>(end % 2);
        len += Length(c);
        spur_chains_.push_back(c);
        at = EndNode(c, 1 - s);
        if (at == e || Degree(at) == 1) break;  // a line on its own
        if (Degree(at) >= 3) {
          junction = at;
          break;
        }
        const std::uint32_t back = c * 2 + static_cast<std::uint32_t>(1 - s);
        end = ends_[first_[at]] == back ? ends_[first_[at] + 1] : ends_[first_[at]];
      }
      if (junction == kNone) {
        spur_chains_.resize(first);
        continue;
      }
      spurs_.push_back(
          {junction, len, first, static_cast<std::uint32_t>(spur_chains_.size()) - first});
    }
    std::sort(spurs_.begin(), spurs_.end(),
              [](const Spur& a, const Spur& b) { return a.Junction < b.Junction; });
    bool pruned = false;
    for (std::size_t k = 0; k < spurs_.size();) {
      std::size_t end = k;
      while (end < spurs_.size() && spurs_[end].Junction == spurs_[k].Junction) ++end;
      const double limit = kSpurFactor * half_[spurs_[k].Junction];
      for (std::size_t m = k; m < end; ++m) {
        if (spurs_[m].Length >= limit) continue;
        for (std::uint32_t q = 0; q < spurs_[m].Count; ++q) {
          chain_alive_[spur_chains_[spurs_[m].First + q]] = 0;
        }
        pruned = true;
      }
      k = end;
    }
    if (!pruned) return false;
    // The end points and the two-chain nodes on the pruned spurs go with them; a junction
    // that lost all its chains stays, as a dot.
    old_degree_.resize(g_.Nodes.size());
    for (std::uint32_t n = 0; n < g_.Nodes.size(); ++n) old_degree_[n] = Degree(n);
    BuildIncidence();
    for (std::uint32_t n = 0; n < g_.Nodes.size(); ++n) {
      if (Degree(n) == 0 && (old_degree_[n] == 1 || old_degree_[n] == 2)) node_alive_[n] = 0;
    }
    return true;
  }

  bool MergeJunctions() {
    BuildIncidence();
    std::vector<std::uint32_t> degree(g_.Nodes.size());
    for (std::uint32_t n = 0; n < g_.Nodes.size(); ++n) degree[n] = Degree(n);
    bool merged = false;
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0) continue;
      const std::uint32_t a = EndNode(c, 0), b = EndNode(c, 1);
      if (a == kNoNode || a == b || degree[a] < 3 || degree[b] < 3) continue;
      if (Length(c) >= half_[a] + half_[b]) continue;
      chain_alive_[c] = 0;
      const auto& pixels = g_.Chains[c].Pixels;
      if (!pixels.empty()) {
        g_.Nodes[a].Pixel = pixels[pixels.size() / 2];
      } else if (half_[b] > half_[a]) {
        g_.Nodes[a].Pixel = g_.Nodes[b].Pixel;
      }
      half_[a] = std::max(half_[a], half_[b]);
      parent_[b] = a;
      degree[a] = degree[a] + degree[b] - 2;
      merged = true;
    }
    // Two junctions joined twice round a speck of background are one.
    twins_.clear();
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0) continue;
      const std::uint32_t a = EndNode(c, 0), b = EndNode(c, 1);
      if (a != kNoNode && a != b) twins_.push_back({std::min(a, b), std::max(a, b), c});
    }
    std::sort(twins_.begin(), twins_.end());
    for (std::size_t k = 0; k + 1 < twins_.size(); ++k) {
      const auto [a, b, c1] = twins_[k];
      const auto [a2, b2, c2] = twins_[k + 1];
      if (a != a2 || b != b2 || Find(a) != a || Find(b) != b) continue;
      Points(c1, EndNode(c1, 0) == a ? 0 : 1, ring_);
      Points(c2, EndNode(c2, 0) == b ? 0 : 1, scratch_);
      ring_.insert(ring_.end(), scratch_.begin(), scratch_.end());
      const double half = std::max(half_[a], half_[b]);
      if (Area(ring_) >= std::numbers::pi * half * half) continue;
      chain_alive_[c1] = chain_alive_[c2] = 0;
      const std::uint32_t pa = g_.Nodes[a].Pixel, pb = g_.Nodes[b].Pixel;
      const std::uint32_t middle =
          grid_.At((grid_.X(pa) + grid_.X(pb)) / 2, (grid_.Y(pa) + grid_.Y(pb)) / 2);
      if ((cells_[middle] & kInk) != 0) g_.Nodes[a].Pixel = middle;
      half_[a] = half;
      parent_[b] = a;
      merged = true;
      ++k;
    }
    // Loops from a junction back to itself that only go round a speck of background.
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0) continue;
      const std::uint32_t a = EndNode(c, 0);
      if (a == kNoNode || a != EndNode(c, 1)) continue;
      Points(c, 0, ring_);
      if (Area(ring_) < std::numbers::pi * half_[a] * half_[a]) {
        chain_alive_[c] = 0;
        merged = true;
      }
    }
    return merged;
  }

  // How far from a junction its bulge reaches: the chains turn towards the junction's
  // middle inside it.
  static double Bulge(double half) { return std::max(2.0, 2 * half); }

  // The way a chain leaves its node at `side`: from where the bulge ends to about four
  // half-widths (at least four pixels) farther, or as far as it goes.
  std::pair<double, double> Direction(std::uint32_t c, int side, double half) {
    Points(c, side, scratch_);
    const std::uint32_t node = scratch_.front();
    const double near = Bulge(half), far = near + std::max(4.0, 4 * half);
    std::uint32_t from = node, to = scratch_.back();
    for (const std::uint32_t p : scratch_) {
      const double d = Step(node, p);
      if (from == node && d >= near) from = p;
      if (d >= far) {
        to = p;
        break;
      }
    }
    if (from == to) from = node;
    const double dx = static_cast<double>(grid_.X(to) - grid_.X(from));
    const double dy = static_cast<double>(grid_.Y(to) - grid_.Y(from));
    const double len = std::hypot(dx, dy);
    if (len == 0) return {0, 0};
    return {dx / len, dy / len};
  }

  // The first pixel of a chain, from the node at `side`, outside the bulge (or its far end).
  std::uint32_t PastBulge(std::uint32_t c, int side, double half) {
    Points(c, side, scratch_);
    for (const std::uint32_t p : scratch_) {
      if (Step(scratch_.front(), p) >= Bulge(half)) return p;
    }
    return scratch_.back();
  }

  // A junction with chains joined across it is drawn at the middle between where the
  // straightest pair leaves its bulge, so that a stroke through it runs straight on; every
  // chain there drops its pixels inside the bulge, which bend towards the old place.
  void Recentre(std::uint32_t n, std::uint32_t end_a, std::uint32_t end_b) {
    const std::uint32_t a = PastBulge(end_a / 2, static_cast<int>(end_a % 2), half_[n]);
    const std::uint32_t b = PastBulge(end_b / 2, static_cast<int>(end_b % 2), half_[n]);
    const std::int64_t x = (grid_.X(a) + grid_.X(b)) / 2;
    const std::int64_t y = (grid_.Y(a) + grid_.Y(b)) / 2;
    const std::uint32_t middle = grid_.At(x, y);
    if ((cells_[middle] & kInk) == 0) return;
    const std::uint32_t old = g_.Nodes[n].Pixel;
    const double reach = Bulge(half_[n]);
    for (std::uint32_t k = first_[n]; k < first_[n + 1]; ++k) {
      const std::uint32_t end = ends_[k];
      const auto& pixels = g_.Chains[end / 2].Pixels;
      std::uint32_t cut = 0;
      const std::size_t room =
          pixels.size() - std::min<std::size_t>(pixels.size(), trim_[end ^ 1U]);
      while (cut < room) {
        const std::uint32_t p = end % 2 == 0 ? pixels[cut] : pixels[pixels.size() - 1 - cut];
        if (Step(old, p) >= reach) break;
        ++cut;
      }
      trim_[end] = cut;
    }
    g_.Nodes[n].Pixel = middle;
  }

  void Pair() {
    BuildIncidence();
    link_.assign(g_.Chains.size() * 2, kNone);
    trim_.assign(g_.Chains.size() * 2, 0);
    std::vector<std::pair<double, double>> dirs;
    std::vector<std::tuple<double, std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t n = 0; n < g_.Nodes.size(); ++n) {
      const std::uint32_t d = Degree(n);
      if (d < 2) continue;
      const std::uint32_t* e = &ends_[first_[n]];
      if (d == 2) {
        link_[e[0]] = e[1];
        link_[e[1]] = e[0];
        continue;
      }
      if (d > kMostToPair) continue;
      dirs.clear();
      for (std::uint32_t k = 0; k < d; ++k) {
        dirs.push_back(Direction(e[k] / 2, static_cast<int>(e[k] % 2), half_[n]));
      }
      pairs.clear();
      for (std::uint32_t a = 0; a < d; ++a) {
        for (std::uint32_t b = a + 1; b < d; ++b) {
          const double straight =
              -(dirs[a].first * dirs[b].first + dirs[a].second * dirs[b].second);
          if (straight >= kStraightEnough) pairs.emplace_back(straight, a, b);
        }
      }
      std::sort(pairs.begin(), pairs.end(),
                [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
      bool first = true;
      for (const auto& [straight, a, b] : pairs) {
        if (link_[e[a]] != kNone || link_[e[b]] != kNone) continue;
        link_[e[a]] = e[b];
        link_[e[b]] = e[a];
        if (first) Recentre(n, e[a], e[b]);
        first = false;
      }
    }
  }

  // Follows chains and links from the chain end `start`, appending pixels; stops at an end
  // without a link or back at `start`.
  // Returns the node it stops at.
  std::uint32_t Follow(std::uint32_t start, std::vector<std::uint32_t>& pixels) {
    std::uint32_t end = start;
    for (;;) {
      const std::uint32_t c = end / 2;
      const int s = static_cast<int>(end % 2);
      used_[c] = 1;
      Points(c, s, scratch_);
      // The node shared with the chain before is already there.
      const std::size_t skip = !pixels.empty() && pixels.back() == scratch_.front() ? 1 : 0;
      pixels.insert(pixels.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(skip),
                    scratch_.end());
      const std::uint32_t next = link_[c * 2 + static_cast<std::uint32_t>(1 - s)];
      if (next == kNone) return EndNode(c, 1 - s);
      if (next == start) {
        // A closed stroke does not repeat its first point.
        if (pixels.size() > 1 && pixels.back() == pixels.front()) pixels.pop_back();
        return kNoNode;
      }
      if (used_[next / 2] != 0) return EndNode(c, 1 - s);
      end = next;
    }
  }

  void Assemble(std::vector<PixelStroke>& out) {
    used_.assign(g_.Chains.size(), 0);
    // Open strokes start at an end without a link.
    for (std::uint32_t end = 0; end < link_.size(); ++end) {
      const std::uint32_t c = end / 2;
      if (chain_alive_[c] == 0 || used_[c] != 0 || link_[end] != kNone) continue;
      if (EndNode(c, static_cast<int>(end % 2)) == kNoNode) continue;
      PixelStroke stroke;
      const std::uint32_t b = Follow(end, stroke.Pixels);
      const std::uint32_t a = EndNode(c, static_cast<int>(end % 2));
      if (Degree(a) == 1 && b != kNoNode && Degree(b) == 1) ShrinkToDot(stroke);
      out.push_back(std::move(stroke));
    }
    // What is left goes round: loops without nodes, and rings of linked chains.
    for (std::uint32_t c = 0; c < g_.Chains.size(); ++c) {
      if (chain_alive_[c] == 0 || used_[c] != 0) continue;
      PixelStroke stroke;
      stroke.Closed = true;
      Follow(c * 2, stroke.Pixels);
      out.push_back(std::move(stroke));
    }
    for (std::uint32_t n = 0; n < g_.Nodes.size(); ++n) {
      if (node_alive_[n] == 0 || Find(n) != n || Degree(n) != 0) continue;
      out.push_back({{g_.Nodes[n].Pixel}, false});
    }
  }

  // A stroke on its own shorter than its half-width and half a pixel is a dot at its middle.
  void ShrinkToDot(PixelStroke& stroke) {
    double len = 0;
    for (std::size_t k = 1; k < stroke.Pixels.size(); ++k) {
      len += Step(stroke.Pixels[k - 1], stroke.Pixels[k]);
    }
    const std::uint32_t middle = stroke.Pixels[stroke.Pixels.size() / 2];
    if (len < HalfWidthAt(grid_, cells_, dist_, middle) + 0.5) stroke.Pixels.assign(1, middle);
  }

  struct Spur {
    std::uint32_t Junction;
    double Length;
    std::uint32_t First;
    std::uint32_t Count;
  };

  const Grid& grid_;
  const std::uint8_t* cells_;
  std::span<const std::int32_t> dist_;
  SkeletonGraph& g_;
  std::vector<std::uint32_t> parent_;
  std::vector<double> half_;
  std::vector<std::uint8_t> node_alive_, chain_alive_, used_;
  std::vector<std::uint32_t> first_, fill_, ends_, link_, spur_chains_, scratch_, old_degree_,
      trim_;
  std::vector<Spur> spurs_;
  std::vector<std::uint32_t> ring_;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> twins_;
};

}  // namespace

bool JoinStrokes(const Grid& grid, const std::uint8_t* cells, std::span<const std::int32_t> dist,
                 SkeletonGraph& graph, std::vector<PixelStroke>& out) {
  out.clear();
  try {
    Joiner(grid, cells, dist, graph).Run(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace arvelin::detail
