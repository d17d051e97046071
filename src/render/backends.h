#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arvelin/centreline.h"
#include "arvelin/error.h"
#include "arvelin/path.h"
#include "arvelin/render.h"
#include "arvelin/sink.h"
#include "render/page_geometry.h"

namespace arvelin::detail {

using backendStateFunc = std::int64_t (*)(const RenderConf& conf, ByteSink& out);
using backendRenderFunc = std::int64_t (*)(const RenderConf& conf, ByteSink& out, const Path* plist,
                                           const imgInfo& info);

// One output backend. Init and Term may be null; their results, like Render's,
// are not looked at.
struct backend {
  std::string Name;  // compared exactly
  BackendInfo Info;
  backendStateFunc Init = nullptr;
  backendRenderFunc Render = nullptr;
  backendStateFunc Term = nullptr;
};

// Adds a backend to the table, which holds "svg" from its first use on. A name
// that is already present is a programming error: the process aborts with
// "already registered: " and the name.
void registerBackend(backend b);

// The backend registered under name, if any.
std::optional<backend> find_backend(std::string_view name);

// The "svg" document of a centre-line trace: the paths as Render writes them, then the
// strokes over them. Errors: "out of memory" as Render's.
Error render_centreline(const RenderConf& conf, ByteSink& out, const Path* plist,
                        std::span<const StrokePath> strokes, std::int64_t width,
                        std::int64_t height);

// The name in double quotes, with backslash escapes for quotes, backslashes,
// control characters, invalid UTF-8 and other characters that do not print.
std::string quote_name(std::string_view name);

}  // namespace arvelin::detail
