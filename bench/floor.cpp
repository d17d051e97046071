// arvelin_floor FILE.png: the least work any trace of a PNG has to do. It reads the file,
// decodes every pixel with as little conversion as the library allows, sorts each pixel into
// black or white into a one-bit-per-pixel bitmap and prints the number of black pixels (so
// none of the work can be optimised away). Tracing times are measured against this floor.
//
// Deliberately independent of the project's own libraries.

#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

// The monochrome rule of the command-line tool at its default black level of 0.5: a pixel
// is black when it is at least half opaque and its alpha-premultiplied 16-bit
// r + g + b is at most 3 * 0.5 * 65535; anything less opaque is white.
constexpr std::uint32_t kOpaqueMin16 = 0x8000;
constexpr std::uint32_t kDarkSumMax16 = 98302;
// The same rule on opaque 8-bit samples, which widen by * 257: r + g + b <= 382.
constexpr std::uint32_t kDarkSumMax8 = kDarkSumMax16 / 257;

bool dark_premultiplied16(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return a >= kOpaqueMin16 && r + g + b <= kDarkSumMax16;
}

// Unpremultiplied 8-bit samples, premultiplied the way the decoder's 16-bit view does it.
bool dark_straight8(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  if (a == 0xff) {
    return r + g + b <= kDarkSumMax8;
  }
  return dark_premultiplied16(r * 0x101 * a / 0xff, g * 0x101 * a / 0xff, b * 0x101 * a / 0xff,
                              a * 0x101);
}

bool dark_straight16(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
  return dark_premultiplied16(r * a / 0xffff, g * a / 0xffff, b * a / 0xffff, a);
}

std::uint32_t load16(const std::uint8_t* p) {
  std::uint16_t v;  // host order, as the library hands out 16-bit samples
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sample x of a row of packed 1, 2 or 4-bit samples, most significant bits first.
std::uint32_t packed_sample(const std::uint8_t* row, std::uint32_t x, unsigned depth) {
  const std::uint64_t bit = std::uint64_t{x} * depth;
  const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
  return (std::uint32_t{row[bit / 8]} >> shift) & ((1u << depth) - 1);
}

// One bit per pixel, rows padded to whole 64-bit words; row 0 is the bottom row of the image.
struct Bitmap {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t words_per_row;
  std::vector<std::uint64_t> words;

  Bitmap(std::uint32_t w, std::uint32_t h)
      : width(w),
        height(h),
        words_per_row((std::size_t{w} + 63) / 64),
        words(words_per_row * h, 0) {}

  std::uint64_t count_set() const {
    std::uint64_t n = 0;
    for (std::uint64_t word : words) {
      n += static_cast<std::uint64_t>(std::popcount(word));
    }
    return n;
  }
};

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

[[noreturn]] void fail(int spng_error) {
  throw std::runtime_error(spng_strerror(spng_error));
}

// Hands out the decoded rows, top row first: one at a time from a progressive decode, so
// that the image is never held whole, or from the whole image when it is interlaced.
class Rows {
 public:
  Rows(spng_ctx* ctx, const spng_ihdr& ihdr) : ctx_(ctx) {
    std::size_t size = 0;
    if (int err = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size); err != 0) {
      fail(err);
    }
    row_bytes_ = size / ihdr.height;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
      pixels_.resize(size);
      if (int err = spng_decode_image(ctx, pixels_.data(), size, SPNG_FMT_PNG, 0); err != 0) {
        fail(err);
      }
    } else {
      pixels_.resize(row_bytes_);
      if (int err = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
          err != 0) {
        fail(err);
      }
      progressive_ = true;
    }
  }

  const std::uint8_t* next() {
    if (!progressive_) {
      return pixels_.data() + row_bytes_ * next_row_++;
    }
    const int err = spng_decode_row(ctx_, pixels_.data(), pixels_.size());
    if (err != 0 && err != SPNG_EOI) {
      fail(err);
    }
    return pixels_.data();
  }

 private:
  spng_ctx* ctx_;
  std::size_t row_bytes_ = 0;
  std::size_t next_row_ = 0;
  bool progressive_ = false;
  std::vector<std::uint8_t> pixels_;
};

// Fills the bitmap from the decoded rows; is_black(row, x) tests pixel x of a row.
template <typename IsBlack>
void threshold(Rows& rows, Bitmap& bm, IsBlack is_black) {
  for (std::uint32_t y = 0; y < bm.height; ++y) {
    const std::uint8_t* row = rows.next();
    std::uint64_t* out = bm.words.data() + bm.words_per_row * (bm.height - 1 - y);
    for (std::uint32_t x0 = 0; x0 < bm.width; x0 += 64) {
      const std::uint32_t n = std::min<std::uint32_t>(64, bm.width - x0);
      std::uint64_t word = 0;
      for (std::uint32_t i = 0; i < n; ++i) {
        word |= std::uint64_t{is_black(row, x0 + i)} << i;
      }
      out[x0 / 64] = word;
    }
  }
}

// Black or white for every value of a grey or palette sample of at most 8 bits.
using SampleTable = std::array<bool, 256>;

SampleTable grey_table(unsigned depth, bool keyed, std::uint32_t key) {
  SampleTable table{};
  const std::uint32_t levels = 1u << depth;
  for (std::uint32_t raw = 0; raw < levels; ++raw) {
    const std::uint32_t grey8 = raw * (0xffu / (levels - 1));  // bit replication
    table[raw] = !(keyed && raw == key) && 3 * grey8 <= kDarkSumMax8;
  }
  return table;
}

