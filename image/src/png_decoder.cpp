#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "arvelin/image.h"
#include "png_chunks.h"
#include "row_decoders.h"

namespace arvelin::image {

namespace {

struct CtxDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<spng_ctx, CtxDeleter>;

// Memory kept for ancillary chunks (text, profiles); pixel data is not counted here. The
// ancillary chunks that are left out before the library reads the file are held to the
// cache limit as well, so that a file of little but such chunks is still refused.
constexpr std::size_t kChunkSizeLimit = std::size_t{1} << 24;
constexpr std::size_t kChunkCacheLimit = std::size_t{1} << 26;
// No deflate stream inflates by more than this factor, so image data chunks holding less
// than the raw image divided by it cannot hold the image, which is then refused before the
// pixels are allocated. Other chunks, however large, add nothing to the pixels.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Adam7 passes: first column and row, then steps between columns and rows.
constexpr std::array<std::uint32_t, 7> kPassX0 = {0, 4, 0, 2, 0, 1, 0};
constexpr std::array<std::uint32_t, 7> kPassDx = {8, 8, 4, 4, 2, 2, 1};

Error spng_message(int err) {
  return Error(ErrorCode::Decode, std::string("png: ") + spng_strerror(err));
}

Error invalid(const char* text) {
  return Error(ErrorCode::Decode, text);
}

// Made at start-up: reporting that memory ran out must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "png: out of memory");

Error out_of_memory() {
  return kOutOfMemory;
}

Error read_failure(const PngChunkFilter& filter) {
  return Error(ErrorCode::Io, filter.read_error());
}

int read_filtered(spng_ctx*, void* filter, void* out, std::size_t length) {
  auto& f = *static_cast<PngChunkFilter*>(filter);
  if (f.read(static_cast<std::uint8_t*>(out), length)) {
    return 0;
  }
  return f.read_error().empty() ? SPNG_IO_EOF : SPNG_IO_ERROR;
}

int channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_INDEXED:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return 4;
    default:
      return 0;
  }
}

Kind kind_of(const spng_ihdr& ihdr, bool has_trns) {
  const bool wide = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) {
        return wide ? Kind::NRGBA64 : Kind::NRGBA;
      }
      return wide ? Kind::Gray16 : Kind::Gray;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) {
        return wide ? Kind::NRGBA64 : Kind::NRGBA;
      }
      return wide ? Kind::RGBA64 : Kind::RGBA;
    case SPNG_COLOR_TYPE_INDEXED:
      return Kind::Paletted;
    default:
      return wide ? Kind::NRGBA64 : Kind::NRGBA;
  }
}

// Reads sample `index` (pixel * channels + channel) of a raw, big-endian row.
std::uint32_t sample(const std::uint8_t* row, std::uint64_t index, int depth) {
  switch (depth) {
    case 16:
      return (std::uint32_t{row[index * 2]} << 8) | row[index * 2 + 1];
    case 8:
      return row[index];
    default: {
      // Packed samples, most significant bits first.
      const std::uint64_t bit = index * static_cast<std::uint64_t>(depth);
      const unsigned shift = 8 - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
      return (std::uint32_t{row[bit / 8]} >> shift) & ((1u << depth) - 1);
    }
  }
}

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// One pixel of the four-sample layouts: 16-bit samples when wide, else bytes.
void put_rgba(std::uint8_t* out, bool wide, std::uint32_t r, std::uint32_t g, std::uint32_t b,
              std::uint32_t a) {
  if (wide) {
    put16(out, r);
    put16(out + 2, g);
    put16(out + 4, b);
    put16(out + 6, a);
  } else {
    out[0] = static_cast<std::uint8_t>(r);
    out[1] = static_cast<std::uint8_t>(g);
    out[2] = static_cast<std::uint8_t>(b);
    out[3] = static_cast<std::uint8_t>(a);
  }
}

struct Transparency {
  bool present = false;
  std::uint32_t gray = 0;
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
};

