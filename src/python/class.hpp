// Classes: a Python class that owns one immutable C++ value, declared by specialising
// ClassSpec<T> with rows of the same kind as the functions', and registered with VC_CLASS(T).
//
//   template <> struct ClassSpec<lsh::LshHasher> {
//     static constexpr FixedString name = "LshHasher";
//     static constexpr FixedString qualified_name = "vellumcrest_core.LshHasher";
//     static constexpr FixedString doc = "...";
//     using constructor = Constructor<"seed, dims, n_tables=20, n_bits=32", &lsh::LshHasher::create, Lock::released>;
//     using methods = std::tuple<Method<"hash", "embedding", &lsh::LshHasher::hash, "...", Lock::released>>;
//     using properties = std::tuple<Property<"tables", &lsh::LshHasher::tables, "...">>;
//   };
//
// The constructor's core function returns T (or Result<T>); a method's core function
// is a const member function of T, or a free function that takes `const T&` first (a
// leading parameter, see Invoker); a property reads a const member function of T.
// Instances are immutable and the class cannot be subclassed, so an instance shared
// by threads is only read. A parameter `const T&` of any row takes an instance.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/call.hpp"
#include "python/convert.hpp"
#include "python/module_def.hpp"
#include "python/text.hpp"

namespace vc::py {

template <class T>
struct ClassSpec;  // specialised per class

template <FixedString Params, auto Fn, Lock L>
struct Constructor {};
template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
struct Method {};
template <FixedString Name, auto Fn, FixedString Doc>
struct Property {};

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
    static constexpr void write(Sink& s) {
      s.put("constructor\t__new__\t");
      Inv::template write_signature<Params>(s, "cls");
    }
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
    static constexpr void write(Sink& s) {
      s.put("\nmethod\t");
      s.put(Name.view());
      s.put("\t");
      Inv::template write_signature<Params>(s, "self");
    }
  };

  template <class P>
  struct PropertyRow;
  template <FixedString Name, auto Fn, FixedString Doc>
  struct PropertyRow<Property<Name, Fn, Doc>> {
    using Value = std::remove_cvref_t<std::invoke_result_t<decltype(Fn), const T&>>;
    static PyObject* get(PyObject* self, void*) { return to_python(std::invoke(Fn, value_of_self(self))); }
    static PyGetSetDef def() { return PyGetSetDef{Name.data, &get, nullptr, Doc.data, nullptr}; }
    static constexpr void write(Sink& s) {
      s.put("\nproperty\t");
      s.put(Name.view());
      s.put("\t");
      s.put(Cast<Value>::annotation.view());
    }
  };

  template <class Rows>
  struct Tables;
  template <class... M, class... P>
  struct Tables<std::tuple<std::tuple<M...>, std::tuple<P...>>> {
    static inline PyMethodDef methods[] = {MethodRow<M>::def()..., {nullptr, nullptr, 0, nullptr}};
    static inline PyGetSetDef properties[] = {PropertyRow<P>::def()..., {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static constexpr void write(Sink& s) {
      (MethodRow<M>::write(s), ...);
      (PropertyRow<P>::write(s), ...);
    }
  };
  using Rows = Tables<std::tuple<typename Decl::methods, typename Decl::properties>>;

  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&Ctor::call)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
      {Py_tp_methods, Rows::methods},
      {Py_tp_getset, Rows::properties},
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

  // "class\t<name>", then one row per constructor, method and property.
  static constexpr void write(Sink& s) {
    s.put("class\t");
    s.put(Decl::name.view());
    s.put("\n");
    Ctor::write(s);
    Rows::write(s);
  }
  static constexpr Entry entry() { return Entry{&add, BuiltText<Class>::c_str()}; }
};

// The row of a class declared with ClassSpec<T>, at its place in the table.
#define VC_CLASS(type) ::vc::py::Class<type>::entry()

}  // namespace vc::py
