// The Python frame: binds and converts arguments, calls exactly one core
// operation, converts the result back and turns a failure into the right Python
// exception. No logic of its own lives here. It expands the rows of the registration
// table (src/surface/table.hpp; the row types in src/surface/rows.hpp), which the JSON
// call surface (src/capi/) expands too. This header includes the frame's files:
//
//   python_api.hpp  the CPython API the frame is built against
//   errors.hpp      failures into exceptions, the guard around every call
//   lock.hpp        the interpreter lock around the core call
//   convert.hpp     Cast<T>: one trait per type, its conversions and its stub annotation
//   call.hpp        binding, converting and calling; the Python side of a function row
//   class.hpp       the Python side of a class row (ClassSpec<T>)
//   signature.hpp   the typed surface of the rows (`_surface`, from which the stub is written)
//   entries.hpp     the rows as the module's entries, in registration order
//   module_def.hpp  the module definition: state, the exec slot, VC_DEFINE_MODULE
//
// The parameter list of a row doubles as the text signature ("name(a, b=1)\n--\n\n"),
// so inspect.signature works; a parameter written with a default may be omitted or
// passed as None. The C++ parameter and result types of the core function drive
// every conversion (see util/types.hpp for the mapping) and give the annotations
// of the typed stub (vellumcrest_core.pyi, generated from the module's `_surface`
// lines by tools/gen_stub.py). An optional "-> Name" after the parameters names the
// result more precisely than its C++ type can: a JSON record alias such as
// "-> PreparedFactJson" (the stub declares `PreparedFactJson: TypeAlias = str`) for
// a function whose result is text, or a full annotation for a PyValue result.
// The text signature stops before the arrow.
#pragma once

#include "python/python_api.hpp"
#include "python/errors.hpp"
#include "python/lock.hpp"
#include "python/convert.hpp"
#include "python/call.hpp"
#include "python/class.hpp"
#include "python/signature.hpp"
#include "python/entries.hpp"
#include "python/module_def.hpp"
#include "surface/rows.hpp"
#include "surface/text.hpp"
