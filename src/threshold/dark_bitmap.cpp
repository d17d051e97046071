#include "arvelin/dark_pixels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "arvelin/image.h"
#include "threshold/dark_rows.h"
#include "trace/progress.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvelin {

namespace {

#if defined(__SSE2__)
Word reverseBits(Word x) {
  x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0f0f0f0f0fu) | ((x & 0x0f0f0f0f0f0f0f0fu) << 4);
  return __builtin_bswap64(x);
}

// The bitmap word of 64 grey samples, the first in the highest bit: set where the
// sample is below `limit` (1..255).
Word darkWord(const std::uint8_t* p, int limit) {
  // Unsigned bytes compared as signed ones, both moved by 0x80.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i bound = _mm_set1_epi8(static_cast<char>(limit ^ 0x80));
  Word lowFirst = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const int below = _mm_movemask_epi8(_mm_cmplt_epi8(_mm_xor_si128(v, flip), bound));
    lowFirst |= Word{static_cast<std::uint16_t>(below)} << (16 * i);
  }
  return reverseBits(lowFirst);
}
#endif

// Thresholds each decoded row into its bitmap row (image row y is bitmap row H - 1 - y).
// Kinds with few possible pixel values answer from a table of isDark filled once, the
// others ask isDark per pixel, remembering the last answer for runs of one colour.
class DarkPixelSink final : public image::RowSink {
 public:
  DarkPixelSink(double blacklevel, bool& outOfMemory, detail::progressState* progress = nullptr)
      : blacklevel_(blacklevel), outOfMemory_(outOfMemory), progress_(progress) {}

  std::unique_ptr<Bitmap> take() { return std::move(bm_); }

  void Start(const image::Image& header) override {
    bm_ = NewBitmap(header.Width, header.Height);
    if (!bm_) {
      outOfMemory_ = true;
      throw std::bad_alloc();
    }
    kind_ = header.kind;
    height_ = header.Height;
    palette_ = header.Palette;
    row_.assign(static_cast<std::size_t>(header.Stride), 0);
    switch (kind_) {
      case image::Kind::Gray:
      case image::Kind::Paletted:
        table_.resize(256);
        for (std::size_t v = 0; v < 256; ++v) table_[v] = darkStored(std::array{std::uint8_t(v)});
        grayLimit_ = kind_ == image::Kind::Gray ? darkBelow() : -1;
        break;
      case image::Kind::Gray16:
        table_.resize(65536);
        for (std::size_t v = 0; v < 65536; ++v) {
          table_[v] = darkStored(std::array{std::uint8_t(v >> 8), std::uint8_t(v)});
        }
        break;
      default:
        break;
    }
  }

  std::uint8_t* RowBuffer(std::int64_t) override { return row_.data(); }

  void RowDone(std::int64_t y) override {
    const std::uint8_t* p = row_.data();
    switch (kind_) {
      case image::Kind::Gray:
      case image::Kind::Paletted:
        if (grayLimit_ > 0) {
          packGray(y, p);
        } else {
          pack(y, [&](std::int64_t x) { return table_[p[x]] != 0; });
        }
        break;
      case image::Kind::Gray16:
        pack(y, [&](std::int64_t x) {
          return table_[(std::size_t{p[2 * x]} << 8) | p[2 * x + 1]] != 0;
        });
        break;
      case image::Kind::RGBA:
      case image::Kind::NRGBA: {
        std::uint32_t last = 0;
        bool lastDark = darkStored(std::array<std::uint8_t, 4>{});
        pack(y, [&](std::int64_t x) {
          std::uint32_t v;
          std::memcpy(&v, p + 4 * x, 4);
          if (v != last) {
            last = v;
            lastDark = dark(p + 4 * x);
          }
          return lastDark;
        });
        break;
      }
      default: {
        const std::size_t bpp = image::BytesPerPixel(kind_);
        pack(y, [&](std::int64_t x) { return dark(p + static_cast<std::size_t>(x) * bpp); });
        break;
      }
    }
    // Rows come top row first: the rows done are how far the decode has got.
    if (progress_ != nullptr && height_ > 0) {
      detail::progress_update(progress_, static_cast<double>(y + 1) / static_cast<double>(height_));
    }
  }

 private:
  bool dark(const std::uint8_t* stored) const {
    return isDark(image::StoredColor(kind_, palette_, stored), blacklevel_);
  }
  template <std::size_t N>
  bool darkStored(const std::array<std::uint8_t, N>& stored) const {
    return dark(stored.data());
  }

