// The Python frame: binds and converts arguments, calls exactly one core
// operation, converts the result back and turns a failure into the right Python
// exception. No logic of its own lives here. This header includes the frame's files:
//
//   python_api.hpp  the CPython API the frame is built against
//   text.hpp        compile-time text: parameter lists, docstrings, a row's named result
//   errors.hpp      failures into exceptions, the guard around every call
//   lock.hpp        the interpreter lock around the core call
//   convert.hpp     Cast<T>: one trait per type, its conversions and its stub annotation
//   call.hpp        binding, converting and calling; the function rows
//   class.hpp       classes declared as rows (ClassSpec<T>)
//   module_def.hpp  the module definition: state, the exec slot, VC_DEFINE_MODULE
//
// A function is declared once, as a row of the registration table:
//
//   VC_FUNCTION(derive_lsh_seed, "mnemonic, salt", vc::crypto::derive_lsh_seed,
//               "Derive the 32-byte seed of the LSH hasher.")
//
// The parameter list doubles as the text signature ("name(a, b=1)\n--\n\n"), so
// inspect.signature works; a parameter written with a default may be omitted or
// passed as None. The C++ parameter and result types of the core function drive
// every conversion (see util/types.hpp for the mapping) and give the annotations
// of the typed stub (vellumcrest_core.pyi, generated from the module's `_surface`
// rows by tools/gen_stub.py). An optional "-> Name" after the parameters names the
// result more precisely than its C++ type can: a JSON record alias such as
// "-> PreparedFactJson" (the stub declares `PreparedFactJson: TypeAlias = str`) for
// a function whose result is text, or a full annotation for a PyValue result.
// The text signature stops before the arrow.
//
// A class is declared by specialising ClassSpec<T> (constructor, methods and
// properties as rows of the same kind) and registered with VC_CLASS(T).
#pragma once

#include "python/python_api.hpp"
#include "python/text.hpp"
#include "python/errors.hpp"
#include "python/lock.hpp"
#include "python/convert.hpp"
#include "python/call.hpp"
#include "python/class.hpp"
#include "python/module_def.hpp"
