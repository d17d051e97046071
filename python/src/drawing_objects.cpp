/*
 * Copies a traced drawing into Python tuples, lists and NumPy arrays, and registers the Python
 * class that exposes it. Each layer is walked twice in flat order, first to number its paths and
 * then to describe them, so that tree links become list positions instead of pointers. Strokes
 * take a simpler route, as they have no nesting. The arrays are copies and do not depend on the
 * drawing's lifetime, and the long-running SVG calls work without the GIL.
 */
#include <cstring>
#include <new>
#include <unordered_map>

#include "binding.h"

namespace arvelin::python {

namespace {

// The memcpy calls below treat segments as a flat run of doubles, so padding in Segment would
// shift every later coordinate. Three segments fill a (3, 3, 2) array with 18 doubles.
static_assert(sizeof(Segment) == 6 * sizeof(double), "a segment is three packed points");

// The index must already hold every child of p, because at() throws on a missing one.
py::tuple describePath(const Path& p, const std::unordered_map<const Path*, std::size_t>& index) {
  const auto n = static_cast<py::ssize_t>(p.Curve.N);
  py::array_t<std::int8_t> tags(n);
  auto t = tags.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    t(i) = static_cast<std::int8_t>(p.Curve.Tag[static_cast<std::size_t>(i)]);
  }
  py::array_t<double> points({n, py::ssize_t{3}, py::ssize_t{2}});
  // A path without a fitted curve has N = 0 and possibly a null data pointer, which memcpy must
  // not be given; it yields empty arrays.
  if (n > 0) {
    std::memcpy(points.mutable_data(), p.Curve.C.data(),
                static_cast<std::size_t>(n) * sizeof(Segment));
  }
  py::list children;
  for (const Path& child : Children(p)) children.append(index.at(&child));
  // The enum's value is the character code itself, so 43 becomes the string "+".
  const char sign[2] = {static_cast<char>(p.Sign), '\0'};
  return py::make_tuple(py::str(sign), p.Area, std::move(tags), std::move(points), children);
}

py::tuple describeStroke(const StrokePath& s) {
  const auto n = static_cast<py::ssize_t>(s.Tag.size());
  py::array_t<std::int8_t> tags(n);
  auto t = tags.mutable_unchecked<1>();
  for (py::ssize_t i = 0; i < n; ++i) {
    t(i) = static_cast<std::int8_t>(s.Tag[static_cast<std::size_t>(i)]);
  }
  py::array_t<double> points({n, py::ssize_t{3}, py::ssize_t{2}});
  if (n > 0) {
    // The count comes from Tag, so C must hold at least as many segments.
    std::memcpy(points.mutable_data(), s.C.data(), static_cast<std::size_t>(n) * sizeof(Segment));
  }
  py::array_t<double> start(2);
  auto p = start.mutable_unchecked<1>();
  p(0) = s.Start.X;
  p(1) = s.Start.Y;
  return py::make_tuple(s.Width, s.Closed, std::move(start), std::move(tags), std::move(points));
}

}  // namespace

py::list describeStrokes(const Drawing& drawing) {
  py::list strokes;
  for (const StrokePath& s : drawing.Strokes) strokes.append(describeStroke(s));
  return strokes;
}

py::list describeDrawing(const Drawing& drawing) {
  py::list layers;
  for (const Layer& layer : drawing.Layers) {
    // Indices first, so that a path's children can be named before they are described;
    // walking the flat list needs no recursion however deeply paths nest.
    std::unordered_map<const Path*, std::size_t> index;
    // The size is read before the insertion, so the first path gets 0, the second 1.
    for (const Path& p : layer.Paths) index.emplace(&p, index.size());
    py::list paths;
    for (const Path& p : layer.Paths) paths.append(describePath(p, index));
    py::list top;
    // An empty layer has a null head, which gives an empty list.
    for (const Path& p : Siblings(layer.Paths.head())) top.append(index.at(&p));
    layers.append(
        py::make_tuple(layer.Colour.R, layer.Colour.G, layer.Colour.B, layer.Base, paths, top));
  }
  return layers;
}

void registerDrawing(py::module_& m) {
  py::class_<NativeDrawing>(m, "NativeDrawing",
                            "A traced drawing as the library holds it (internal).")
      .def_property_readonly("width", [](const NativeDrawing& n) { return n.drawing.Width; })
      .def_property_readonly("height", [](const NativeDrawing& n) { return n.drawing.Height; })
      .def_property_readonly("mode",
                             [](const NativeDrawing& n) {
                               const Mode mode = n.drawing.TracedAs;
                               return mode == Mode::Centreline     ? 3
                                      : mode == Mode::Faithful     ? 2
                                      : mode == Mode::ColourLayers ? 1
                                                                   : 0;
                             })
      .def("describe", [](const NativeDrawing& n) { return describeDrawing(n.drawing); })
      .def("describe_strokes", [](const NativeDrawing& n) { return describeStrokes(n.drawing); })
      .def("to_svg",
           [](const NativeDrawing& n) {
             const Drawing& d = n.drawing;
             std::string svg;
             {
               // The inner block ends the release, so the GIL is held again before any Python
               // object is made or exception raised.
               py::gil_scoped_release release;
               svg = ToSvg(d);
             }
             // An empty result is treated as memory running out; pybind11 turns bad_alloc into
             // MemoryError.
             if (svg.empty()) throw std::bad_alloc();
             return py::str(svg);
           })
      .def("write", [](const NativeDrawing& n, const std::string& path) {
        const Drawing& d = n.drawing;
        Error err;
        {
          py::gil_scoped_release release;
          err = WriteSvgFile(d, path);
        }
        // Raising needs the GIL, hence the error is carried out of the block first.
        if (err) raiseError(err);
      });
}

}  // namespace arvelin::python
