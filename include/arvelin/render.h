#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "arvelin/error.h"
#include "arvelin/path.h"
#include "arvelin/sink.h"

namespace arvelin {

// Marks a size, margin, resolution or scale that is not given. Every test
// against it is an exact comparison, so a NaN counts as given.
inline constexpr double Unset = 1e30;

// A length X in units of D, where D is the size of one unit in the backend's
// own unit (pixels for a pixel backend, points otherwise). D = 0 selects the
// backend's default unit: pixels for a pixel backend, inches otherwise.
struct Dim {
  double X = Unset;
  double D = 0;
};

// Flags a backend declares about itself.
struct BackendInfo {
  bool Fixed = false;  // pages of a fixed paper size: the drawing is fitted and centred
  bool Pixel = true;   // unit is the pixel: scales Sx/Sy apply instead of resolutions Rx/Ry
};

// Render parameters; NewRenderConf() gives the defaults. Which flags apply
// (fixed page, pixel unit) is the selected backend's own affair: Render takes
// them from the backend, never from this record.
struct RenderConf {
  bool Debug = false;  // draw each path's pixel outline instead of its fitted curve
  Dim Width_d;
  Dim Height_d;
  double Rx = Unset;  // pixels per inch (non-pixel backends)
  double Ry = Unset;
  double Sx = Unset;  // output pixels per input pixel (pixel backends)
  double Sy = Unset;
  double Stretch = 1;  // height relative to width when the size is derived
  Dim Lmar_d;
  Dim Rmar_d;
  Dim Tmar_d;
  Dim Bmar_d;
  double Angle = 0;  // degrees, counter-clockwise on the page
  std::int64_t Paperwidth = 612;
  std::int64_t Paperheight = 792;
  std::int64_t Tight = 0;  // nonzero: crop the page to the curves' exact bounding box
  double Unit = 10;        // output coordinate units per pixel in path data
  std::int64_t Color = 0;  // 0xRRGGBB
  std::int64_t Fillcolor = 0xffffff;
  bool Opaque = false;
  std::int64_t Grouping = 1;  // 0, 1 or 2
};

// The defaults.
RenderConf NewRenderConf();

// Writes the document of a path list (head may be null) with the named backend.
// Errors: "unsupported backend: " and the name quoted (nothing is written then),
// and "out of memory" when the writer's buffers cannot be had (the document is
// then cut short). The record is only read, so one RenderConf may serve several
// renderings at once.
Error Render(std::string_view backend, const RenderConf& conf, ByteSink& out, const Path* plist,
             std::int64_t width, std::int64_t height);

// As above; a null conf renders with the defaults.
Error Render(std::string_view backend, const RenderConf* conf, ByteSink& out, const Path* plist,
             std::int64_t width, std::int64_t height);

// Renders into the file through a FileSink: the file is replaced only by a
// whole document; after any failure it is as it was. A new file gets mode 0644
// before the umask. Errors: an unknown backend (reported before the file is
// touched), "out of memory" (the file is left as it was), or the system's text
// when the file cannot be created, written,
// closed or put in place, in the form "open out.svg: No such file or directory"
// ("write", "close", "rename" likewise), naming the path as given.
Error RenderFile(std::string_view backend, const RenderConf& conf, const std::string& path,
                 const Path* plist, std::int64_t width, std::int64_t height);

// As above; a null conf renders with the defaults.
Error RenderFile(std::string_view backend, const RenderConf* conf, const std::string& path,
                 const Path* plist, std::int64_t width, std::int64_t height);

}  // namespace arvelin
