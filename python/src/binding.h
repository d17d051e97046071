#pragma once

// The parts of the extension module, each registered on the module by its own unit.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "arvelin/front_door.h"
#include "arvelin/thread_pool.h"

namespace arvelin::python {

namespace py = pybind11;

// The options of one call as the package hands them over, already checked by type.
struct CallOptions {
  Options options;
  std::optional<std::size_t> threads;  // a pool of this many places for the call
};

// A caller's pixels: the buffer, held (and the object behind it kept alive) for as long
// as this lives, and the front door's view of it.
struct HeldPixels {
  py::buffer_info held;
  PixelBuffer pixels;
};

// The array as the front door reads it, without a copy; ValueError/TypeError when its
// shape, element type or layout cannot be read as one (the package copies such arrays
// into C order first).
HeldPixels holdPixels(const py::array& array);

// Raises the Python exception for a failure of the library.
[[noreturn]] void raiseError(const Error& err);

// Runs trace(options) with the GIL released, on a pool of its own when the call asks
// for one. Whatever Python objects the trace reads must be held by the caller.
template <class Trace>
auto traceReleased(const CallOptions& call, Trace&& trace) {
  Options options = call.options;
  py::gil_scoped_release release;
  std::optional<ThreadPool> pool;
  if (call.threads) {
    pool.emplace(*call.threads);
    options.Executor = &*pool;
  }
  return trace(options);
}

// A traced drawing handed to Python, which owns it; never copied.
struct NativeDrawing {
  explicit NativeDrawing(Drawing d) : drawing(std::move(d)) {}
  NativeDrawing(const NativeDrawing&) = delete;
  NativeDrawing& operator=(const NativeDrawing&) = delete;
  Drawing drawing;
};

void registerErrors(py::module_& m);
void registerOptions(py::module_& m);
void registerDrawing(py::module_& m);

// The Python description of a drawing: a list of layers (r, g, b, base, paths, top) where
// paths holds every path in the list's flat order as (sign, area, tags, points, children)
// and children and top are indices into paths.
py::list describeDrawing(const Drawing& drawing);
// The drawing's strokes: a list of (width, closed, start, tags, points), start an array
// of two and tags and points as a path's.
py::list describeStrokes(const Drawing& drawing);

}  // namespace arvelin::python
