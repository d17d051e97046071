/*
 * Gives Python a constructor that packs the settings of one call into a CallOptions, which the
 * tracing entries then take.
 */
#include <cstdint>
#include <optional>

#include "binding.h"

namespace arvelin::python {

namespace {

// The package has checked every value's type and range; the numbers go to the library
// as the tool passes its flags on.
CallOptions makeOptions(std::int64_t turdsize, std::int64_t turnpolicy, double alphamax,
                        bool opticurve, double opttolerance, double blacklevel, int mode,
                        bool forceBlack, std::int64_t bgDilation,
                        std::optional<std::size_t> threads) {
  // Guards the table lookup below: its last index is 3, so -1 or 4 would read outside it.
  if (mode < 0 || mode > 3) throw py::value_error("mode must be 0, 1, 2 or 3");
  CallOptions call;
  Options& o = call.options;
  o.TurdSize = turdsize;
  o.TurnPolicy = static_cast<TurnPolicy>(turnpolicy);
  o.AlphaMax = alphamax;
  o.OptiCurve = opticurve;
  o.OptTolerance = opttolerance;
  o.BlackLevel = blacklevel;
  // The caller's mode number is a position in this table, so 2 gives Faithful whatever the
  // enumerator's own value; reordering the entries changes what callers get.
  constexpr Mode modes[] = {Mode::Mono, Mode::ColourLayers, Mode::Faithful, Mode::Centreline};
  o.Mode = modes[mode];
  o.ForceBlack = forceBlack;
  o.BgDilation = bgDilation;
  call.threads = threads;
  return call;
}

}  // namespace

void registerOptions(py::module_& m) {
  // The names are matched to makeOptions' parameters by position, so both lists must keep the same
  // order.
  py::class_<CallOptions>(m, "Options", "The checked options of one call (internal).")
      .def(py::init(&makeOptions), py::arg("turdsize"), py::arg("turnpolicy"), py::arg("alphamax"),
           py::arg("opticurve"), py::arg("opttolerance"), py::arg("blacklevel"), py::arg("mode"),
           py::arg("force_black"), py::arg("bg_dilation"), py::arg("threads"));
}

}  // namespace arvelin::python