  // When the dark grey samples are exactly those below some limit between 1 and 255
  // (darkness only grows as grey gets darker), that limit; otherwise -1.
  int darkBelow() const {
    int limit = 0;
    while (limit < 256 && table_[static_cast<std::size_t>(limit)] != 0) ++limit;
    for (int v = limit; v < 256; ++v) {
      if (table_[static_cast<std::size_t>(v)] != 0) return -1;
    }
    return limit > 0 && limit < 256 ? limit : -1;
  }

  // Sets bitmap row H - 1 - y from grey samples, comparing 16 at once for whole words.
  void packGray(std::int64_t y, const std::uint8_t* p) {
    std::int64_t x0 = 0;
#if defined(__SSE2__)
    Word* out = bm_->Map.data() + (bm_->H - 1 - y) * bm_->Dy;
    for (; x0 + 64 <= bm_->W; x0 += 64) out[x0 / 64] = darkWord(p + x0, grayLimit_);
#endif
    pack(
        y, [&](std::int64_t x) { return table_[p[x]] != 0; }, x0);
  }

  // Sets bitmap row H - 1 - y from `isBlack(x)`, a word at a time, from column `from`
  // (a multiple of 64) on.
  template <typename Test>
  void pack(std::int64_t y, Test isBlack, std::int64_t from = 0) {
    Bitmap& bm = *bm_;
    Word* out = bm.Map.data() + (bm.H - 1 - y) * bm.Dy;
    for (std::int64_t x0 = from; x0 < bm.W; x0 += 64) {
      const std::int64_t n = bm.W - x0 < 64 ? bm.W - x0 : 64;
      Word w = 0;
      for (std::int64_t i = 0; i < n; ++i) {
        w |= Word{isBlack(x0 + i)} << (63 - i);
      }
      out[x0 / 64] = w;
    }
  }

  double blacklevel_;
  bool& outOfMemory_;
  detail::progressState* progress_;
  std::int64_t height_ = 0;
  std::unique_ptr<Bitmap> bm_;
  image::Kind kind_ = image::Kind::Gray;
  std::vector<image::PaletteEntry> palette_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> table_;
  int grayLimit_ = -1;
};

}  // namespace

bool isDark(const image::Color16& c, double blacklevel) {
  if (c.a < 0x8000) return false;
  const double bound = (3 * blacklevel) * 65535;
  const double sum =
      (static_cast<double>(c.r) + static_cast<double>(c.g)) + static_cast<double>(c.b);
  return bound >= sum;
}

std::unique_ptr<Bitmap> DarkPixelBitmap(const image::Image& img, double blacklevel) {
  bool outOfMemory = false;
  DarkPixelSink sink(blacklevel, outOfMemory);
  try {
    image::Image header;
    header.kind = img.kind;
    header.Width = img.Width;
    header.Height = img.Height;
    header.Stride = static_cast<std::int64_t>(image::BytesPerPixel(img.kind)) * img.Width;
    header.Palette = img.Palette;
    sink.Start(header);
    const auto rowBytes = static_cast<std::size_t>(header.Stride);
    for (std::int64_t y = 0; y < img.Height; ++y) {
      const std::uint8_t* row = img.Pix.data() + img.Offset(img.MinX, img.MinY + y);
      std::copy_n(row, rowBytes, sink.RowBuffer(y));
      sink.RowDone(y);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return sink.take();
}

namespace {

template <typename Input>
DarkBitmap decodeDark(Input& input, double blacklevel, detail::progressState* progress) {
  DarkBitmap result;
  DarkPixelSink sink(blacklevel, result.outOfMemory, progress);
  const Error decodeError = image::DecodeRows(input, sink);
  // The encoded file that could not be held counts as the bitmap that could not be had.
  if (decodeError.Is(image::EncodedImageNotHeld())) result.outOfMemory = true;
  if (result.outOfMemory) {
    result.error = Error(ErrorCode::OutOfMemory, "out of memory");
  } else if (decodeError) {
    result.error = decodeError;
  } else {
    result.bitmap = sink.take();
  }
  return result;
}

}  // namespace

DarkBitmap DecodeDarkBitmap(std::span<const std::uint8_t> data, double blacklevel) {
  return decodeDark(data, blacklevel, nullptr);
}

DarkBitmap DecodeDarkBitmap(image::Source& source, double blacklevel) {
  return decodeDark(source, blacklevel, nullptr);
}

namespace detail {

DarkBitmap decode_dark_reporting(std::span<const std::uint8_t> data, double blacklevel,
                                 progressState* progress) {
  return decodeDark(data, blacklevel, progress);
}

DarkBitmap decode_dark_reporting(image::Source& source, double blacklevel,
                                 progressState* progress) {
  return decodeDark(source, blacklevel, progress);
}

}  // namespace detail

}  // namespace arvelin
