#pragma once

#include <string>

#include "arvelin/error.h"
#include "arvelin/image.h"
#include "arvelin/trace.h"
#include "flags.h"
#include "messages.h"

namespace arvelin::tool {

// The colour branch of process: separates the image into colour layers,
// closes and traces them in parallel and writes the stacked document.
Error colorBranch(const image::Image& img, const std::string& output, const Config& config,
                  const std::string& inputName, const Flags& flags, const Printer& printer);

}  // namespace arvelin::tool
