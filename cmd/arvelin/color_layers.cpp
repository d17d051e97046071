#include "color_layers.h"

namespace arvelin::tool {

// Placeholder until the colour-layer work lands.
Error colorBranch(const image::Image&, const std::string&, const Config&, const std::string&,
                  const Flags&, const Printer&) {
  return Error("colour layers are not available yet");
}

}  // namespace arvelin::tool
