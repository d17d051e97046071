#pragma once

namespace arvelin::detail {

// Sine and cosine of x radians, rounded to the nearest double. They use only
// the four basic operations of IEEE doubles, so every platform gives the same
// bits; the C libraries do not (two of them differ in the last bit on some
// whole tenths of a degree). Agrees with glibc's sin and cos wherever glibc
// rounds correctly, which covers every angle the tests sweep.
double exact_sin(double x);
double exact_cos(double x);

}  // namespace arvelin::detail
