/*
 * Turns the library's Error values into Python exceptions, picking the Python type by error code.
 * registerErrors has to run before raiseError, which reads the type pointer it stores.
 */
#include <Python.h>

#include "binding.h"

namespace arvelin::python {

namespace {

// The module's DecodeError, a ValueError; set when the module is imported.
PyObject* decodeErrorType = nullptr;

}  // namespace

void registerErrors(py::module_& m) {
  // Static, so that the exception object outlives this call and the raw pointer kept from it stays
  // valid.
  static py::exception<Error> decodeError(m, "DecodeError", PyExc_ValueError);
  decodeError.attr("__doc__") =
      "The bytes are no image the decoders can read (PNG or BMP); the message is the "
      "decoder's.";
  decodeErrorType = decodeError.ptr();
}

void raiseError(const Error& err) {
  PyObject* type = PyExc_ValueError;
  switch (err.Code()) {
    case ErrorCode::Decode:
      type = decodeErrorType;
      break;
    case ErrorCode::OutOfMemory:
    case ErrorCode::Incomplete:
      type = PyExc_MemoryError;
      break;
    case ErrorCode::Io:
      type = PyExc_OSError;
      break;
    case ErrorCode::Stopped:
      type = PyExc_KeyboardInterrupt;
      break;
    case ErrorCode::InvalidArgument:
    case ErrorCode::Other:
    case ErrorCode::None:
      type = PyExc_ValueError;
      break;
  }
  PyErr_SetString(type, err.Message().c_str());
  // Takes over the Python error set just above, so both steps need the GIL.
  throw py::error_already_set();
}

}  // namespace arvelin::python
