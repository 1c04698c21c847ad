// Classes: the Python side of a class declared by specialising ClassSpec<T> (see
// surface/rows.hpp): a type that owns one immutable C++ value, with its constructor,
// methods and properties bound like the functions. Instances are immutable and the
// class cannot be subclassed, so an instance shared by threads is only read. A parameter
// `const T&` of any row takes an instance. The stub's text is rendered apart
// (signature.hpp).
// repr() shows the class's name and its properties in declaration order,
// "LshHasher(tables=20, bits=32, dimensions=640)": what a property shows anyone
// may read, and nothing else (never a secret the constructor took, such as a seed).
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/call.hpp"
#include "python/convert.hpp"
#include "python/module_def.hpp"
#include "surface/rows.hpp"
#include "surface/text.hpp"

namespace vc::py {

#if defined(Py_TARGET_ABI3T)
// abi3t (free-threaded stable ABI, 3.15+): the object header's layout is opaque, so
// the value sits in the class's own data after the base's (PEP 697), found by
// PyObject_GetTypeData; the PyType_Spec asks for it with a negative basic size.
template <class T>
struct Instance {
  T* value;
};
template <class T>
Instance<T>* instance_of(PyObject* o) {
  return static_cast<Instance<T>*>(PyObject_GetTypeData(o, Py_TYPE(o)));  // no subclasses
}
template <class T>
inline constexpr int kInstanceBasicSize = -static_cast<int>(sizeof(Instance<T>));
#else
template <class T>
struct Instance {
  PyObject_HEAD
  T* value;
};
template <class T>
Instance<T>* instance_of(PyObject* o) {
  return reinterpret_cast<Instance<T>*>(o);
}
template <class T>
inline constexpr int kInstanceBasicSize = static_cast<int>(sizeof(Instance<T>));
#endif

template <class T>
struct Class;

// An instance of a declared class, borrowed for the duration of the call as
// `const T&`; the class's name is its annotation (also as a constructor's result).
template <class T>
  requires requires { ClassSpec<T>::name; }
struct Cast<T> {
  using Stored = const T*;
  static constexpr auto annotation = ClassSpec<T>::name;
  static bool from_python(PyObject* o, Stored& out, const ArgContext& c) {
    out = Class<T>::value_of(o);
    if (out) return true;
    raise_arg_type(c, ClassSpec<T>::name.view(), o);
    return false;
  }
};

template <class T>
struct Class {
  using Decl = ClassSpec<T>;

  // The value of an instance of this class, or nullptr for any other object. The
  // deallocator is this class's own, so it identifies the type without the module
  // keeping the type object.
  static const T* value_of(PyObject* o) {
    if (PyType_GetSlot(Py_TYPE(o), Py_tp_dealloc) != reinterpret_cast<void*>(&dealloc)) return nullptr;
    return instance_of<T>(o)->value;
  }
  static const T& value_of_self(PyObject* self) { return *instance_of<T>(self)->value; }

  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete instance_of<T>(self)->value;
    freefunc free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
  }

  static PyObject* wrap(PyTypeObject* type, T&& value) {
    auto* owned = new T(std::move(value));
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) {
      delete owned;
      return nullptr;
    }
    instance_of<T>(self)->value = owned;
    return self;
  }

  template <class C>
  struct ConstructorRow;
  template <FixedString Params, auto Fn, Lock L>
  struct ConstructorRow<Constructor<Params, Fn, L>> {
    using Inv = Invoker<Fn, Decl::name, Params, 0, L>;

    static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
      PyObject* module = PyType_GetModule(type);
      if (!module) return nullptr;
      return Inv::call(module, TupleArgs{args, kwargs}, [type](T&& value) { return wrap(type, std::move(value)); });
    }
    // "LshHasher(seed, dims, n_tables=20, n_bits=32)\n--\n\n" and the class's docstring.
    static constexpr const char* doc() { return DocString<Decl::name, Params, Decl::doc>::c_str(); }
  };
  using Ctor = ConstructorRow<typename Decl::constructor>;

  template <class M>
  struct MethodRow;
  template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
  struct MethodRow<Method<Name, Params, Fn, Body, L>> {
    using Inv = Invoker<Fn, Name, Params, 1, L>;

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
      PyObject* module = PyType_GetModule(Py_TYPE(self));
      if (!module) return nullptr;
      return Inv::call(module, VectorArgs{args, nargs, kwnames}, ToPython{}, value_of_self(self));
    }
    static PyMethodDef def() {
      return PyMethodDef{Name.data, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&call)),
                         METH_FASTCALL | METH_KEYWORDS, DocString<Name, Params, Body, true>::c_str()};
    }
  };

  template <class P>
  struct PropertyRow;
  template <FixedString Name, auto Fn, FixedString Doc>
  struct PropertyRow<Property<Name, Fn, Doc>> {
    using Value = std::remove_cvref_t<std::invoke_result_t<decltype(Fn), const T&>>;
    static PyObject* get(PyObject* self, void*) { return to_python(std::invoke(Fn, value_of_self(self))); }
    static PyGetSetDef def() { return PyGetSetDef{Name.data, &get, nullptr, Doc.data, nullptr}; }
    // "name=<repr of the value>", appended to parts.
    static bool append_repr(PyObject* parts, PyObject* self) {
      PyObject* value = get(self, nullptr);
      if (!value) return false;
      PyObject* item = PyUnicode_FromFormat("%s=%R", Name.data, value);
      Py_DECREF(value);
      if (!item) return false;
      const int rc = PyList_Append(parts, item);
      Py_DECREF(item);
      return rc == 0;
    }
  };

  template <class Rows>
  struct Tables;
  template <class... M, class... P>
  struct Tables<std::tuple<std::tuple<M...>, std::tuple<P...>>> {
    static inline PyMethodDef methods[] = {MethodRow<M>::def()..., {nullptr, nullptr, 0, nullptr}};
    static inline PyGetSetDef properties[] = {PropertyRow<P>::def()..., {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyObject* repr(PyObject* self) {
      PyObject* parts = PyList_New(0);
      if (!parts) return nullptr;
      PyObject* out = nullptr;
      if ((PropertyRow<P>::append_repr(parts, self) && ...)) {
        if (PyObject* sep = PyUnicode_FromString(", ")) {
          if (PyObject* body = PyUnicode_Join(sep, parts)) {
            out = PyUnicode_FromFormat("%s(%U)", Decl::name.data, body);
            Py_DECREF(body);
          }
          Py_DECREF(sep);
        }
      }
      Py_DECREF(parts);
      return out;
    }
  };
  using Rows = Tables<std::tuple<typename Decl::methods, typename Decl::properties>>;

  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&Ctor::call)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
      {Py_tp_methods, Rows::methods},
      {Py_tp_getset, Rows::properties},
      {Py_tp_repr, reinterpret_cast<void*>(&Rows::repr)},
      {Py_tp_doc, const_cast<char*>(Ctor::doc())},
      {0, nullptr},
  };
  static inline PyType_Spec type_spec = {
      Decl::qualified_name.data,
      kInstanceBasicSize<T>,
      0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
      slots,
  };

  static int add(PyObject* module) {
    PyObject* type = PyType_FromModuleAndSpec(module, &type_spec, nullptr);
    if (!type) return -1;
    const int rc = PyModule_AddObjectRef(module, Decl::name.data, type);
    Py_DECREF(type);  // the module's namespace and every instance keep the type
    return rc;
  }
};

}  // namespace vc::py
