#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arvelin/image.h"
#include "bmp_bitfields.h"
#include "bmp_header.h"
#include "bmp_rle.h"
#include "row_decoders.h"

namespace arvelin::image {

namespace {

// How the pixel data is stored.
enum class Layout {
  Indexed,    // 1, 2, 4 or 8 bits of palette index, most significant bits first
  Bgr,        // 24 bits: B, G, R
  Bgrx,       // 32 bits: B, G, R and a byte that is alpha or nothing
  BitFields,  // 16 or 32 bits split by masks
  Rle,        // run-length coded palette indices, 8 or 4 bits
};

struct PixelFormat {
  Layout layout = Layout::Indexed;
  unsigned bpp = 0;
  bool alpha = false;  // Bgrx: the fourth byte is alpha
  BitFields fields;    // BitFields only

  Kind kind() const {
    switch (layout) {
      case Layout::Indexed:
      case Layout::Rle:
        return Kind::Paletted;
      case Layout::Bgr:
        return Kind::RGBA;
      case Layout::Bgrx:
        return Kind::NRGBA;
      case Layout::BitFields:
        return fields.has_alpha() ? Kind::NRGBA : Kind::RGBA;
    }
    return Kind::Paletted;
  }
};

// 16-bit pixels without masks: 5 bits each, blue lowest, the top bit unused.
constexpr BmpMasks kMasks555 = {0x7c00, 0x3e0, 0x1f, 0};

Error refused(std::string message) {
  return Error(ErrorCode::Decode, std::move(message));
}

// Made at start-up: reporting that memory ran out must not need any.
const Error kOutOfMemory(ErrorCode::OutOfMemory, "bmp: out of memory");

// One size limit for every variant, applied before the pixels are allocated.
bool too_large(std::uint64_t width, std::uint64_t height, Kind kind) {
  const std::uint64_t bpp = BytesPerPixel(kind);
  // width and height are below 2^32, so none of these products overflow 64 bits.
  return width > MaxDimension || height > MaxDimension || width * bpp > MaxPixelBytes ||
         height * width * bpp > MaxPixelBytes;
}

// Gives every stored index a palette entry: those past the palette's end read as opaque black.
void cover_indices(Image& img) {
  if (img.Pix.empty()) {
    return;
  }
  const std::uint8_t max_index = *std::max_element(img.Pix.begin(), img.Pix.end());
  if (max_index >= img.Palette.size()) {
    img.Palette.resize(std::size_t{max_index} + 1, PaletteEntry{0, 0, 0, 0xff});
  }
}

// Reads the palette of an indexed format and moves headers_end past it. It has as many
// entries as the colours-used field says, or 2^bpp when that is 0; entries past 2^bpp are
// skipped, but the file must hold them. The 12-byte header has no such field: its palette
// ends where the pixel data starts, when that comes before 2^bpp entries.
std::string read_palette(const BmpReader& in, BmpHeader& header, unsigned bpp,
                         std::vector<PaletteEntry>& palette) {
  const std::uint32_t capacity = std::uint32_t{1} << bpp;
  std::uint32_t count = header.colors_used == 0 ? capacity : header.colors_used;
  if (header.family == BmpFamily::Os2Core) {
    const std::uint64_t room =
        header.data_offset >= header.headers_end
            ? (header.data_offset - header.headers_end) / header.palette_entry_size
            : 0;
    if (room == 0) {
      return "bmp: invalid pixel data offset";  // not even one entry
    }
    count = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, room));
  }
  const std::uint64_t size = std::uint64_t{count} * header.palette_entry_size;
  if (!in.has(header.headers_end, size)) {
    return "bmp: truncated palette";
  }
  for (std::uint32_t i = 0; i < std::min(count, capacity); ++i) {
    const std::uint8_t* p =
        in.at(header.headers_end + std::uint64_t{i} * header.palette_entry_size);
    palette.push_back(PaletteEntry{p[2], p[1], p[0], 0xff});
  }
  header.headers_end += size;
  return {};
}

