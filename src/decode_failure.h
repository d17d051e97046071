#pragma once

#include <string_view>

#include "arvelin/error.h"

namespace arvelin {

// The kind of a decoder's failure text. The decoders report in text alone: memory that
// could not be had ends in "out of memory" (with or without the format's prefix), and a
// source that could not be read names the step ("open NAME: ...", "read NAME: ...").
inline ErrorCode decodeFailureCode(std::string_view text) {
  if (text == "out of memory" || text.ends_with(": out of memory")) return ErrorCode::OutOfMemory;
  if (text.starts_with("open ") || text.starts_with("read ")) return ErrorCode::Io;
  return ErrorCode::Decode;
}

}  // namespace arvelin
