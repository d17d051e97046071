#pragma once

// The tracer's flags as both launchers (Qt and Win32) read a command line: one
// table, so that the two cannot come to disagree with each other.

#include <array>
#include <string_view>

namespace arvelin::gui {

// The flags of the tracer's command line, as it reads them: a flag taking a
// value takes the rest of its word, or else the next word, whatever it holds.
struct TracerFlag {
  char shorthand;
  std::string_view name;
  bool takesValue;
};
inline constexpr std::array<TracerFlag, 15> kTracerFlags{{
    {'o', "output", true},
    {'t', "turdsize", true},
    {'z', "turnpolicy", true},
    {'a', "alphamax", true},
    {'n', "no-opticurve", false},
    {'O', "opttolerance", true},
    {'k', "blacklevel", true},
    {'C', "color", false},
    {'F', "faithful", false},
    {'L', "centerline", false},
    {'K', "force-black", false},
    {'b', "bg-dilation", true},
    {'l', "license", false},
    {'h', "help", false},
    {'v', "version", false},
}};
inline constexpr char kFaithful = 'F';

// The flag of a long name ("turdsize", without the dashes); nullptr for none.
constexpr const TracerFlag* tracerFlagNamed(std::string_view name) {
  for (const TracerFlag& flag : kTracerFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// The flag of a letter ('t'); nullptr for none.
constexpr const TracerFlag* tracerFlagLettered(char letter) {
  for (const TracerFlag& flag : kTracerFlags) {
    if (flag.shorthand == letter) return &flag;
  }
  return nullptr;
}

}  // namespace arvelin::gui
