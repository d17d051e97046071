#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "arvelin/error.h"
#include "arvelin/path.h"
#include "arvelin/sink.h"

namespace arvelin {

// Marks a size, margin, resolution or scale that is not given (exact compare).
inline constexpr double Unset = 1e30;

struct Dim {
  double X = Unset;
  double D = 0;  // 0: the backend's default unit
};

struct BackendInfo {
  bool Fixed = false;
  bool Pixel = true;
};

struct RenderConf {
  std::shared_ptr<BackendInfo> Backend;
  bool Debug = false;
  Dim Width_d;
  Dim Height_d;
  double Rx = Unset;
  double Ry = Unset;
  double Sx = Unset;
  double Sy = Unset;
  double Stretch = 1;
  Dim Lmar_d;
  Dim Rmar_d;
  Dim Tmar_d;
  Dim Bmar_d;
  double Angle = 0;
  std::int64_t Paperwidth = 612;
  std::int64_t Paperheight = 792;
  std::int64_t Tight = 0;
  double Unit = 10;
  bool Compress = false;
  std::int64_t Pslevel = 2;
  std::int64_t Color = 0;
  std::int64_t Fillcolor = 0xffffff;
  double Gamma = 2.2;
  std::int64_t Longcoding = 0;
  bool Opaque = false;
  std::int64_t Grouping = 1;
};

RenderConf NewRenderConf();

// Writes the document of a path list (head may be null) with the named backend.
// The only error is "unsupported backend: \"name\"".
Error Render(std::string_view backend, const RenderConf& conf, ByteSink& out, const Path* plist,
             std::int64_t width, std::int64_t height);

// Creates or truncates the file (mode 0644) and renders into it. Errors: an
// unknown backend, or the system's text when the file cannot be created or
// closed; errors of writing are not reported.
Error RenderFile(std::string_view backend, const RenderConf& conf, const std::string& path,
                 const Path* plist, std::int64_t width, std::int64_t height);

}  // namespace arvelin
