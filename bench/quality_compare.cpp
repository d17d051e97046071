// quality_compare ORIGINAL.png RENDERING.png: how far a rendering of a traced drawing is from
// the picture it was traced from, as a viewer shows both over a white page.
//
// Both images are composited over white in 8 bits per channel (straight alpha, rounded to
// the nearest level), then compared channel by channel over R, G and B. Prints one line:
//
//   mae=M psnr=P r=R g=G b=B
//
// M is the mean absolute difference over every pixel and all three channels (0 to 255), R, G
// and B the same per channel, and P the peak signal-to-noise ratio in dB over the three
// channels ("inf" for identical images). The images must have the same size: the rendering is
// made at the original's size. Exit status 0, or 1 with a message on standard error.
//
// Deliberately independent of the project's own libraries.

#include <spng.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Rgb8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // row after row, top row first, 3 bytes a pixel
};

struct SpngContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot open");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(int status, const std::string& path) {
  if (status != 0) {
    throw std::runtime_error(path + ": " + spng_strerror(status));
  }
}

// A straight-alpha sample over white, as a viewer shows it: c * a + 255 * (255 - a), over 255.
std::uint8_t over_white(std::uint32_t c, std::uint32_t a) {
  return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// Any PNG (palette, grey, 16-bit, with or without transparency) as 8-bit RGB over white.
// Samples are taken as stored: no gamma correction, as the tracers read them.
Rgb8Image load_over_white(const std::string& path) {
  const std::vector<std::uint8_t> file = read_file(path);
  std::unique_ptr<spng_ctx, SpngContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx) {
    throw std::runtime_error("out of memory");
  }
  check(spng_set_png_buffer(ctx.get(), file.data(), file.size()), path);
  spng_ihdr ihdr{};
  check(spng_get_ihdr(ctx.get(), &ihdr), path);
  std::size_t size = 0;
  check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), path);
  std::vector<std::uint8_t> rgba(size);
  check(spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS),
        path);

  Rgb8Image image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  const std::size_t pixels = std::size_t{ihdr.width} * ihdr.height;
  image.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t alpha = rgba[i * 4 + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      image.rgb[i * 3 + c] = over_white(rgba[i * 4 + c], alpha);
    }
  }
  return image;
}

struct Difference {
  std::array<double, 3> mae_per_channel{};
  double mae = 0;
  double psnr = 0;  // infinity when the images are equal
};

Difference compare(const Rgb8Image& original, const Rgb8Image& rendering) {
  std::array<std::uint64_t, 3> absolute{};
  std::uint64_t squared = 0;
  for (std::size_t i = 0; i < original.rgb.size(); ++i) {
    const int d = int{original.rgb[i]} - int{rendering.rgb[i]};
    absolute[i % 3] += static_cast<std::uint64_t>(d < 0 ? -d : d);
    squared += static_cast<std::uint64_t>(d * d);
  }
  const double pixels = static_cast<double>(original.width) * original.height;
  Difference diff;
  for (std::size_t c = 0; c < 3; ++c) {
    diff.mae_per_channel[c] = static_cast<double>(absolute[c]) / pixels;
  }
  diff.mae = static_cast<double>(absolute[0] + absolute[1] + absolute[2]) / (3 * pixels);
  const double mse = static_cast<double>(squared) / (3 * pixels);
  diff.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
  return diff;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quality_compare ORIGINAL.png RENDERING.png\n");
    return 1;
  }
  try {
    const Rgb8Image original = load_over_white(argv[1]);
    const Rgb8Image rendering = load_over_white(argv[2]);
    if (original.width != rendering.width || original.height != rendering.height) {
      std::fprintf(stderr, "quality_compare: %s is %ux%u but %s is %ux%u\n", argv[1],
                   original.width, original.height, argv[2], rendering.width, rendering.height);
      return 1;
    }
    if (original.rgb.empty()) {
      std::fprintf(stderr, "quality_compare: %s has no pixels\n", argv[1]);
      return 1;
    }
    const Difference d = compare(original, rendering);
    std::printf("mae=%.4f psnr=%.4f r=%.4f g=%.4f b=%.4f\n", d.mae, d.psnr, d.mae_per_channel[0],
                d.mae_per_channel[1], d.mae_per_channel[2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quality_compare: %s\n", e.what());
    return 1;
  }
}
