// The module definition: its state, the rows of a registration table and what the
// exec slot does with them, and VC_DEFINE_MODULE, which defines PyInit_<name>.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <cstddef>
#include <iterator>

namespace vc::py {

struct ModuleState {
  PyObject* internal_error = nullptr;  // BaseException subclass for broken invariants
};

ModuleState* module_state(PyObject* module);

// One row of a module's registration table: the callback that adds its function,
// class or private attribute to the module (`add`), and the row's part of the typed
// surface (`surface`, see exec_module; a private attribute has none). The entries of
// functions and classes are made from the rows of a table by entries_in_order
// (entries.hpp).
struct Entry {
  int (*add)(PyObject* module) = nullptr;
  const char* surface = nullptr;
};

// A row that adds something else to the module (a private attribute) by a callback.
#define VC_ATTRIBUTE(add_fn) \
  ::vc::py::Entry { &add_fn, nullptr }

// Registers the table's entries in order: the module's namespace keeps the
// insertion order, so vars(module) lists the public names in table order. It also
// sets `__version__` (when `version` is not null) and `_surface`: every row's
// annotated signature, one per line, from which tools/gen_stub.py writes the stub.
int exec_module(PyObject* module, const Entry* entries, std::size_t count, const char* version);
int state_traverse(PyObject* module, visitproc visit, void* arg);
int state_clear(PyObject* module);
void state_free(void* module);

}  // namespace vc::py

// A free-threaded interpreter keeps the GIL off only for modules that declare they
// do not need it: the frame holds no borrowed reference across a call that can run
// Python code, and the module state is written only by the exec slot
// (docs/ARCHITECTURE.md, "Shared state and threads").
#if defined(Py_GIL_DISABLED)
#define VC_MOD_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#else
#define VC_MOD_GIL_SLOT
#endif

#if defined(Py_TARGET_ABI3T)
// abi3t (free-threaded stable ABI, 3.15+): the module definition's header is the
// opaque object header, so the module exports PyModExport_<name> (PEP 793) with the
// same definition as slots instead: name, doc, the state and its functions, the
// exec slot, Py_mod_gil, and the ABI it was built for (checked at import).
#define VC_DEFINE_MODULE(name, doc, table, version)                                       \
  static int vc_exec_module(PyObject* m) {                                                \
    return ::vc::py::exec_module(m, std::data(table), std::size(table), version);          \
  }                                                                                       \
  PyABIInfo_VAR(vc_abi_info);                                                             \
  PyMODEXPORT_FUNC PyModExport_##name(void) {                                             \
    static PySlot slots[] = {                                                             \
        PySlot_PTR(Py_mod_abi, &vc_abi_info),                                             \
        PySlot_PTR_STATIC(Py_mod_name, #name),                                            \
        PySlot_PTR_STATIC(Py_mod_doc, doc),                                               \
        PySlot_PTR(Py_mod_state_size, sizeof(::vc::py::ModuleState)),                     \
        PySlot_PTR(Py_mod_state_traverse, &::vc::py::state_traverse),                     \
        PySlot_PTR(Py_mod_state_clear, &::vc::py::state_clear),                           \
        PySlot_PTR(Py_mod_state_free, &::vc::py::state_free),                             \
        PySlot_PTR(Py_mod_exec, &vc_exec_module),                                         \
        PySlot_PTR(Py_mod_gil, Py_MOD_GIL_NOT_USED),                                      \
        PySlot_END};                                                                      \
    return slots;                                                                         \
  }
#else
// Defines PyInit_<name> for a module built from a registration table, with
// multi-phase initialisation (the exec slot runs the sub-interpreter check).
#define VC_DEFINE_MODULE(name, doc, table, version)                                       \
  static int vc_exec_module(PyObject* m) {                                                \
    return ::vc::py::exec_module(m, std::data(table), std::size(table), version);    \
  }                                                                                       \
  static PyModuleDef_Slot vc_module_slots[] = {                                           \
      {Py_mod_exec, reinterpret_cast<void*>(&vc_exec_module)}, VC_MOD_GIL_SLOT{0, nullptr}}; \
  static PyModuleDef vc_module_def = {PyModuleDef_HEAD_INIT, #name, doc,                  \
                                      sizeof(::vc::py::ModuleState), nullptr,             \
                                      vc_module_slots, ::vc::py::state_traverse,          \
                                      ::vc::py::state_clear, ::vc::py::state_free};       \
  PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&vc_module_def); }
#endif