// Converts pixel x of a raw row into the stored layout of the output kind.
void convert_pixel(const std::uint8_t* row, std::uint64_t x, const spng_ihdr& ihdr,
                   const Transparency& trns, std::uint8_t* out) {
  const int depth = ihdr.bit_depth;
  const bool wide = depth == 16;
  const std::uint32_t opaque = wide ? 0xffff : 0xff;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: {
      const std::uint32_t raw = sample(row, x, depth);
      // Low depths are widened to 8 bits by bit replication.
      const std::uint32_t y = depth == 1   ? raw * 0xff
                              : depth == 2 ? raw * 0x55
                              : depth == 4 ? raw * 0x11
                                           : raw;
      if (!trns.present) {
        if (wide) {
          put16(out, y);
        } else {
          out[0] = static_cast<std::uint8_t>(y);
        }
        return;
      }
      // The key is compared with the sample as stored, before widening.
      const bool clear = raw == trns.gray;
      put_rgba(out, wide, y, y, y, clear ? 0 : opaque);
      return;
    }
    case SPNG_COLOR_TYPE_TRUECOLOR: {
      const std::uint32_t r = sample(row, x * 3, depth);
      const std::uint32_t g = sample(row, x * 3 + 1, depth);
      const std::uint32_t b = sample(row, x * 3 + 2, depth);
      const bool clear = trns.present && r == trns.red && g == trns.green && b == trns.blue;
      put_rgba(out, wide, r, g, b, clear ? 0 : opaque);
      return;
    }
    case SPNG_COLOR_TYPE_INDEXED:
      out[0] = static_cast<std::uint8_t>(sample(row, x, depth));
      return;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: {
      const std::uint32_t y = sample(row, x * 2, depth);
      put_rgba(out, wide, y, y, y, sample(row, x * 2 + 1, depth));
      return;
    }
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      if (wide) {
        for (int c = 0; c < 4; ++c) {
          put16(out + 2 * c, sample(row, x * 4 + static_cast<std::uint64_t>(c), depth));
        }
      } else {
        for (int c = 0; c < 4; ++c) {
          out[c] = static_cast<std::uint8_t>(sample(row, x * 4 + static_cast<std::uint64_t>(c), 8));
        }
      }
      return;
    default:
      return;
  }
}

// Converts the pixels x0, x0 + dx, ... of a raw row. The common layouts that store the
// samples as they come are copied in one go.
void convert_row(const std::uint8_t* row, std::uint64_t x0, std::uint64_t dx, std::uint64_t width,
                 const spng_ihdr& ihdr, const Transparency& trns, std::uint64_t bpp,
                 std::uint8_t* out) {
  const bool as_stored = dx == 1 && ihdr.bit_depth == 8 &&
                         (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED ||
                          ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                          (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && !trns.present));
  if (as_stored) {
    std::copy_n(row, width * bpp, out);
    return;
  }
  for (std::uint64_t x = x0; x < width; x += dx) {
    convert_pixel(row, x, ihdr, trns, out + x * bpp);
  }
}

// Gathers the rows into one image; an interlaced stream is decoded straight into it.
class Collector final : public RowSink {
 public:
  Image img;

  void Start(const Image& header) override {
    img = header;
    img.Pix.assign(static_cast<std::size_t>(header.Stride * header.Height), 0);
  }
  std::uint8_t* RowBuffer(std::int64_t y) override { return img.Pix.data() + y * img.Stride; }
  void RowDone(std::int64_t) override {}
};

// A failure of the library: a file that could not be read fails with the reason of that,
// whatever the library made of the bytes it did not get.
Error library_failure(const PngChunkFilter& filter, int err) {
  return filter.read_error().empty() ? spng_message(err) : read_failure(filter);
}

