#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "arvelin/error.h"

namespace arvelin::image {

enum class Kind { Paletted, Gray, Gray16, RGBA, NRGBA, RGBA64, NRGBA64 };

// Colour as 16-bit alpha-premultiplied components, 0..65535.
struct Color16 {
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
  std::uint32_t a = 0;

  friend bool operator==(const Color16&, const Color16&) = default;
};

// Palette entry: 8-bit, not premultiplied (opaque entries have A = 255).
struct PaletteEntry {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 255;

  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A decoded raster. Bounds are [MinX, MinX + Width) x [MinY, MinY + Height);
// decoders always give MinX = MinY = 0. Pix holds the stored samples row after
// row, Stride bytes per row, with the per-pixel layout of the kind:
//   Paletted 1 byte (index), Gray 1, Gray16 2, RGBA/NRGBA 4 (R, G, B, A),
//   RGBA64/NRGBA64 8 (R, G, B, A); 16-bit samples are big-endian.
struct Image {
  Kind kind = Kind::Gray;
  std::int64_t MinX = 0;
  std::int64_t MinY = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t Stride = 0;
  std::vector<std::uint8_t> Pix;
  std::vector<PaletteEntry> Palette;  // Paletted only; every stored index names an entry

  std::int64_t MaxX() const { return MinX + Width; }
  std::int64_t MaxY() const { return MinY + Height; }
  // Byte offset of pixel (x, y), in bounds coordinates.
  std::size_t Offset(std::int64_t x, std::int64_t y) const;
  // The 16-bit premultiplied view of pixel (x, y), in bounds coordinates; a position
  // outside the bounds reads as transparent black (all zero), a palette index without an
  // entry as opaque black.
  Color16 At(std::int64_t x, std::int64_t y) const;
};

std::size_t BytesPerPixel(Kind kind);
Color16 PaletteColor(const PaletteEntry& e);

// The 16-bit premultiplied view of one stored pixel of the given kind (what Image::At
// gives for it); a palette index without an entry reads as opaque black.
Color16 StoredColor(Kind kind, std::span<const PaletteEntry> palette, const std::uint8_t* p);

// Makes an image of the given kind with zeroed samples and Stride = width * BytesPerPixel
// (a helper for tests and converters). When it cannot be made it gives an empty image
// (0 x 0) and, with `error`, stores the reason there: ErrorCode::InvalidArgument for a
// negative size ("image: negative size"), ErrorCode::OutOfMemory ("out of memory") when
// memory cannot be had, a size whose byte count passes a signed 64-bit integer included.
[[nodiscard]] Image MakeImage(Kind kind, std::int64_t width, std::int64_t height,
                              Error* error = nullptr);

// A decoded image, or the reason there is none: ErrorCode::Decode for a stream that is
// no image the decoders accept ("png: ...", "bmp: ...", "image: unknown format"),
// OutOfMemory when memory could not be had, Io when the encoded image could not be read.
struct [[nodiscard]] DecodeResult {
  Image image;
  Error error;  // empty on success
  bool ok() const { return !error; }
};

// Decoder limits: an image whose pixel buffer would exceed MaxPixelBytes is
// refused before anything is allocated.
inline constexpr std::uint64_t MaxPixelBytes = std::uint64_t{1} << 32;  // 4 GiB
inline constexpr std::uint64_t MaxDimension = std::uint64_t{1} << 30;

// Where a decoder reads an encoded image from when it is not held in memory whole: any
// stretch of it, by position, so that a PNG file is read a window at a time.
class Source {
 public:
  virtual ~Source() = default;
  // The length of the encoded image in bytes, fixed while it is read.
  virtual std::uint64_t Size() const = 0;
  // Fills `into` with the bytes from `offset` on; offset + into.size() never exceeds
  // Size(). Returns an empty string on success, otherwise the reason, as final text for
  // the user ("read in.png: Input/output error"), which the decode then fails with, as an
  // error of ErrorCode::Io.
  virtual std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// The reason a file source gives (after "read NAME: ") when the file turns out shorter
// than the length it had when its decode began.
inline constexpr std::string_view FileShortenedText = "file became shorter while it was read";

// The bytes of an image held in memory, as a source.
class SpanSource final : public Source {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t Size() const override { return data_.size(); }
  std::string ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::span<const std::uint8_t> data_;
};

// The most a PNG decode asks of its source at once, and so the most of the file it holds:
// the chunk headers and the data are read through a window of this size. Only a request of
// the PNG library that is larger still goes straight to the source.
inline constexpr std::size_t SourceWindowBytes = std::size_t{1} << 16;

// Chooses PNG or BMP by the stream's signature; anything else fails with
// "image: unknown format".
[[nodiscard]] DecodeResult Decode(std::span<const std::uint8_t> data);
// The most first bytes of a stream that the choice of a decoder looks at.
inline constexpr std::size_t SignatureBytes = 8;
// Whether a stream beginning with `head` goes to a decoder rather than fail as of unknown
// format: it starts with a PNG or a BMP signature. Only the first SignatureBytes count.
[[nodiscard]] bool StartsLikeImage(std::span<const std::uint8_t> head);
// The most first bytes of a stream that HeaderError looks at: enough for a BMP file's
// headers with a full palette, and for a PNG file's signature and header chunk.
inline constexpr std::size_t HeaderBytes = 4096;
// Judges a stream by its first bytes, so that a reader can refuse it before the rest
// arrives: the error Decode (and DecodeRows) would give every stream that starts with
// `head`, when these bytes already decide it (a stream of unknown format, a header the
// decoder refuses); empty when the header is sound or the verdict needs more bytes. Only
// the first HeaderBytes count; the decoders' own header checks give the verdict, so its
// code and text are theirs.
[[nodiscard]] Error HeaderError(std::span<const std::uint8_t> head);
// The error of a decode that failed because the whole encoded image could not be held in
// memory, before a decoder saw it: ErrorCode::OutOfMemory, "out of memory" without a
// decoder's prefix. Decode(Source&), DecodeFile and DecodeRows(Source&) hand out this one
// object, so that a caller can tell it from a decoder's own lack of memory with Error::Is.
const Error& EncodedImageNotHeld();
// The same from a source, with the same images and the same error texts. A PNG file is
// read through a window of SourceWindowBytes; a BMP file is read whole first (its rows are
// stored bottom-up, so they cannot be handed on as they come), and when its bytes cannot
// be held the decode fails with "out of memory", without a decoder's prefix. A failed read
// fails the decode with the source's text.
[[nodiscard]] DecodeResult Decode(Source& source);
[[nodiscard]] DecodeResult DecodePng(std::span<const std::uint8_t> data);

// No file longer than this holds an image the decoders accept (their largest image
// has MaxPixelBytes of samples, and its stored encoding is only a little longer).
inline constexpr std::uint64_t MaxFileBytes = 2 * MaxPixelBytes;

// Decodes the file at `path` (the name as the system takes it) as Decode does: a regular
// file through a source over it, anything else (a pipe, a device) read whole first. A
// file that cannot be read fails with the system's reason, the path
// as given: "open in.png: No such file or directory", "read in.png: Is a directory";
// one longer than MaxFileBytes with "input exceeds 8 GiB, more than any image this
// program can decode"; "out of memory" when the bytes that must be held cannot be.
[[nodiscard]] DecodeResult DecodeFile(const std::string& path);
[[nodiscard]] DecodeResult DecodeBmp(std::span<const std::uint8_t> data);

// Receives an image row by row, so that a consumer that needs each row only once (a
// threshold into a bitmap, say) never holds the whole raster.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before any row: the kind, size, stride and palette (Pix stays empty). May
  // throw std::bad_alloc, which fails the decode with "<format>: out of memory".
  virtual void Start(const Image& header) = 0;
  // Where row y's stored samples (Stride bytes, the layout of Image::Pix) are to be
  // written; the decoder fills every byte before calling RowDone(y).
  virtual std::uint8_t* RowBuffer(std::int64_t y) = 0;
  virtual void RowDone(std::int64_t y) = 0;
};

// Decodes like Decode, with the same checks and error texts, handing each row to
// `sink` once, top row first. On an error the rows given so far are to be discarded.
// A palette index without an entry is passed on as it is (StoredColor reads it as
// opaque black, as the decoded image would). Returns the error Decode would give, empty on
// success.
[[nodiscard]] Error DecodeRows(std::span<const std::uint8_t> data, RowSink& sink);
// The same from a source, read as Decode(Source&) reads it.
[[nodiscard]] Error DecodeRows(Source& source, RowSink& sink);

}  // namespace arvelin::image
