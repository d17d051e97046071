#include "render/backends.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "render/svg_writer.h"

namespace arvelin {

namespace detail {

namespace {

class backendTable {
 public:
  backendTable() { add(backend{"svg", BackendInfo{false, true}, nullptr, page_svg, nullptr}); }

  void add(backend b) {
    std::unique_lock lock(mu_);
    if (by_name_.contains(b.Name)) {
      // Two backends under one name is a bug in the program, not in its input.
      std::string message = "already registered: " + b.Name + "\n";
      std::fwrite(message.data(), 1, message.size(), stderr);
      std::abort();
    }
    std::string name = b.Name;
    by_name_.emplace(std::move(name), std::move(b));
  }

  std::optional<backend> find(std::string_view name) const {
    std::shared_lock lock(mu_);
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
      return std::nullopt;
    }
    return it->second;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, backend, std::less<>> by_name_;
};

// Built on first use, which the language makes thread-safe, so "svg" is in
// place before any render can look for it.
backendTable& backends() {
  static backendTable table;
  return table;
}

// Decodes one UTF-8 sequence at the start of s. Returns the code point and its
// length, or length 0 for an invalid, overlong, surrogate or truncated one.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  std::size_t len;
  char32_t r;
  unsigned char lo = 0x80;
  unsigned char hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    r = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    r = b0 & 0x0f;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    r = b0 & 0x07;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // beyond U+10FFFF
  } else {
    return {0, 0};
  }
  if (s.size() < len) {
    return {0, 0};
  }
  for (std::size_t i = 1; i < len; i++) {
    unsigned char b = byte(i);
    unsigned char min = i == 1 ? lo : 0x80;
    unsigned char max = i == 1 ? hi : 0xbf;
    if (b < min || b > max) {
      return {0, 0};
    }
    r = (r << 6) | (b & 0x3f);
  }
  return {r, len};
}

// Whether a non-ASCII code point shows as itself in a message: not a control,
// format or separator character, not a space other than U+0020, not private
// use and not a noncharacter.
bool prints(char32_t r) {
  struct range {
    char32_t lo, hi;
  };
  static constexpr range hidden[] = {
      {0x80, 0xa0},       {0xad, 0xad},        {0x600, 0x605},     {0x61c, 0x61c},
      {0x6dd, 0x6dd},     {0x70f, 0x70f},      {0x890, 0x891},     {0x8e2, 0x8e2},
      {0x1680, 0x1680},   {0x180e, 0x180e},    {0x2000, 0x200f},   {0x2028, 0x202f},
      {0x205f, 0x206f},   {0x3000, 0x3000},    {0xe000, 0xf8ff},   {0xfdd0, 0xfdef},
      {0xfeff, 0xfeff},   {0xfff9, 0xfffb},    {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},  {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f}, {0xf0000, 0x10ffff},
  };
  if ((r & 0xfffe) == 0xfffe) {
    return false;  // U+xxFFFE and U+xxFFFF are noncharacters in every plane
  }
  for (const range& h : hidden) {
    if (r >= h.lo && r <= h.hi) {
      return false;
    }
  }
  return true;
}

void append_hex(std::string& out, unsigned long value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += hex[(value >> shift) & 0xf];
  }
}

}  // namespace

void registerBackend(backend b) {
  backends().add(std::move(b));
}

std::optional<backend> find_backend(std::string_view name) {
  return backends().find(name);
}

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  while (!name.empty()) {
    auto b0 = static_cast<unsigned char>(name[0]);
    if (b0 < 0x80) {
      name.remove_prefix(1);
      switch (b0) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(b0);
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      if (b0 < 0x20 || b0 == 0x7f) {
        out += "\\x";
        append_hex(out, b0, 2);
      } else {
        out += static_cast<char>(b0);
      }
      continue;
    }
    auto [r, len] = decode_utf8(name);
    if (len == 0) {
      out += "\\x";
      append_hex(out, b0, 2);
      name.remove_prefix(1);
      continue;
    }
    if (prints(r)) {
      out.append(name.substr(0, len));
    } else if (r < 0x10000) {
      out += "\\u";
      append_hex(out, r, 4);
    } else {
      out += "\\U";
      append_hex(out, r, 8);
    }
    name.remove_prefix(len);
  }
  out += '"';
  return out;
}

Error render_centreline(const RenderConf& conf, ByteSink& out, const Path* plist,
                        std::span<const StrokePath> strokes, std::int64_t width,
                        std::int64_t height) {
  imgInfo info;
  info.Pixwidth = width;
  info.Pixheight = height;
  calc_dimensions(conf, BackendInfo{false, true}, info, plist, strokes);
  try {
    page_svg_strokes(conf, out, plist, strokes, info);
  } catch (const std::bad_alloc&) {
    return Error(ErrorCode::OutOfMemory, "out of memory");
  }
  return {};
}

}  // namespace detail

RenderConf NewRenderConf() {
  return RenderConf{};
}

Error Render(std::string_view name, const RenderConf* conf, ByteSink& out, const Path* plist,
             std::int64_t width, std::int64_t height) {
  std::optional<detail::backend> b = detail::find_backend(name);
  if (!b) {
    return Error(ErrorCode::InvalidArgument, "unsupported backend: " + detail::quote_name(name));
  }
  const RenderConf defaults = NewRenderConf();
  if (conf == nullptr) {
    conf = &defaults;
  }

  detail::imgInfo info;
  info.Pixwidth = width;
  info.Pixheight = height;
  detail::calc_dimensions(*conf, b->Info, info, plist);

  // The writer's buffers are the only memory a render takes; when they cannot be had
  // the caller hears so, and a FileSink keeps the file as it was.
  try {
    if (b->Init != nullptr) {
      b->Init(*conf, out);
    }
    if (b->Render != nullptr) {
      b->Render(*conf, out, plist, info);
    }
    if (b->Term != nullptr) {
      b->Term(*conf, out);
    }
  } catch (const std::bad_alloc&) {
    return Error(ErrorCode::OutOfMemory, "out of memory");
  }
  return {};
}

Error Render(std::string_view name, const RenderConf& conf, ByteSink& out, const Path* plist,
             std::int64_t width, std::int64_t height) {
  return Render(name, &conf, out, plist, width, height);
}

Error RenderFile(std::string_view name, const RenderConf* conf, const std::string& path,
                 const Path* plist, std::int64_t width, std::int64_t height) {
  // An unknown backend is reported before the file is opened, so that a
  // mistyped name never truncates an existing document.
  if (!detail::find_backend(name)) {
    return Error(ErrorCode::InvalidArgument, "unsupported backend: " + detail::quote_name(name));
  }

  FileSink file;
  if (Error err = file.Open(path)) {
    return err;
  }
  if (Error err = Render(name, conf, file, plist, width, height)) {
    return err;  // the sink's destructor leaves the file as it was
  }
  return file.Commit();
}

Error RenderFile(std::string_view name, const RenderConf& conf, const std::string& path,
                 const Path* plist, std::int64_t width, std::int64_t height) {
  return RenderFile(name, &conf, path, plist, width, height);
}

}  // namespace arvelin
