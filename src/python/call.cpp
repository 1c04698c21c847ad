// Binding a call's arguments to the parameters of a row, CPython-style (see call.hpp).
#include "python/call.hpp"

#include <string>
#include <vector>

namespace vc::py {

static std::string plural_args(std::size_t n, const char* what) {
  std::string s = std::to_string(n);
  s += ' ';
  s += what;
  s += n == 1 ? " argument" : " arguments";
  return s;
}

bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params, const VectorArgs& in,
                    PyObject** slots) {
  const auto [args, nargs, kwnames] = in;
  const std::size_t n_pos = static_cast<std::size_t>(nargs);
  if (n_pos > n_params) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < n_params; ++i)
      if (!params[i].has_default) ++required;
    std::string msg = std::string(function) + "() takes ";
    if (required == n_params)
      msg += std::to_string(n_params);
    else
      msg += "from " + std::to_string(required) + " to " + std::to_string(n_params);
    msg += n_params == 1 && required == n_params ? " positional argument" : " positional arguments";
    msg += " but " + std::to_string(n_pos) + (n_pos == 1 ? " was given" : " were given");
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  for (std::size_t i = 0; i < n_pos; ++i) slots[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      Py_ssize_t len = 0;
      const char* s = PyUnicode_AsUTF8AndSize(key, &len);
      if (!s) return false;
      std::string_view name(s, static_cast<std::size_t>(len));
      std::size_t found = n_params;
      for (std::size_t i = 0; i < n_params; ++i) {
        if (params[i].name == name) {
          found = i;
          break;
        }
      }
      if (found == n_params) {
        std::string msg = std::string(function) + "() got an unexpected keyword argument '" + std::string(name) + "'";
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      if (slots[found]) {
        std::string msg = std::string(function) + "() got multiple values for argument '" + std::string(name) + "'";
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      slots[found] = args[nargs + k];
    }
  }
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < n_params; ++i)
    if (!slots[i] && !params[i].has_default) missing.push_back(params[i].name);
  if (!missing.empty()) {
    std::string msg = std::string(function) + "() missing " + plural_args(missing.size(), "required positional") + ": ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) msg += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
      msg += "'" + std::string(missing[i]) + "'";
    }
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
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
