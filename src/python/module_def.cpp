// The module definition (see module_def.hpp): the exec slot and the module state.
#include "python/module_def.hpp"

#include <new>
#include <string>

namespace vc::py {

ModuleState* module_state(PyObject* module) {
  return static_cast<ModuleState*>(PyModule_GetState(module));
}

static int exec_entries(PyObject* module, const Entry* entries, std::size_t count, const char* version) {
  // Only the main interpreter: checked on every import, also when the main
  // interpreter imported the module first.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
    PyErr_SetString(PyExc_ImportError, "this module can only be imported in the main interpreter");
    return -1;
  }
  const char* name = PyModule_GetName(module);
  if (!name) return -1;
  const std::string qual = std::string(name) + ".InternalError";
  // Deliberately not added to the module namespace: a broken invariant is not
  // something callers should catch by name.
  ModuleState* st = module_state(module);
  st->internal_error = PyErr_NewExceptionWithDoc(
      qual.c_str(), "An internal invariant of the module was broken (a bug).", PyExc_BaseException, nullptr);
  if (!st->internal_error) return -1;
  if (version && PyModule_AddStringConstant(module, "__version__", version) < 0) return -1;
  std::string surface;
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i].add(module) < 0) return -1;
    if (!entries[i].surface) continue;
    if (!surface.empty()) surface += '\n';
    surface += entries[i].surface;
  }
  PyObject* text = PyUnicode_FromStringAndSize(surface.data(), static_cast<Py_ssize_t>(surface.size()));
  if (!text) return -1;
  const int rc = PyModule_AddObjectRef(module, "_surface", text);
  Py_DECREF(text);
  return rc;
}

int exec_module(PyObject* module, const Entry* entries, std::size_t count, const char* version) {
  try {
    return exec_entries(module, entries, count, version);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}

int state_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* st = module_state(module);
  if (st) {
    Py_VISIT(st->internal_error);
  }
  return 0;
}

int state_clear(PyObject* module) {
  ModuleState* st = module_state(module);
  if (st) {
    Py_CLEAR(st->internal_error);
  }
  return 0;
}

void state_free(void* module) { state_clear(static_cast<PyObject*>(module)); }

}  // namespace vc::py
