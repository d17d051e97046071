#include "render/exact_trig.h"

#include <array>
#include <cstdint>
#include <cstring>

// Each result is computed in double-double arithmetic (an unevaluated sum of
// two doubles, about 106 bits) and rounded once at the end; the error before
// that rounding is near 2^-100 of the result, so the nearest double is found
// unless the true value lies closer than that to a rounding boundary. The
// operations below must be evaluated exactly as written: the build forbids
// fused multiply-adds, which would break the error-free transformations.

namespace arvelin::detail {

namespace {

struct dd {
  double hi;
  double lo;
};

// hi + lo == a + b exactly, hi the rounded sum.
dd two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// The same for |a| >= |b|.
dd quick_two_sum(double a, double b) {
  const double s = a + b;
  const double e = b - (s - a);
  return {s, e};
}

// Splits a into two halves of 26 bits each, so that their products are exact.
dd split(double a) {
  const double t = 134217729.0 * a;  // 2^27 + 1
  const double hi = t - (t - a);
  return {hi, a - hi};
}

// hi + lo == a * b exactly.
dd two_prod(double a, double b) {
  const double p = a * b;
  const dd as = split(a);
  const dd bs = split(b);
  const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

dd add(dd x, dd y) {
  dd s = two_sum(x.hi, y.hi);
  const dd t = two_sum(x.lo, y.lo);
  s.lo = s.lo + t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo = s.lo + t.lo;
  return quick_two_sum(s.hi, s.lo);
}

dd mul(dd x, dd y) {
  dd p = two_prod(x.hi, y.hi);
  p.lo = p.lo + (x.hi * y.lo + x.lo * y.hi);
  return quick_two_sum(p.hi, p.lo);
}

dd neg(dd x) {
  return {-x.hi, -x.lo};
}

// 1/n! for n = 0 to 31, each as the double-double nearest it.
constexpr std::array<dd, 32> kInverseFactorial{{
    {1.0, 0.0},                                         // 1/0!
    {1.0, 0.0},                                         // 1/1!
    {0.5, 0.0},                                         // 1/2!
    {0.16666666666666666, 9.25185853854297e-18},        // 1/3!
    {0.041666666666666664, 2.3129646346357427e-18},     // 1/4!
    {0.008333333333333333, 1.1564823173178714e-19},     // 1/5!
    {0.001388888888888889, -5.300543954373577e-20},     // 1/6!
    {0.0001984126984126984, 1.7209558293420705e-22},    // 1/7!
    {2.48015873015873e-05, 2.1511947866775882e-23},     // 1/8!
    {2.7557319223985893e-06, -1.858393274046472e-22},   // 1/9!
    {2.755731922398589e-07, 2.3767714622250297e-23},    // 1/10!
    {2.505210838544172e-08, -1.448814070935912e-24},    // 1/11!
    {2.08767569878681e-09, -1.20734505911326e-25},      // 1/12!
    {1.6059043836821613e-10, 1.2585294588752098e-26},   // 1/13!
    {1.1470745597729725e-11, 2.0655512752830745e-28},   // 1/14!
    {7.647163731819816e-13, 7.03872877733453e-30},      // 1/15!
    {4.779477332387385e-14, 4.399205485834081e-31},     // 1/16!
    {2.8114572543455206e-15, 1.6508842730861433e-31},   // 1/17!
    {1.5619206968586225e-16, 1.1910679660273754e-32},   // 1/18!
    {8.22063524662433e-18, 2.2141894119604265e-34},     // 1/19!
    {4.110317623312165e-19, 1.4412973378659527e-36},    // 1/20!
    {1.9572941063391263e-20, -1.3643503830087908e-36},  // 1/21!
    {8.896791392450574e-22, -7.911402614872376e-38},    // 1/22!
    {3.868170170630684e-23, -8.843177655482344e-40},    // 1/23!
    {1.6117375710961184e-24, -3.6846573564509766e-41},  // 1/24!
    {6.446950284384474e-26, -1.9330404233703465e-42},   // 1/25!
    {2.4795962632247976e-27, -1.2953730964765229e-43},  // 1/26!
    {9.183689863795546e-29, 1.4303150396787322e-45},    // 1/27!
    {3.279889237069838e-30, 1.5117542744029879e-46},    // 1/28!
    {1.1309962886447716e-31, 1.0498015412959506e-47},   // 1/29!
    {3.7699876288159054e-33, 2.5870347832750324e-49},   // 1/30!
    {1.216125041553518e-34, 5.586290567888806e-51},     // 1/31!
}};

// pi/2 as a double-double.
constexpr dd kHalfPi{1.5707963267948966, 6.123233995736766e-17};

// The binary digits of 2/pi, 32 to a word, from the first after the point:
// enough for the largest doubles, whose reduction needs digits down to 2^-1300.
constexpr std::array<std::uint32_t, 48> kTwoOverPi{
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab, 0xdebbc561,
    0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484,
    0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b,
    0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d,
    0xa9e39161, 0x5ee61b08, 0x6599855f, 0x14a06840, 0x8dffd880, 0x4d732731, 0x06061556, 0xca73a8c9,
};

// Series of sin and cos on |r| <= pi/4, where the terms up to r^31 leave an
// error below 2^-110 of the result.
dd sin_series(dd r) {
  const dd minus_z = neg(mul(r, r));
  dd s = kInverseFactorial[31];
  for (int n = 29; n >= 1; n -= 2) s = add(mul(s, minus_z), kInverseFactorial[n]);
  return mul(s, r);
}

dd cos_series(dd r) {
  const dd minus_z = neg(mul(r, r));
  dd s = kInverseFactorial[30];
  for (int n = 28; n >= 0; n -= 2) s = add(mul(s, minus_z), kInverseFactorial[n]);
  return s;
}

// x = n * pi/2 + r with |r| <= pi/4, for finite x > pi/4. x * 2/pi is formed
// exactly enough in integer arithmetic: x's 53-bit significand times a window
// of 320 digits of 2/pi, skipping the digits that only add multiples of 4.
struct reduced {
  int quadrant;  // n mod 4
  dd r;
};

reduced reduce(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;  // x == mantissa * 2^e

  constexpr int kWords = 10;
  const int first = e - 2 >= 32 ? (e - 2) / 32 : 0;
  // product = mantissa * digits, in 32-bit limbs, most significant first.
  std::array<std::uint32_t, kWords + 2> product{};
  const std::uint64_t mlo = mantissa & 0xffffffff;
  const std::uint64_t mhi = mantissa >> 32;
  for (int k = kWords - 1; k >= 0; --k) {
    const std::uint64_t w = kTwoOverPi[static_cast<std::size_t>(first + k)];
    // Adds (mhi * 2^32 + mlo) * w at limb positions k+2 (lowest) and up.
    std::uint64_t carry = 0;
    std::uint64_t t = product[static_cast<std::size_t>(k + 2)] + mlo * w;
    product[static_cast<std::size_t>(k + 2)] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
    t = product[static_cast<std::size_t>(k + 1)] + mhi * w + carry;
    product[static_cast<std::size_t>(k + 1)] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
    for (int j = k; j >= 0 && carry != 0; --j) {
      t = product[static_cast<std::size_t>(j)] + carry;
      product[static_cast<std::size_t>(j)] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  // The product has 32 * (kWords + 2) bits, of which the lowest
  // 32 * (first + kWords) - e are below the binary point.
  const int total = 32 * (kWords + 2);
  const int point = total - (32 * (first + kWords) - e);  // bits above the point
  auto bit = [&](int i) {                                 // bit i counted from the top, 0-based
    return (product[static_cast<std::size_t>(i / 32)] >> (31 - i % 32)) & 1u;
  };
  int quadrant = static_cast<int>(bit(point - 2) * 2 + bit(point - 1));
  // Round to the nearest quadrant: a fraction of one half or more counts
  // from the next one, downwards.
  const bool upper = bit(point) != 0;
  if (upper) {
    quadrant = (quadrant + 1) & 3;
    // 1 - fraction: the two's complement of the fraction bits.
    unsigned carry = 1;
    for (int i = total - 1; i >= point; --i) {
      std::uint32_t& limb = product[static_cast<std::size_t>(i / 32)];
      const std::uint32_t mask = 1u << (31 - i % 32);
      const unsigned sum = ((limb & mask) == 0 ? 1u : 0u) + carry;
      limb = (sum & 1u) != 0 ? (limb | mask) : (limb & ~mask);
      carry = sum >> 1;
    }
  }
  // The first set bit of the fraction and the 128 that follow it.
  int lead = point;
  while (lead < total && bit(lead) == 0) ++lead;
  auto chunk = [&](int from, int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | (from + i < total ? bit(from + i) : 0u);
    return static_cast<double>(v);
  };
  // fraction = (c1 * 2^-53 + c2 * 2^-106 + c3 * 2^-128) * 2^-(lead - point), all exact.
  double scale = 1;
  for (int i = point; i < lead + 1; ++i) scale = scale * 0.5;
  const double c1 = chunk(lead, 53) * (scale * 0x1p-52);
  const double c2 = chunk(lead + 53, 53) * (scale * 0x1p-105);
  const double c3 = chunk(lead + 106, 22) * (scale * 0x1p-127);
  dd fraction = quick_two_sum(c1, c2);
  fraction = add(fraction, dd{c3, 0});
  dd r = mul(fraction, kHalfPi);
  if (upper) r = neg(r);
  return {quadrant, r};
}

struct sin_cos {
  double sin;
  double cos;
};

// Both, for finite x with |x| >= 2^-27.
sin_cos evaluate(double x) {
  const double ax = x < 0 ? -x : x;
  reduced red{0, {ax, 0}};
  if (ax > 0.7853981633974483) red = reduce(ax);
  const double s = sin_series(red.r).hi;
  const double c = cos_series(red.r).hi;
  sin_cos out{};
  switch (red.quadrant) {
    case 0:
      out = {s, c};
      break;
    case 1:
      out = {c, -s};
      break;
    case 2:
      out = {-s, -c};
      break;
    default:
      out = {-c, s};
      break;
  }
  if (x < 0) out.sin = -out.sin;
  return out;
}

bool tiny(double x) {
  return -0x1p-27 < x && x < 0x1p-27;
}

bool finite(double x) {
  return x - x == 0;
}

}  // namespace

// Below 2^-27 the rounded results are x and 1 exactly; NaN and infinities
// give NaN, as the C libraries do.
double exact_sin(double x) {
  if (!finite(x)) return x - x;
  if (tiny(x)) return x;
  return evaluate(x).sin;
}

double exact_cos(double x) {
  if (!finite(x)) return x - x;
  if (tiny(x)) return 1;
  return evaluate(x).cos;
}

}  // namespace arvelin::detail