// Sets the library up over `filter` with the decoder's limits, and reads and checks the
// header: the first step of every decode, and all that a look at a file's first bytes takes.
Error open_png(PngChunkFilter& filter, CtxPtr& ctx, spng_ihdr& ihdr) {
  if (!filter.read_error().empty()) {
    return read_failure(filter);
  }
  ctx.reset(spng_ctx_new(0));
  if (!ctx) {
    return out_of_memory();
  }
  // The dimension limit is also capped to what the library accepts as a limit.
  const auto max_dim =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxDimension, 0x7fffffffu));
  if (int err = spng_set_image_limits(ctx.get(), max_dim, max_dim); err != 0) {
    return spng_message(err);
  }
  if (int err = spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit); err != 0) {
    return spng_message(err);
  }
  if (int err = spng_set_png_stream(ctx.get(), read_filtered, &filter); err != 0) {
    return library_failure(filter, err);
  }
  if (int err = spng_get_ihdr(ctx.get(), &ihdr); err != 0) {
    return library_failure(filter, err);
  }
  if (channels_of(ihdr.color_type) == 0) {
    return invalid("png: invalid color type");
  }
  if (ihdr.width > MaxDimension || ihdr.height > MaxDimension) {
    return invalid("png: image too large");
  }
  return {};
}

// Decodes what `filter` passes on into `sink`, as decode_png below.
Error decode_from(PngChunkFilter& filter, RowSink& sink, Collector* whole) {
  const auto failed = [&filter](int err) { return library_failure(filter, err); };
  CtxPtr ctx;
  spng_ihdr ihdr{};
  if (Error err = open_png(filter, ctx, ihdr)) {
    return err;
  }
  const int channels = channels_of(ihdr.color_type);
  const std::uint64_t width = ihdr.width;
  const std::uint64_t height = ihdr.height;
  // Reads the chunks before the image data; nothing large has been allocated yet.
  Transparency trns;
  if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
      ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_trns t{};
    const int err = spng_get_trns(ctx.get(), &t);
    if (err == 0) {
      trns = Transparency{true, t.gray, t.red, t.green, t.blue};
    } else if (err != SPNG_ECHUNKAVAIL) {
      return failed(err);
    }
  }

  const Kind kind = kind_of(ihdr, trns.present);
  const std::uint64_t bpp = BytesPerPixel(kind);
  // width and height are at most 2^30, so none of these products overflow 64 bits.
  if (width * bpp > MaxPixelBytes || height * width * bpp > MaxPixelBytes) {
    return invalid("png: image too large");
  }

  // Every pixel's samples are in the raw data once, interlaced or not, so this is a lower
  // bound on its size (row filter bytes and pass padding only add to it).
  const std::uint64_t image_bits =
      width * height * static_cast<std::uint64_t>(channels) * ihdr.bit_depth;
  if (image_bits / 8 / kMaxInflateRatio > filter.image_data_bytes()) {
    return invalid("png: not enough image data");
  }
  if (filter.skipped_bytes() > kChunkCacheLimit) {
    return spng_message(SPNG_ECHUNK_LIMITS);
  }

  if (int err = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE);
      err != 0) {
    return failed(err);
  }

  std::vector<std::uint8_t> row;
  Collector assembled;
  try {
    Image header;
    if (kind == Kind::Paletted) {
      spng_plte plte{};
      if (int err = spng_get_plte(ctx.get(), &plte); err != 0) {
        return failed(err);
      }
      spng_trns t{};
      const bool has_alpha = spng_get_trns(ctx.get(), &t) == 0;
      const std::uint32_t n = std::min<std::uint32_t>(plte.n_entries, 256);
      for (std::uint32_t i = 0; i < n; ++i) {
        const spng_plte_entry& e = plte.entries[i];
        const std::uint8_t a = has_alpha && i < t.n_type3_entries ? t.type3_alpha[i] : 0xff;
        header.Palette.push_back(PaletteEntry{e.red, e.green, e.blue, a});
      }
    }
    header.kind = kind;
    header.Width = static_cast<std::int64_t>(width);
    header.Height = static_cast<std::int64_t>(height);
    header.Stride = static_cast<std::int64_t>(width * bpp);

    const bool interlaced = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
    sink.Start(header);
    RowSink* target = &sink;
    if (interlaced && whole == nullptr) {
      assembled.Start(header);
      target = &assembled;
    }

    std::size_t raw_size = 0;
    if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &raw_size); err != 0) {
      return failed(err);
    }
    row.assign(raw_size / static_cast<std::size_t>(height), 0);

    for (;;) {
      spng_row_info info{};
      int err = spng_get_row_info(ctx.get(), &info);
      if (err == SPNG_EOI) {
        break;  // the last row came from a pass that ends before the final one
      }
      if (err != 0) {
        return failed(err);
      }
      // Packed samples of an interlaced pass are merged into the row bits already there.
      if (interlaced && ihdr.bit_depth < 8) {
        std::fill(row.begin(), row.end(), 0);
      }
      err = spng_decode_row(ctx.get(), row.data(), row.size());
      if (err != 0 && err != SPNG_EOI) {
        return failed(err);
      }
      if (info.row_num >= height || info.pass < 0 || info.pass >= 7) {
        return invalid("png: invalid row");
      }
      // An interlaced pass fills only its own columns of the row.
      const std::uint64_t x0 = interlaced ? kPassX0[static_cast<std::size_t>(info.pass)] : 0;
      const std::uint64_t dx = interlaced ? kPassDx[static_cast<std::size_t>(info.pass)] : 1;
      const auto y = static_cast<std::int64_t>(info.row_num);
      std::uint8_t* out = target->RowBuffer(y);
      convert_row(row.data(), x0, dx, width, ihdr, trns, bpp, out);
      if (!interlaced) {
        sink.RowDone(y);
      }
      if (err == SPNG_EOI) {
        break;
      }
    }
    // The rest of the stream up to IEND must be sound as well.
    if (int err = spng_decode_chunks(ctx.get()); err != 0) {
      return failed(err);
    }
    if (!filter.read_error().empty()) {
      return read_failure(filter);
    }
    if (target == &assembled) {
      HandOnRows(assembled.img, sink);
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  return {};
}

