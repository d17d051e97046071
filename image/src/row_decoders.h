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

// Hands a whole decoded image on to a started sink, row by row, top row first.
void HandOnRows(const Image& img, RowSink& sink);

}  // namespace arvelin::image
