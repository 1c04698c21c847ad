// The Python class LshHasher: owns one immutable vc::lsh::LshHasher.
//
// Contents: the constructor, `hash`, the properties, and the conversion of a `const
// lsh::LshHasher&` parameter.
#pragma once

#include "lsh.hpp"
#include "python/frame.hpp"

namespace vc::py {

// Adds the class to the module and records it in the module state.
int add_lsh_hasher_type(PyObject* module);

struct LshHasherObject {
  PyObject_HEAD
  lsh::LshHasher* hasher;
};

// A `const lsh::LshHasher&` parameter: an instance of the class (exact type; the
// class cannot be subclassed), borrowed for the duration of the call.
template <>
struct ObjectConverter<lsh::LshHasher> {
  using Object = lsh::LshHasher;
  static bool convert(PyObject* o, const lsh::LshHasher*& out, const ArgContext& ctx) {
    PyObject* type = module_state(ctx.module)->lsh_hasher_type;
    if (!type || !PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type))) {
      raise_arg_type(ctx, "LshHasher", o);
      return false;
    }
    out = reinterpret_cast<LshHasherObject*>(o)->hasher;
    return true;
  }
};

}  // namespace vc::py
