#pragma once

#include <cstdint>
#include <string>

namespace arvelin::tool {

// The flag values of one run. The parser writes them once, before any task
// starts; afterwards every task only reads them.
struct Flags {
  std::string output;
  std::int64_t turdsize = 2;
  std::int64_t turnpolicy = 4;
  double alphamax = 1.0;
  bool noOpticurve = false;
  double opttolerance = 0.2;
  double blacklevel = 0.5;
  bool color = false;
  bool faithful = false;    // implies color
  bool centerline = false;  // strokes along the middle of the ink; not with color
  bool forceBlack = false;
  std::int64_t bgDilation = -1;
  bool license = false;
};

}  // namespace arvelin::tool
