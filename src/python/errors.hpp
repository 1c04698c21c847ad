// Failures into Python exceptions: a core Error, a C++ exception escaping a core
// operation (the guard around every call), and the faults of one argument.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace vc::py {

// Raise the Python exception for a core failure.
void raise_error(const Error& e);

// Raise the exception for a C++ exception that escaped a core operation; aborts
// the process with "uncaught panic at ffi boundary" if even that fails.
void raise_internal(PyObject* module, const char* message);

// Run `body` and turn an escaping C++ exception into the internal-failure
// exception (std::bad_alloc into MemoryError). Returns nullptr on failure. Every
// entry point runs its whole call inside: binding, conversion, the core operation
// and the result all allocate.
template <class F>
PyObject* guarded(PyObject* module, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal(module, e.what());
    return nullptr;
  } catch (...) {
    raise_internal(module, "unknown internal failure");
    return nullptr;
  }
}

// The argument being converted, for the messages that name it.
struct ArgContext {
  std::string_view function;
  std::string_view param;
};

std::string type_name(PyObject* o);
// TypeError "argument 'p': expected X, got Y".
void raise_arg_type(const ArgContext& ctx, std::string_view expected, PyObject* got);
// OverflowError "argument 'p': int out of range for <range>" ("a signed 64-bit integer").
void raise_out_of_range(const ArgContext& ctx, std::string_view range);
// Re-raise the pending exception with "argument 'p': " in front of its message.
void prefix_pending_error(const ArgContext& ctx);

}  // namespace vc::py