void convert_row(const PixelFormat& format, const std::uint8_t* src, std::uint64_t width,
                 std::uint8_t* dst) {
  const unsigned bpp = format.bpp;
  switch (format.layout) {
    case Layout::Indexed:
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint64_t bit = x * bpp;
        const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
        dst[x] = static_cast<std::uint8_t>((src[bit / 8] >> shift) & ((1u << bpp) - 1));
      }
      return;
    case Layout::Bgr:
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = src + x * 3;
        std::uint8_t* q = dst + x * 4;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = 0xff;
      }
      return;
    case Layout::Bgrx:
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint8_t* p = src + x * 4;
        std::uint8_t* q = dst + x * 4;
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = format.alpha ? p[3] : 0xff;
      }
      return;
    case Layout::BitFields:
      convert_bit_field_row(src, width, format.fields, dst);
      return;
    case Layout::Rle:
      return;  // not stored in rows
  }
}

// Writes the palette indices of a run-length stream into one row.
class IndexRow final : public RleTarget {
 public:
  explicit IndexRow(std::uint8_t* row) : row_(row) {}
  void put(std::uint64_t x, std::uint64_t, const std::uint8_t* indices, std::uint64_t n) override {
    std::memcpy(row_ + x, indices, n);
  }

 private:
  std::uint8_t* row_;
};

// Writes the palette colours of a run-length stream's indices into one NRGBA row.
class ColourRow final : public RleTarget {
 public:
  ColourRow(std::uint8_t* row, const std::vector<PaletteEntry>& palette)
      : row_(row), palette_(palette) {}
  void put(std::uint64_t x, std::uint64_t, const std::uint8_t* indices, std::uint64_t n) override {
    std::uint8_t* q = row_ + x * 4;
    for (std::uint64_t i = 0; i < n; ++i, q += 4) {
      const PaletteEntry& e = palette_[indices[i]];
      q[0] = e.R;
      q[1] = e.G;
      q[2] = e.B;
      q[3] = 0xff;
    }
  }

 private:
  std::uint8_t* row_;
  const std::vector<PaletteEntry>& palette_;
};

// The start of a sink's rows: the kind, size and stride of a width x height image.
Image row_header(Kind kind, std::uint64_t width, std::uint64_t height,
                 std::vector<PaletteEntry> palette) {
  Image header;
  header.kind = kind;
  header.Width = static_cast<std::int64_t>(width);
  header.Height = static_cast<std::int64_t>(height);
  header.Stride = static_cast<std::int64_t>(width * BytesPerPixel(kind));
  header.Palette = std::move(palette);
  return header;
}

