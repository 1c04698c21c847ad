// Binding a call's arguments to the parameters of a row, CPython-style (see call.hpp).
#include "python/call.hpp"

#include <span>
#include <string>
#include <vector>

namespace vc::py {

bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params, const VectorArgs& in,
                    PyObject** slots) {
  const auto [args, nargs, kwnames] = in;
  const std::size_t n_pos = static_cast<std::size_t>(nargs);
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  std::vector<std::string_view> keywords(static_cast<std::size_t>(nkw));
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(kwnames, k), &len);
    if (!s) return false;
    keywords[static_cast<std::size_t>(k)] = std::string_view(s, static_cast<std::size_t>(len));
  }
  std::vector<std::ptrdiff_t> source(n_params);
  if (auto fault = surface::bind_call(function, std::span(params, n_params), n_pos, keywords, source)) {
    PyErr_SetString(PyExc_TypeError, fault->c_str());
    return false;
  }
  for (std::size_t i = 0; i < n_params; ++i) slots[i] = source[i] < 0 ? nullptr : args[source[i]];
  return true;
}

bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params, const TupleArgs& in,
                    PyObject** slots) {
  const auto [args, kwargs] = in;
  // Re-shaped as a vectorcall (positional values, then keyword values with their
  // names in a tuple) so that one binder serves both conventions.
  const Py_ssize_t nargs = PyTuple_Size(args);
  const Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  PyObject* kwnames = nullptr;
  if (nkw > 0) {
    kwnames = PyTuple_New(nkw);
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SetItem(kwnames, k, key);
      stack[static_cast<std::size_t>(nargs + k)] = value;
      ++k;
    }
  }
  // The values stay borrowed: the caller's tuple and dict hold them for the call.
  const bool bound = bind_arguments(function, params, n_params, VectorArgs{stack.data(), nargs, kwnames}, slots);
  Py_XDECREF(kwnames);
  return bound;
}

}  // namespace vc::py
