// The CPython API the frame is built against: the Limited API of 3.11 (one abi3
// binary) unless the build defines Py_LIMITED_API itself. Every frame file includes it.
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
