#include <algorithm>
#include <cstdint>

#include "bitmap/copy_and_clear.h"

namespace arvelin::detail {

void bm_clear(Bitmap& bm) {
  std::fill(bm.Map.begin(), bm.Map.end(), Word{0});
}

void bm_clearexcess(Bitmap& bm) {
  const std::int64_t rest = bm.W % 64;
  if (rest <= 0) {
    return;
  }
  // Keeps the top `rest` bits: the columns below W in the row's last word.
  const Word mask = ~(~Word{0} >> rest);
  const std::int64_t last = bm.W / 64;
  for (std::int64_t y = 0; y < bm.H; ++y) {
    bm.Map[static_cast<std::size_t>(y * bm.Dy + last)] &= mask;
  }
}

}  // namespace arvelin::detail