// Decodes into `sink`. `whole` is the sink itself when it keeps the whole image, so that
// the passes of an interlaced stream need no second copy; otherwise such a stream is
// assembled here and then handed on row by row.
Error decode_png(Source& source, RowSink& sink, Collector* whole) {
  try {
    PngChunkFilter filter(source);
    return decode_from(filter, sink, whole);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
}

}  // namespace

DecodeResult DecodePng(std::span<const std::uint8_t> data) {
  SpanSource source(data);
  return DecodePngSource(source);
}

DecodeResult DecodePngSource(Source& source) {
  Collector collector;
  DecodeResult result;
  result.error = decode_png(source, collector, &collector);
  if (!result.ok()) {
    return result;
  }
  Image& img = collector.img;
  if (img.kind == Kind::Paletted && !img.Pix.empty()) {
    // Indices past the palette read as opaque black.
    const std::uint8_t max_index = *std::max_element(img.Pix.begin(), img.Pix.end());
    if (max_index >= img.Palette.size()) {
      img.Palette.resize(std::size_t{max_index} + 1, PaletteEntry{0, 0, 0, 0xff});
    }
  }
  result.image = std::move(img);
  return result;
}

Error DecodePngRows(Source& source, RowSink& sink) {
  return decode_png(source, sink, nullptr);
}

Error PngHeaderError(std::span<const std::uint8_t> head) {
  try {
    SpanSource source(head);
    PngChunkFilter filter(source);
    CtxPtr ctx;
    spng_ihdr ihdr{};
    Error err = open_png(filter, ctx, ihdr);
    // Only the decoder's own refusal of bytes it had counts; running short of memory here
    // says nothing of the file.
    if (filter.ran_out() || err.Code() != ErrorCode::Decode) {
      return {};
    }
    return err;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace arvelin::image
