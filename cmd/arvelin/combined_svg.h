#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arvelin/error.h"
#include "color_layers.h"

namespace arvelin::tool {

// Stacks the traced layers, in list order, into one SVG document: the head and
// group of the first layer's document, then every further layer's group, then
// one closing tag. The document goes where the output rule says, in one write;
// nothing is written on error. An empty list gives the document of an empty
// drawing of the image's size.
Error renderCombinedSVG(const std::string& output, const std::string& inputName,
                        std::span<const layerData> layers, std::int64_t width, std::int64_t height);

}  // namespace arvelin::tool
