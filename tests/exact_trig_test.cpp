#include "render/exact_trig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "support/xorshift.h"

namespace {

using arvelin::detail::exact_cos;
using arvelin::detail::exact_sin;

// How far apart two doubles of the same sign are, in units of the last place.
std::uint64_t ulps(double a, double b) {
  const auto ia = std::bit_cast<std::int64_t>(a);
  const auto ib = std::bit_cast<std::int64_t>(b);
  return ia > ib ? static_cast<std::uint64_t>(ia - ib) : static_cast<std::uint64_t>(ib - ia);
}

// The page rotation converts degrees exactly this way.
double radians(double degrees) {
  return degrees / 180 * 3.141592653589793;
}

// FNV-1a over the bits of sin and cos of the 3,600 angles 0.0, 0.1, ...
// 359.9 degrees, each rounded to nearest from a 300-bit evaluation: the
// correctly rounded values every build must reproduce.
constexpr std::uint64_t kTenthDegreeDigest = 0xf5ee4c4142e3e2ba;

TEST(ExactTrig, TenthsOfADegreeAreCorrectlyRoundedOnEveryPlatform) {
  std::uint64_t digest = 0xcbf29ce484222325;
  int libraryDiffers = 0;
  for (int k = 0; k < 3600; ++k) {
    const double a = radians(k / 10.0);
    const double s = exact_sin(a);
    const double c = exact_cos(a);
    for (double v : {s, c}) {
      digest ^= std::bit_cast<std::uint64_t>(v);
      digest *= 0x100000001b3;
    }
#ifdef __GLIBC__
    // glibc's functions are accurate to within one unit, not correctly
    // rounded: they may differ in the last bit, never more.
    EXPECT_LE(ulps(s, std::sin(a)), 1u) << k;
    EXPECT_LE(ulps(c, std::cos(a)), 1u) << k;
#endif
    libraryDiffers += (s != std::sin(a)) + (c != std::cos(a));
    // Negative angles mirror the positive ones exactly.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(exact_sin(-a)), std::bit_cast<std::uint64_t>(-s)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(exact_cos(-a)), std::bit_cast<std::uint64_t>(c)) << k;
  }
  EXPECT_EQ(digest, kTenthDegreeDigest);
  std::printf(
      "the C library's sin and cos differ from the correctly rounded values in %d of 7200\n",
      libraryDiffers);
  ::testing::Test::RecordProperty("library_differs", libraryDiffers);
}

TEST(ExactTrig, KnownValues) {
  struct Case {
    double x, sin, cos;
  };
  // Expected values rounded from 4000-bit evaluations. The last two rows are
  // the double closest to a multiple of pi/2, whose reduction needs the most
  // digits of 2/pi, and the largest double.
  const Case cases[] = {
      {1e-8, 1e-8, 1.0},
      {0x1p-27, 0x1p-27, 1.0},
      {0.7853981633974483, 0.7071067811865475, 0.7071067811865476},
      {0.7853981633974484, 0.7071067811865476, 0.7071067811865475},
      {1.5707963267948966, 1.0, 6.123233995736766e-17},
      {3.141592653589793, 1.2246467991473532e-16, -1.0},
      {1e22, -0.8522008497671888, 0.523214785395139},
      {1e300, -0.8178819121159085, -0.5753861119575491},
      {6381956970095103.0 * 0x1p797, 1.0, -4.687165924254628e-19},
      {DBL_MAX, 0.004961954789184062, -0.9999876894265599},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exact_sin(c.x), c.sin) << c.x;
    EXPECT_EQ(exact_cos(c.x), c.cos) << c.x;
  }
  EXPECT_TRUE(std::signbit(exact_sin(-0.0)));
  EXPECT_EQ(exact_cos(-0.0), 1.0);
  for (double x :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(exact_sin(x)));
    EXPECT_TRUE(std::isnan(exact_cos(x)));
  }
}

TEST(ExactTrig, WithinOneUnitOfGlibcAcrossAllMagnitudes) {
#ifndef __GLIBC__
  GTEST_SKIP() << "the reference is glibc's sin and cos";
#endif
  arvelin::XorShift rng(12345);
  for (int i = 0; i < 200000; ++i) {
    // Uniform exponents from 2^-30 up to the largest double.
    const std::uint64_t exponent = 993 + rng.next() % (2046 - 993 + 1);
    const std::uint64_t bits =
        (rng.next() & ((std::uint64_t{1} << 52) - 1)) | (exponent << 52) | (rng.next() & 1) << 63;
    const double x = std::bit_cast<double>(bits);
    ASSERT_LE(ulps(exact_sin(x), std::sin(x)), 1u) << std::hexfloat << x;
    ASSERT_LE(ulps(exact_cos(x), std::cos(x)), 1u) << std::hexfloat << x;
  }
}

}  // namespace