SampleTable palette_table(spng_ctx* ctx, const spng_trns* trns) {
  // Indices past the palette read as opaque black.
  SampleTable table;
  table.fill(true);
  spng_plte plte{};
  if (int err = spng_get_plte(ctx, &plte); err != 0) {
    fail(err);
  }
  for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
    const spng_plte_entry& e = plte.entries[i];
    const std::uint32_t a =
        trns != nullptr && i < trns->n_type3_entries ? trns->type3_alpha[i] : 0xff;
    table[i] = dark_straight8(e.red, e.green, e.blue, a);
  }
  return table;
}

void threshold_by_table(Rows& pixels, unsigned depth, const SampleTable& table, Bitmap& bm) {
  if (depth == 8) {
    threshold(pixels, bm, [&](const std::uint8_t* row, std::uint32_t x) { return table[row[x]]; });
  } else {
    threshold(pixels, bm, [&](const std::uint8_t* row, std::uint32_t x) {
      return table[packed_sample(row, x, depth)];
    });
  }
}

// Decodes the PNG held in `data` and returns the number of black pixels; throws
// std::runtime_error on a decode error.
std::uint64_t count_black(const std::vector<std::uint8_t>& data) {
  std::unique_ptr<spng_ctx, CtxFree> owner(spng_ctx_new(0));
  spng_ctx* ctx = owner.get();
  if (ctx == nullptr) {
    throw std::bad_alloc();
  }
  if (int err = spng_set_png_buffer(ctx, data.data(), data.size()); err != 0) {
    fail(err);
  }
  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx, &ihdr); err != 0) {
    fail(err);
  }
  spng_trns trns{};
  bool keyed = false;
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
      ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    const int err = spng_get_trns(ctx, &trns);
    if (err == 0) {
      keyed = true;
    } else if (err != SPNG_ECHUNKAVAIL) {
      fail(err);
    }
  }

  // The PNG's own sample layout: no conversion beyond unfiltering and deinterlacing.
  const unsigned depth = ihdr.bit_depth;
  Bitmap bm(ihdr.width, ihdr.height);
  const SampleTable table = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED
                                ? palette_table(ctx, keyed ? &trns : nullptr)
                                : grey_table(depth == 16 ? 8 : depth, keyed, trns.gray);
  Rows p(ctx, ihdr);

  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (depth == 16) {
        threshold(p, bm, [&](const std::uint8_t* row, std::uint32_t x) {
          const std::uint32_t v = load16(row + 2 * x);
          return !(keyed && v == trns.gray) && 3 * v <= kDarkSumMax16;
        });
      } else {
        threshold_by_table(p, depth, table, bm);
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      threshold_by_table(p, depth, table, bm);
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (depth == 16) {
        threshold(p, bm, [&](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 6 * std::size_t{x};
          const std::uint32_t r = load16(s), g = load16(s + 2), b = load16(s + 4);
          const bool clear = keyed && r == trns.red && g == trns.green && b == trns.blue;
          return !clear && r + g + b <= kDarkSumMax16;
        });
      } else {
        threshold(p, bm, [&](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 3 * std::size_t{x};
          const bool clear = keyed && s[0] == trns.red && s[1] == trns.green && s[2] == trns.blue;
          return !clear && std::uint32_t{s[0]} + s[1] + s[2] <= kDarkSumMax8;
        });
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      if (depth == 16) {
        threshold(p, bm, [](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 4 * std::size_t{x};
          const std::uint32_t v = load16(s);
          return dark_straight16(v, v, v, load16(s + 2));
        });
      } else {
        threshold(p, bm, [](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 2 * std::size_t{x};
          return dark_straight8(s[0], s[0], s[0], s[1]);
        });
      }
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      if (depth == 16) {
        threshold(p, bm, [](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 8 * std::size_t{x};
          return dark_straight16(load16(s), load16(s + 2), load16(s + 4), load16(s + 6));
        });
      } else {
        threshold(p, bm, [](const std::uint8_t* row, std::uint32_t x) {
          const std::uint8_t* s = row + 4 * std::size_t{x};
          return dark_straight8(s[0], s[1], s[2], s[3]);
        });
      }
      break;
    default:
      throw std::runtime_error("invalid color type");
  }
  return bm.count_set();
}

// Reads the whole file in one go; returns 0 or the errno value of the failure.
int read_file(const char* path, std::vector<std::uint8_t>& data) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  struct stat st {};
  int err = fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0) {
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    while (used < data.size()) {
      const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        err = n < 0 ? errno : EIO;
        break;
      }
      used += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return err;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arvelin_floor FILE.png\n");
    return 2;
  }
  std::vector<std::uint8_t> data;
  if (int err = read_file(argv[1], data); err != 0) {
    std::fprintf(stderr, "arvelin_floor: %s: %s\n", argv[1], std::strerror(err));
    return 1;
  }
  try {
    std::printf("%llu\n", static_cast<unsigned long long>(count_black(data)));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "arvelin_floor: %s: %s\n", argv[1], e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "arvelin_floor: %s: out of memory\n", argv[1]);
    return 1;
  }
  return 0;
}
