// Failures into Python exceptions (see errors.hpp).
#include "python/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "python/module_def.hpp"
#include "surface/bind.hpp"

namespace vc::py {

// Errors of the Runtime class become RuntimeError and every other class becomes ValueError, with
// the message taken from e.display().
void raise_error(const Error& e) {
  PyObject* type = e.error_class() == ErrorClass::Runtime ? PyExc_RuntimeError : PyExc_ValueError;
  std::string text = e.display();
  PyObject* msg = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  // If the message object cannot be built, the error from building it stays pending in place of
  // the core failure.
  if (!msg) return;
  PyErr_SetObject(type, msg);
  Py_DECREF(msg);
}

[[noreturn]] static void abort_at_boundary() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void raise_internal(PyObject* module, const char* message) {
  ModuleState* st = module ? module_state(module) : nullptr;
  // Without module state or its exception class, nothing can be raised, so the process stops
  // instead of returning nullptr with no error set.
  if (!st || !st->internal_error) abort_at_boundary();
  // The "replace" handler lets a what() string holding invalid UTF-8 still decode instead of
  // failing.
  PyObject* msg = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (!msg) abort_at_boundary();
  PyErr_SetObject(st->internal_error, msg);
  Py_DECREF(msg);
}

std::string type_name(PyObject* o) {
  PyObject* type = PyObject_Type(o);
  PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type));
  Py_DECREF(type);
  // When the name cannot be read, the lookup's error is dropped and "object" is used.
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = s ? std::string(s, static_cast<std::size_t>(n)) : std::string("object");
  Py_DECREF(name);
  return out;
}

void raise_arg_type(const ArgContext& ctx, std::string_view expected, PyObject* got) {
  PyErr_SetString(PyExc_TypeError, surface::arg_type_message(ctx.param, expected, type_name(got)).c_str());
}

void raise_out_of_range(const ArgContext& ctx, std::string_view range) {
  PyErr_SetString(PyExc_OverflowError, surface::out_of_range_message(ctx.param, range).c_str());
}

void prefix_pending_error(const ArgContext& ctx) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  // Normalizing makes value an exception instance, so its str() is the message text.
  PyErr_NormalizeException(&type, &value, &tb);
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  if (!text) PyErr_Clear();
  std::string msg = "argument '";
  msg.append(ctx.param).append("': ");
  if (text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (s)
      msg.append(s, static_cast<std::size_t>(n));
    else
      PyErr_Clear();
    Py_DECREF(text);
  }
  // Re-raise the same type with the argument named; a type whose constructor
  // wants more than a message (UnicodeEncodeError) is re-raised unchanged.
  PyObject* renamed = PyObject_CallFunction(type, "s", msg.c_str());
  // The constructor refused a single string, so the original exception, whose references are still
  // owned, is put back as it was.
  if (!renamed) {
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return;
  }
  // The fetched references were replaced by the new instance and are released here.
  PyErr_SetObject(type, renamed);
  Py_DECREF(renamed);
  Py_DECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
}

}  // namespace vc::py
