// The module's private `_build_info` dict: library versions (vc::build_info).
#pragma once

#include "python/frame.hpp"

namespace vc::py {

// Adds `_build_info` ({name: version}, str to str) to the module.
int add_build_info(PyObject* module);

}  // namespace vc::py
