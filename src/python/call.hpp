// One call of a core operation: binding the arguments, converting them, running the
// operation under the row's lock policy, the result or the failure; the Python side of a
// function row. The stub's text of a row is rendered apart, in signature.hpp.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/lock.hpp"
#include "python/module_def.hpp"
#include "surface/bind.hpp"
#include "surface/rows.hpp"
#include "surface/text.hpp"

namespace vc::py {

// A call's arguments as the interpreter passes them: vectorcall (functions and
// methods), or a tuple and a dict (a constructor).
struct VectorArgs {
  PyObject* const* args;
  Py_ssize_t nargs;
  PyObject* kwnames;
};
struct TupleArgs {
  PyObject* args;
  PyObject* kwargs;
};

// Binds positional and keyword arguments to parameter slots, CPython-style.
// Returns false with TypeError set.
bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params, const VectorArgs& in,
                    PyObject** slots);
// The same from a call's (args, kwargs) pair, as a constructor receives them.
bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params, const TupleArgs& in,
                    PyObject** slots);

// Stored values are passed to the core function as what they hold.
template <class T>
decltype(auto) unwrap_param(T& stored) {
  if constexpr (std::is_pointer_v<T>)
    return *stored;
  else
    return (stored);
}

// A core operation's return value, a plain value or a Result, as a new object
// made by `out` (to_python unless the caller builds something else).
template <class R, class Out>
PyObject* convert_result(R&& r, Out&& out) {
  using T = std::remove_cvref_t<R>;
  if constexpr (requires { typename T::error_type; }) {
    if (!r) {
      raise_error(r.error());
      return nullptr;
    }
    if constexpr (std::is_void_v<typename T::value_type>) {
      Py_RETURN_NONE;
    } else {
      return out(std::move(*r));
    }
  } else {
    return out(std::move(r));
  }
}

struct ToPython {
  template <class T>
  PyObject* operator()(const T& value) const {
    return to_python(value);
  }
};

// Binds, converts and calls one core operation named `Name`.
//
// Leading parameters: the first `Skip` parameters of the core function are not
// Python arguments but are supplied by the frame itself, in front of the converted
// ones (`leading` in call()). A method uses this for its object: the const member
// function `LshHasher::hash(std::span<const double>)` is bound as the method
// hash(embedding) with Skip = 1, and the instance's value is passed as the leading
// argument. The parameter list names only the Python parameters, so
// PL::size + Skip is the core function's arity.
template <auto Fn, FixedString Name, FixedString Params, std::size_t Skip = 0, Lock L = Lock::held>
struct Invoker {
  using Traits = typename Bound<Fn, Params, Skip>::Traits;
  using PL = typename Bound<Fn, Params, Skip>::PL;
  template <std::size_t I>
  using Param = typename Bound<Fn, Params, Skip>::template Param<I>;

  // The whole call, inside the guard: binds `in` to the parameters, then runs.
  template <class In, class Out, class... Leading>
  static PyObject* call(PyObject* module, const In& in, Out&& out, const Leading&... leading) {
    return guarded(module, [&]() -> PyObject* {
      PyObject* slots[PL::size == 0 ? 1 : PL::size] = {};
      if (!bind_arguments(Name.view(), PL::items.data(), PL::size, in, slots)) return nullptr;
      return run(slots, std::make_index_sequence<PL::size>{}, out, leading...);
    });
  }

  // `out` builds the result object.
  template <class Out, std::size_t... I>
  static PyObject* run(PyObject** slots, std::index_sequence<I...>, Out&& out, const auto&... leading) {
    std::tuple<Stored<Param<I>>...> values{};
    bool ok = true;
    (void)((ok = convert_one<I>(slots[I], std::get<I>(values))) && ...);
    if (!ok) return nullptr;
    // Every argument is converted: text and bytes are borrowed from objects the
    // caller holds for the whole call, sequences are copied, a class instance is
    // held by the caller. The core operation touches no Python object, so it may
    // run without the lock; the result is converted and a failure raised after the
    // lock is taken back.
    auto call = [&]() { return std::invoke(Fn, leading..., unwrap_param(std::get<I>(values))...); };
    if constexpr (L == Lock::released) {
      return convert_result(without_lock(call), out);
    } else if constexpr (L == Lock::released_large) {
      const std::size_t size = (std::size_t{0} + ... + input_size(unwrap_param(std::get<I>(values))));
      if (size >= kLargeInput) return convert_result(without_lock(call), out);
      return convert_result(call(), out);
    } else {
      return convert_result(call(), out);
    }
  }

  template <std::size_t I, class S>
  static bool convert_one(PyObject* o, S& out) {
    constexpr ParamInfo info = PL::items[I];
    ArgContext ctx{Name.view(), info.name};
    if constexpr (info.has_default) {
      if (o == nullptr || o == Py_None) {
        if constexpr (is_optional<S>::value && same_text(info.default_text, "None")) {
          out.reset();
          return true;
        } else {
          return default_value(info.default_text, out) || bad_default(ctx);
        }
      }
    }
    return Cast<std::remove_cvref_t<Param<I>>>::from_python(o, out, ctx);
  }

  static bool bad_default(const ArgContext& ctx) {
    PyErr_Format(PyExc_SystemError, "%.100s(): parameter '%.100s' has no usable default",
                 std::string(ctx.function).c_str(), std::string(ctx.param).c_str());
    return false;
  }
};

// A module-level function: the Python side of a Function row (surface/rows.hpp).
template <class Row>
struct FunctionBinding {
  using Inv = Invoker<Row::fn, Row::name, Row::params, 0, Row::lock>;
  static PyObject* call(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Inv::call(module, VectorArgs{args, nargs, kwnames}, ToPython{});
  }
  static inline PyMethodDef defs[] = {
      {Row::name.data, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&call)),
       METH_FASTCALL | METH_KEYWORDS, DocString<Row::name, Row::params, Row::doc>::c_str()},
      {nullptr, nullptr, 0, nullptr},
  };
  // The function object keeps the module as its `self` and its name as `__module__`.
  static int add(PyObject* module) { return PyModule_AddFunctions(module, defs); }
};

}  // namespace vc::py
