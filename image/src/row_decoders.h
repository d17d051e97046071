#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arvelin/image.h"

namespace arvelin::image {

// The PNG decoder reading from a source, whole and row by row; Decode and DecodeRows
// choose them by the signature.
DecodeResult DecodePngSource(Source& source);
Error DecodePngRows(Source& source, RowSink& sink);

// The BMP decoder row by row, over the whole file: the rows of every variant are made one
// at a time, bottom-up and run-length coded ones included, and an embedded PNG goes to the
// PNG row decoder.
Error DecodeBmpRows(std::span<const std::uint8_t> data, RowSink& sink);

// The error the PNG and BMP decoders would give a whole file that starts with `head`, when
// these bytes already decide it; empty when they do not (the file may be sound, or the
// verdict needs bytes past them). Nothing past the headers is looked at.
Error PngHeaderError(std::span<const std::uint8_t> head);
Error BmpHeaderError(std::span<const std::uint8_t> head);

// Hands a whole decoded image on to a started sink, row by row, top row first.
void HandOnRows(const Image& img, RowSink& sink);

}  // namespace arvelin::image
