#pragma once

// What the WebAssembly toolchain's standard library lacks of C++20, supplied only where
// its feature macros say so. Forced into every unit of the WebAssembly build and of no
// other: a complete standard library never sees these.

#include <version>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>

#if !defined(__cpp_lib_bit_cast)
#include <bit>
namespace std {
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
namespace std {
template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() {
  return unique_ptr<T>(new T);
}
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
}  // namespace std
#endif

// libc++ 14 has floating-point to_chars without announcing it (its from_chars is missing).
#if !defined(__cpp_lib_to_chars) && defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
// The precision forms, through the C library's printf, which prints the exact decimal
// value of the double rounded to the digits asked for, as to_chars does.
inline to_chars_result to_chars(char* first, char* last, double value, chars_format fmt,
                                int precision) {
  if (precision < 0) precision = 6;
  const char* format = "%.*f";
  if (fmt == chars_format::scientific) {
    format = "%.*e";
  } else if (fmt == chars_format::general) {
    format = "%.*g";
  } else if (fmt == chars_format::hex) {
    format = "%.*a";
  }
  const int n = std::snprintf(nullptr, 0, format, precision, value);
  if (n < 0) return {last, errc::value_too_large};
  auto text = make_unique<char[]>(static_cast<size_t>(n) + 1);
  std::snprintf(text.get(), static_cast<size_t>(n) + 1, format, precision, value);
  const char* begin = text.get();
  size_t size = static_cast<size_t>(n);
  // to_chars writes hexadecimal without the "0x" that printf puts after the sign.
  std::string_view sign = (begin[0] == '-') ? "-" : "";
  if (fmt == chars_format::hex) {
    begin += sign.size() + 2;
    size -= sign.size() + 2;
  } else {
    sign = {};
  }
  if (static_cast<size_t>(last - first) < sign.size() + size) {
    return {last, errc::value_too_large};
  }
  first = std::copy(sign.begin(), sign.end(), first);
  std::memcpy(first, begin, size);
  return {first + size, errc{}};
}
}  // namespace std
#endif
