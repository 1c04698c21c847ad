// The CPython API the frame is built against: the Limited API of 3.11 (one abi3
// binary) unless the build defines Py_LIMITED_API itself. Every frame file includes it.
#pragma once

// A free-threaded interpreter (3.13t) has no limited API: CMake defines
// VC_FULL_PYTHON_API there and the module is built for that version alone.
// VC_ABI3T: the free-threaded stable ABI of 3.15 and newer (abi3t, PEP 803), which
// loads on 3.15+ with and without the GIL (class.hpp and module_def.hpp adapt to it).
#if defined(VC_ABI3T) && !defined(Py_TARGET_ABI3T)
#define Py_TARGET_ABI3T 0x030F0000
#endif
#if !defined(Py_LIMITED_API) && !defined(Py_TARGET_ABI3T) && !defined(VC_FULL_PYTHON_API)
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
