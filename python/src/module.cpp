// arvelin._core: the front door and the tool for the Python package. The package checks
// and converts what callers hand in; these entries take it as checked and trace with the
// GIL released, holding every buffer they read until the trace has returned.

#include <memory>
#include <string>
#include <vector>

#include "binding.h"
#include "tool_main.h"

namespace arvelin::python {

namespace {

// The span points into memory that the buffer request keeps exported, so bytes must not be used
// after held is gone.
struct HeldBytes {
  py::buffer_info held;
  std::span<const std::uint8_t> bytes;
};

HeldBytes holdBytes(const py::buffer& buffer) {
  HeldBytes h{buffer.request(), {}};
  const py::buffer_info& b = h.held;
  // The dimension count is tested first because shape[0] and strides[0] need an axis. The stride
  // counts only from two elements up: one byte with stride 4 passes, two bytes with stride 2 do
  // not. An empty buffer passes and gives an empty span.
  if (b.ndim != 1 || b.itemsize != 1 || (b.shape[0] > 1 && b.strides[0] != 1)) {
    throw py::type_error("encoded image must be a contiguous buffer of bytes");
  }
  h.bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(b.ptr),
                                          static_cast<std::size_t>(b.shape[0]));
  return h;
}

template <class T>
T valueOrRaise(Result<T>&& result) {
  // raiseError leaves by throwing, so value() is reached only on success. It sets a Python error,
  // so the GIL must be held again by now.
  if (!result) raiseError(result.error());
  return std::move(result).value();
}

py::str svgOf(Result<std::string>&& result) {
  const std::string svg = valueOrRaise(std::move(result));
  return py::str(svg);
}

std::unique_ptr<NativeDrawing> drawingOf(Result<Drawing>&& result) {
  return std::make_unique<NativeDrawing>(valueOrRaise(std::move(result)));
}

py::str svgFromEncoded(const py::buffer& data, const CallOptions& call) {
  const HeldBytes h = holdBytes(data);
  // The lambda reads h by reference, so h has to be a local that lives until the trace returns. It
  // runs without the GIL and must touch no Python object, only the span.
  return svgOf(traceReleased(call, [&](const Options& o) { return TraceToSvg(h.bytes, o); }));
}

py::str svgFromPixels(const py::array& array, const CallOptions& call) {
  const HeldPixels h = holdPixels(array);
  return svgOf(traceReleased(call, [&](const Options& o) { return TraceToSvg(h.pixels, o); }));
}

std::unique_ptr<NativeDrawing> drawingFromEncoded(const py::buffer& data, const CallOptions& call) {
  const HeldBytes h = holdBytes(data);
  return drawingOf(traceReleased(call, [&](const Options& o) { return TraceImage(h.bytes, o); }));
}

std::unique_ptr<NativeDrawing> drawingFromPixels(const py::array& array, const CallOptions& call) {
  // A wrong dtype or layout throws here, before the trace starts.
  const HeldPixels h = holdPixels(array);
  return drawingOf(traceReleased(call, [&](const Options& o) { return TraceImage(h.pixels, o); }));
}

// pybind11 copies bytes into std::string unchanged, so words that are not valid UTF-8 reach the
// tool as they are.
int runTool(const std::vector<std::string>& args) {
  // args is already a C++ copy, so no Python object is needed during the run. The destructor takes
  // the GIL back on return or on an exception, before pybind11 converts the status.
  py::gil_scoped_release release;
  return tool::runTool(args);
}

}  // namespace

}  // namespace arvelin::python

PYBIND11_MODULE(_core, m) {
  namespace ap = arvelin::python;
  m.doc() = "The tracing library's front door and the command-line tool (internal; use arvelin).";
  ap::registerErrors(m);
  // Comes before the functions that take CallOptions, so that pybind11 can write the class's
  // Python name into their signatures.
  ap::registerOptions(m);
  ap::registerDrawing(m);
  m.def("svg_from_encoded", &ap::svgFromEncoded, ap::py::arg("data"), ap::py::arg("options"));
  m.def("svg_from_pixels", &ap::svgFromPixels, ap::py::arg("pixels"), ap::py::arg("options"));
  m.def("drawing_from_encoded", &ap::drawingFromEncoded, ap::py::arg("data"),
        ap::py::arg("options"));
  m.def("drawing_from_pixels", &ap::drawingFromPixels, ap::py::arg("pixels"),
        ap::py::arg("options"));
  m.def("run_tool", &ap::runTool, ap::py::arg("args"),
        "Runs the command-line tool on the words after its name (bytes) in this process; "
        "returns its exit status. Standard output is closed afterwards: for a process that "
        "ends with the run.");
}
