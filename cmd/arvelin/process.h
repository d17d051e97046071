#pragma once

#include <string>

#include "arvelin/bitmap.h"
#include "arvelin/error.h"
#include "arvelin/image.h"
#include "arvelin/render.h"
#include "arvelin/trace.h"
#include "flags.h"

namespace arvelin::tool {

// Traces one image read whole from the open descriptor `in` and writes its SVG
// where the output rule sends it. inputName is the name typed on the command
// line ("-" for standard input); it only names the output.
Error process(const std::string& output, const Config& config, const std::string& inputName, int in,
              const Flags& flags);

// The dark-pixel test: at least half opaque, and the premultiplied components
// sum to no more than three times the black level of full intensity.
bool isDark(const image::Color16& c, double blacklevel);

// Traces the bitmap and renders it with conf to the destination of the output
// rule.
Error traceAndRender(const std::string& output, const Config& config, const std::string& inputName,
                     const Bitmap& bm, const RenderConf& conf);

}  // namespace arvelin::tool
