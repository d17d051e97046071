#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arvelin/colour.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "arvelin/trace.h"
#include "flags.h"
#include "messages.h"
#include "progress_line.h"

namespace arvelin::tool {

// The colour branch of process: separates the image into colour layers, closes and
// traces them at once and writes the stacked document where the output rule says.
// Errors are in the printer's language.
Error colorBranch(const image::Image& img, const std::string& output, const Config& config,
                  const std::string& inputName, const Flags& flags, const Printer& printer,
                  FileProgress* progress = nullptr);

// Writes the combined document of traced layers where the output rule says, in one
// write; nothing is written on error.
Error renderCombinedSVG(const std::string& output, const std::string& inputName,
                        std::span<const layerData> layers, std::int64_t width, std::int64_t height);

}  // namespace arvelin::tool