// RLE8 and RLE4: the stream is checked before the first row is started. Pixels it leaves
// unwritten are transparent: index n, a palette of n entries gaining (0, 0, 0, 0) there; or,
// when the palette is full, an NRGBA image whose unwritten pixels are (0, 0, 0, 0). Rows are
// stored bottom up, so the check notes where each row's codes begin, and the rows are then
// replayed from the top: a stream of a few bytes may declare a huge picture, and costs no more
// than one row and those starts.
Error rle_rows(const BmpReader& in, const BmpHeader& header, std::uint64_t width,
               std::uint64_t height, std::vector<PaletteEntry> palette, RowSink& sink) {
  const std::span<const std::uint8_t> stream = in.from(header.data_offset);
  std::vector<RleRowStart> starts;
  try {
    const RleOutcome scan = walk_rle(stream, header.bpp, width, height, nullptr, &starts);
    if (!scan.error.empty()) {
      return refused(scan.error);
    }
    const bool complete = scan.written == width * height;
    const std::size_t n = palette.size();
    const Kind kind = !complete && n == 256 ? Kind::NRGBA : Kind::Paletted;
    if (too_large(width, height, kind)) {
      return refused("bmp: image too large");
    }
    // What an unwritten pixel holds; nothing is left unwritten in a complete picture.
    const std::uint8_t unwritten = kind == Kind::Paletted ? static_cast<std::uint8_t>(n) : 0;
    std::vector<PaletteEntry> row_palette;
    if (kind == Kind::Paletted) {
      row_palette = palette;
      if (!complete) {
        row_palette.push_back(PaletteEntry{0, 0, 0, 0});
      }
    }
    const Image rows = row_header(kind, width, height, std::move(row_palette));
    sink.Start(rows);
    const auto stride = static_cast<std::size_t>(rows.Stride);
    auto next = starts.rbegin();
    for (std::uint64_t y = 0; y < height; ++y) {
      std::uint8_t* out = sink.RowBuffer(static_cast<std::int64_t>(y));
      std::memset(out, unwritten, stride);
      const std::uint64_t stored_row = height - 1 - y;
      if (next != starts.rend() && next->y == stored_row) {
        if (kind == Kind::NRGBA) {
          ColourRow target(out, palette);
          replay_rle_row(stream, header.bpp, width, height, *next, target);
        } else {
          IndexRow target(out);
          replay_rle_row(stream, header.bpp, width, height, *next, target);
        }
        ++next;
      }
      sink.RowDone(static_cast<std::int64_t>(y));
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return {};
}

// How the pixels of a header's depth and compression are stored. Masks that follow the
// header move headers_end past them.
std::string pixel_format(const BmpReader& in, BmpHeader& header, bool top_down,
                         PixelFormat& format) {
  const unsigned bpp = header.bpp;
  format.bpp = bpp;
  const bool indexed = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) {
    return "bmp: unsupported bits per pixel";
  }
  switch (header.compression) {
    case kBmpUncompressed:
      if (indexed) {
        format.layout = Layout::Indexed;
      } else if (bpp == 16) {
        format.layout = Layout::BitFields;
        format.fields = *make_bit_fields(kMasks555, 16);
      } else if (bpp == 24) {
        format.layout = Layout::Bgr;
      } else {
        format.layout = Layout::Bgrx;
        format.alpha = header.alpha_in_fourth_byte;
      }
      return {};
    case kBmpRle8:
    case kBmpRle4:
      if (bpp != (header.compression == kBmpRle8 ? 8u : 4u)) {
        return "bmp: unsupported compression";
      }
      if (top_down) {
        return "bmp: unsupported top-down RLE";
      }
      format.layout = Layout::Rle;
      return {};
    case kBmpBitFields:
    case kBmpAlphaBitFields: {
      // OS/2 headers mean Huffman coding by 3 and have no 6.
      if (header.family != BmpFamily::Windows || (bpp != 16 && bpp != 32)) {
        return "bmp: unsupported compression";
      }
      BmpMasks masks;
      if (std::string err = read_bmp_masks(in, header, masks); !err.empty()) {
        return err;
      }
      // The common 32-bit layout is read byte by byte, as it always has been.
      if (bpp == 32 && masks.r == 0xff0000 && masks.g == 0xff00 && masks.b == 0xff &&
          (masks.a == 0xff000000 || masks.a == 0)) {
        format.layout = Layout::Bgrx;
        format.alpha = masks.a != 0;
        return {};
      }
      const std::optional<BitFields> fields = make_bit_fields(masks, bpp);
      if (!fields) {
        return "bmp: invalid bit fields";
      }
      format.layout = Layout::BitFields;
      format.fields = *fields;
      return {};
    }
    default:
      return "bmp: unsupported compression";
  }
}

// Uncompressed and bit-field rows, converted one at a time from the stored rows.
Error plain_rows(const BmpReader& in, const BmpHeader& header, const PixelFormat& format,
                 std::uint64_t width, std::uint64_t height, bool top_down,
                 std::vector<PaletteEntry> palette, RowSink& sink) {
  const Kind kind = format.kind();
  // Rows are padded to whole 32-bit words. width < 2^31, so none of this overflows.
  const std::uint64_t row_size = (width * format.bpp + 31) / 32 * 4;
  if (!in.has(header.data_offset, row_size * height)) {
    return refused("bmp: truncated pixel data");
  }
  try {
    sink.Start(row_header(kind, width, height, std::move(palette)));
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint64_t stored_row = top_down ? y : height - 1 - y;
      convert_row(format, in.at(header.data_offset + stored_row * row_size), width,
                  sink.RowBuffer(static_cast<std::int64_t>(y)));
      sink.RowDone(static_cast<std::int64_t>(y));
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return {};
}

// What the headers tell: everything a decode reads and checks before the pixel data.
struct BmpLayout {
  BmpHeader header;
  PixelFormat format;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool top_down = false;
  std::vector<PaletteEntry> palette;
  // The pixel data of compression 5: a PNG file, decoded on its own.
  std::optional<std::span<const std::uint8_t>> embedded;
};

// Reads and checks the file and info headers, the masks and the palette. Touches nothing
// past them, so that the first bytes of a file tell as much as the whole file would.
Error read_layout(const BmpReader& in, BmpLayout& layout) {
  BmpHeader& header = layout.header;
  if (std::string err = read_bmp_header(in, header); !err.empty()) {
    return refused(std::move(err));
  }
  if (header.planes != 1) {
    return refused("bmp: unsupported number of planes");
  }
  const bool windows = header.family == BmpFamily::Windows;
  // These hold a whole file of another format, whatever the header says of its size.
  if (windows && header.compression == kBmpJpeg) {
    return refused("bmp: JPEG compression is not supported");
  }
  if (windows && header.compression == kBmpPng) {
    if (header.data_offset < header.headers_end) {
      return refused("bmp: invalid pixel data offset");
    }
    if (!in.has(header.data_offset, 0)) {
      return refused("bmp: truncated pixel data");
    }
    layout.embedded = in.from(header.data_offset);
    return {};
  }

  // As in PNG, an image needs at least one pixel.
  if (header.width <= 0 || header.height == 0) {
    return refused("bmp: invalid dimensions");
  }
  // A negative height marks rows stored top row first; its magnitude is the height.
  layout.top_down = header.height < 0;
  if (header.height == std::numeric_limits<std::int32_t>::min()) {
    return refused("bmp: invalid height");
  }
  layout.width = static_cast<std::uint64_t>(header.width);
  layout.height = static_cast<std::uint64_t>(layout.top_down ? -header.height : header.height);

  PixelFormat& format = layout.format;
  if (std::string err = pixel_format(in, header, layout.top_down, format); !err.empty()) {
    return refused(std::move(err));
  }
  if (format.kind() == Kind::Paletted) {
    if (std::string err = read_palette(in, header, format.bpp, layout.palette); !err.empty()) {
      return refused(std::move(err));
    }
  }
  if (header.data_offset < header.headers_end) {
    return refused("bmp: invalid pixel data offset");
  }
  // One size limit for every variant, before anything the size of the picture is made.
  if (too_large(layout.width, layout.height, format.kind())) {
    return refused("bmp: image too large");
  }
  return {};
}

// Decodes a BMP file into `sink`, top row first. A file whose pixel data is a PNG file
// (compression 5) is left to the caller, to be decoded on its own: `embedded` gets its bytes.
Error decode_bmp(std::span<const std::uint8_t> data, RowSink& sink,
                 std::optional<std::span<const std::uint8_t>>& embedded) {
  const BmpReader in(data);
  BmpLayout layout;
  if (Error err = read_layout(in, layout)) {
    return err;
  }
  if (layout.embedded) {
    embedded = layout.embedded;
    return {};
  }
  if (layout.format.layout == Layout::Rle) {
    return rle_rows(in, layout.header, layout.width, layout.height, std::move(layout.palette),
                    sink);
  }
  return plain_rows(in, layout.header, layout.format, layout.width, layout.height, layout.top_down,
                    std::move(layout.palette), sink);
}

// Keeps the rows as the decoded image.
class WholeImage final : public RowSink {
 public:
  Image img;

  void Start(const Image& header) override {
    Error error;
    img = MakeImage(header.kind, header.Width, header.Height, &error);
    if (error) {
      throw std::bad_alloc();
    }
    img.Palette = header.Palette;
  }
  std::uint8_t* RowBuffer(std::int64_t y) override {
    return img.Pix.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(img.Stride);
  }
  void RowDone(std::int64_t) override {}
};

}  // namespace

DecodeResult DecodeBmp(std::span<const std::uint8_t> data) {
  WholeImage whole;
  std::optional<std::span<const std::uint8_t>> embedded;
  DecodeResult result;
  result.error = decode_bmp(data, whole, embedded);
  if (!result.ok()) {
    return result;
  }
  if (embedded) {
    return DecodePng(*embedded);
  }
  result.image = std::move(whole.img);
  if (result.image.kind == Kind::Paletted) {
    cover_indices(result.image);
  }
  return result;
}

Error DecodeBmpRows(std::span<const std::uint8_t> data, RowSink& sink) {
  std::optional<std::span<const std::uint8_t>> embedded;
  if (Error error = decode_bmp(data, sink, embedded); error || !embedded) {
    return error;
  }
  SpanSource source(*embedded);
  return DecodePngRows(source, sink);
}

Error BmpHeaderError(std::span<const std::uint8_t> head) {
  try {
    const BmpReader in(head);
    BmpLayout layout;
    Error err = read_layout(in, layout);
    if (in.ran_short()) {
      return {};
    }
    if (!err && layout.embedded) {
      return PngHeaderError(*layout.embedded);
    }
    return err;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace arvelin::image
