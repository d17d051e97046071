#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arvelin/bitmap.h"
#include "arvelin/dark_pixels.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "arvelin/render.h"
#include "arvelin/trace.h"
#include "flags.h"
#include "messages.h"
#include "progress_line.h"

namespace arvelin::tool {

// No input longer than this can hold an image the decoders accept: their
// largest image has image::MaxPixelBytes of samples, and even its stored,
// uncompressed encoding (a filter byte per row, block and chunk headers) is
// only a small fraction longer. Reading stops here rather than fill memory.
inline constexpr std::uint64_t kMaxInputBytes = 2 * image::MaxPixelBytes;

// Reads the whole stream `fd` into data, at most `limit` bytes. A stream whose
// first bytes start no image is left after them, as the decoders refuse it all
// the same. Errors: "read <name>: reason", and the localized report of an input
// longer than `limit`.
Error readInput(int fd, const std::string& inputName, std::uint64_t limit, const Printer& printer,
                std::vector<std::uint8_t>& data);

// Traces one image from the open descriptor `in` and writes its SVG where the
// output rule sends it. A regular file of known length is read by position as the
// decoder needs it (a PNG file a window at a time); standard input and anything
// else are read whole with readInput first. inputName is the name typed on the command
// line ("-" for standard input); it only names the output. `progress`, when
// given, receives the image's share of the progress line.
Error traceFile(const std::string& output, const Config& config, const std::string& inputName,
                int in, const Flags& flags, FileProgress* progress = nullptr);

// The report of a failed trace: the library's text, localized, and the cause,
// since memory that could not be had is the only one: "tracing failed: out of
// memory".
Error traceFailure(const Printer& printer, const Error& libraryError);

// The dark-pixel test, the library's.
using arvelin::isDark;

// Traces the bitmap and renders it with conf to the destination of the output
// rule.
Error traceAndRender(const std::string& output, const Config& config, const std::string& inputName,
                     const Bitmap& bm, const RenderConf& conf, FileProgress* progress = nullptr);

}  // namespace arvelin::tool
