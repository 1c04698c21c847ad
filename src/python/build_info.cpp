/*
 * Builds a dict from each build_info entry's name to its version string and adds it to the module
 * as _build_info.
 */
#include "python/build_info.hpp"

#include "util/build_info.hpp"

namespace vc::py {

int add_build_info(PyObject* module) {
  PyObject* info = PyDict_New();
  if (!info) return -1;
  for (const auto& [name, version] : build_info::entries()) {
    PyObject* value = PyUnicode_FromStringAndSize(version.data(), static_cast<Py_ssize_t>(version.size()));
    const int rc = value ? PyDict_SetItemString(info, name.c_str(), value) : -1;
    Py_XDECREF(value);
    if (rc < 0) {
      Py_DECREF(info);
      return -1;
    }
  }
  // PyModule_AddObjectRef takes its own reference, so the local one is dropped on success and
  // failure alike.
  const int rc = PyModule_AddObjectRef(module, "_build_info", info);
  Py_DECREF(info);
  return rc;
}

}  // namespace vc::py
