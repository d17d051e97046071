#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arvelin/image.h"

namespace arvelin::image {

// The PNG decoder's row-by-row form; DecodeRows chooses it by the signature.
std::string DecodePngRows(std::span<const std::uint8_t> data, RowSink& sink);

// Hands a whole decoded image on to a started sink, row by row, top row first.
void HandOnRows(const Image& img, RowSink& sink);

}  // namespace arvelin::image
