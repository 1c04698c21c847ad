// The module's private `_build_info` dict: library versions (vc::build_info).
//
// Added by the last row of the registration table. The tests print it, so that a
// known-answer vector failing on another machine names the library that moved.
#pragma once

#include "python/frame.hpp"

namespace vc::py {

// Adds `_build_info` ({name: version}, str to str) to the module.
int add_build_info(PyObject* module);

}  // namespace vc::py
