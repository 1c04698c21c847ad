// The surface's JSON records in the module (src/surface/records.hpp): `_records`, the
// catalogue as JSON, and every name as a module attribute: a JSON text's alias as str,
// each record as a typing.TypedDict made with typing's functional form, each tagged
// union as the union of its variants' TypedDicts, so that the names the stub declares
// exist at run time (`def store(p: vellumcrest_core.PreparedFactJson)` imports).
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

namespace vc::py {

// A private-attribute entry (VC_ATTRIBUTE) of the module table.
int add_records(PyObject* module);

}  // namespace vc::py
