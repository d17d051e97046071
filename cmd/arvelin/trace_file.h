#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arvelin/error.h"
#include "arvelin/front_door.h"
#include "arvelin/image.h"
#include "messages.h"
#include "progress_line.h"
#include "run_context.h"

namespace arvelin::tool {

// No input longer than this can hold an image the decoders accept; reading stops
// here rather than fill memory.
inline constexpr std::uint64_t kMaxInputBytes = image::MaxFileBytes;

// Reads the whole stream `fd` into data, at most `limit` bytes. A stream whose
// first bytes already decide that the decoders refuse it (no image's signature, a
// header they cannot decode) is left there, and the error is theirs, as the decode
// of the whole stream would give it. Other errors: "read <name>: reason", and the
// localized report of an input longer than `limit`.
Error readInput(int fd, const std::string& inputName, std::uint64_t limit, const Printer& printer,
                std::vector<std::uint8_t>& data);

// Traces one image from the open descriptor `in` and writes its SVG where the
// output rule sends it. A regular file of known length is read by position as the
// decoder needs it (a PNG file a window at a time); standard input and anything
// else are read whole with readInput first. inputName is the name typed on the command
// line ("-" for standard input); it only names the output. `progress`, when
// given, receives the image's share of the progress line. Errors are final texts in the
// printer's language.
Error traceFile(const RunContext& run, const std::string& output, const std::string& inputName,
                int in, FileProgress* progress = nullptr);

// The second half of traceFile: traces the decoded picture through the front door, its
// progress reported into `progress` (null: none), and writes the document.
Error traceAndWrite(const RunContext& run, DecodedPicture picture, const std::string& output,
                    const std::string& inputName, FileProgress::Share* progress = nullptr);

// Writes the document of a drawing to the destination of the output rule: through
// standard output, or replacing the file whole.
Error writeDocument(const RunContext& run, const std::string& output, const std::string& inputName,
                    const Drawing& drawing);

}  // namespace arvelin::tool
