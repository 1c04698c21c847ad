// Conversions between Python objects and the core's types: one trait per type,
// Cast<T>, holding its stub annotation, how an argument becomes a T, and how a T becomes a result.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "python/errors.hpp"
#include "surface/bind.hpp"
#include "surface/text.hpp"
#include "util/number_format.hpp"
#include "util/types.hpp"

namespace vc::py {

// The frame-neutral pieces (compile-time text, rows, binding) are the Python frame's own.
using namespace ::vc::surface;

// Cast<T> is specialised per type (see util/types.hpp for the mapping). A trait has
// the members its type needs:
//
//   annotation      the type in the stub, as an argument and as a result
//   arg_annotation  the argument's annotation where it differs (Sequence[...] for list[...])
//   Stored          what the frame holds while the call runs, when it is not T itself
//                   (a vector for a span, a pointer for a class instance)
//   from_python     bool (PyObject*, Stored&, const ArgContext&): converts an argument,
//                   or raises (naming the argument) and returns false
//   to_python       PyObject* (const T&): a new reference, or nullptr with an exception set
template <class T>
struct Cast;

// The readers of the scalar arguments (convert.cpp). Each takes exactly what the
// calling conventions allow and names the argument in its TypeError or OverflowError.
bool read_str(PyObject* o, std::string_view& out, const ArgContext& ctx);
bool read_bytes(PyObject* o, ByteView& out, const ArgContext& ctx);
bool read_key32(PyObject* o, Key32& out, const ArgContext& ctx);
bool read_double(PyObject* o, double& out, const ArgContext& ctx);
bool read_int64(PyObject* o, std::int64_t& out, const ArgContext& ctx);
bool read_uint64(PyObject* o, std::uint64_t& out, const ArgContext& ctx);
bool read_uint32(PyObject* o, std::uint32_t& out, const ArgContext& ctx);
bool read_bool(PyObject* o, bool& out, const ArgContext& ctx);
// Any sequence except str (the sequence parameters refuse a str).
bool is_non_str_sequence(PyObject* o);

// A new reference to item i of a list, or nullptr with IndexError set.
inline PyObject* list_item(PyObject* list, Py_ssize_t i) {
#if defined(Py_GIL_DISABLED)
  // Without the GIL another thread may replace the item between a borrow and its
  // increment: take the reference in one step.
  return PyList_GetItemRef(list, i);
#else
  PyObject* item = PyList_GetItem(list, i);  // borrowed
  Py_XINCREF(item);
  return item;
#endif
}

PyObject* str_to_python(std::string_view s);
PyObject* bytes_to_python(ByteView b);

// A scalar argument read by one of the readers above.
template <FixedString Annotation, class T, bool (*Read)(PyObject*, T&, const ArgContext&)>
struct ReadBy {
  static constexpr auto annotation = Annotation;
  static bool from_python(PyObject* o, T& out, const ArgContext& c) { return Read(o, out, c); }
};

// An argument read as its view type and kept as a copy (std::string from a str,
// Bytes from a bytes, float from a float rounded to single precision).
template <class T, class View>
struct CopyOf {
  static constexpr auto annotation = Cast<View>::annotation;
  static bool from_python(PyObject* o, T& out, const ArgContext& c) {
    View v{};
    if (!Cast<View>::from_python(o, v, c)) return false;
    if constexpr (std::is_same_v<T, float>)
      out = narrow_to_float(v);
    else
      out.assign(v.begin(), v.end());
    return true;
  }
};

template <>
struct Cast<std::string_view> : ReadBy<"str", std::string_view, read_str> {
  static PyObject* to_python(std::string_view s) { return str_to_python(s); }
};
template <>
struct Cast<std::string> : CopyOf<std::string, std::string_view> {
  static PyObject* to_python(const std::string& s) { return str_to_python(s); }
};
template <>
struct Cast<SecretString> {
  static constexpr FixedString annotation = "str";
  static PyObject* to_python(const SecretString& s) { return str_to_python(std::string_view(s)); }
};
template <>
struct Cast<ByteView> : ReadBy<"bytes", ByteView, read_bytes> {};
template <>
struct Cast<Bytes> : CopyOf<Bytes, ByteView> {
  static PyObject* to_python(const Bytes& b) { return bytes_to_python(b); }
};
template <>
struct Cast<SecretBytes> {
  static constexpr FixedString annotation = "bytes";
  static PyObject* to_python(const SecretBytes& b) { return bytes_to_python(b); }
};
template <>
struct Cast<Key32> : ReadBy<"bytes", Key32, read_key32> {};
template <>
struct Cast<double> : ReadBy<"float", double, read_double> {
  static PyObject* to_python(double d) { return PyFloat_FromDouble(d); }
};
template <>
struct Cast<float> : CopyOf<float, double> {
  static PyObject* to_python(float f) { return PyFloat_FromDouble(static_cast<double>(f)); }
};
template <>
struct Cast<bool> : ReadBy<"bool", bool, read_bool> {
  static PyObject* to_python(bool b) { return PyBool_FromLong(b ? 1 : 0); }
};

// Integers: arguments of 64 bits (signed and unsigned) and unsigned 32 bits; a
// result of any integer type.
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
struct Cast<T> {
  static constexpr FixedString annotation = "int";
  static bool from_python(PyObject* o, T& out, const ArgContext& c)
    requires(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>)
  {
    if constexpr (std::is_same_v<T, std::int64_t>)
      return read_int64(o, out, c);
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return read_uint64(o, out, c);
    else
      return read_uint32(o, out, c);
  }
  static PyObject* to_python(T i) {
    if constexpr (std::is_same_v<T, int>)
      return PyLong_FromLong(i);
    else if constexpr (std::is_signed_v<T>)
      return PyLong_FromLongLong(i);
    else
      return PyLong_FromUnsignedLongLong(i);
  }
};

template <>
struct Cast<std::monostate> {
  static constexpr FixedString annotation = "None";
  static PyObject* to_python(std::monostate) { Py_RETURN_NONE; }
};
template <>
struct Cast<PyValue> {
  static constexpr FixedString annotation = "Any";  // a row names the shape ("-> dict[str, bytes]")
  static PyObject* to_python(const PyValue& v);
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The stub annotation of an argument of type T.
template <class T>
inline constexpr auto arg_annotation = [] {
  if constexpr (requires { Cast<T>::arg_annotation; })
    return Cast<T>::arg_annotation;
  else
    return Cast<T>::annotation;
}();

// What the frame holds for an argument of type T while the call runs.
template <class T>
struct StoredAs {
  using type = T;
};
template <class T>
  requires requires { typename Cast<T>::Stored; }
struct StoredAs<T> {
  using type = typename Cast<T>::Stored;
};
template <class T>
using Stored = typename StoredAs<std::remove_cvref_t<T>>::type;

template <class T>
PyObject* to_python(const T& value) {
  return Cast<T>::to_python(value);
}

// A parameter whose default is None, an element that may be None, a result that may be None.
template <class T>
struct Cast<std::optional<T>> {
  static constexpr auto annotation = Cast<T>::annotation + FixedString(" | None");
  static constexpr auto arg_annotation = py::arg_annotation<T> + FixedString(" | None");
  static bool from_python(PyObject* o, std::optional<T>& out, const ArgContext& c) {
    if (o == nullptr || o == Py_None) {
      out.reset();
      return true;
    }
    T value{};
    if (!Cast<T>::from_python(o, value, c)) return false;
    out = std::move(value);
    return true;
  }
  static PyObject* to_python(const std::optional<T>& v) {
    if (!v) Py_RETURN_NONE;
    return Cast<T>::to_python(*v);
  }
};

// Sequences: an argument is any sequence except str, converted element by element;
// a result is a list.
template <class T, class A>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Cast<std::vector<T, A>> {
  static constexpr auto annotation = FixedString("list[") + Cast<T>::annotation + FixedString("]");
  static constexpr auto arg_annotation = FixedString("Sequence[") + py::arg_annotation<T> + FixedString("]");
  static bool from_python(PyObject* o, std::vector<T, A>& out, const ArgContext& c) {
    if (!is_non_str_sequence(o)) {
      raise_arg_type(c, "a sequence", o);
      return false;
    }
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
      prefix_pending_error(c);
      return false;
    }
    out.clear();
    // The length comes from the object's __len__ and may be absurd: too long a
    // sequence is a MemoryError, not an escaping C++ exception.
    try {
      out.resize(static_cast<std::size_t>(n));
    } catch (const std::exception&) {
      PyErr_NoMemory();
      return false;
    }
    const bool is_list = PyList_Check(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = is_list ? list_item(o, i) : PySequence_GetItem(o, i);  // new reference
      if (!item) return prefix_pending_error(c), false;
      const bool ok = Cast<T>::from_python(item, out[static_cast<std::size_t>(i)], c);
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
  static PyObject* to_python(const std::vector<T, A>& v) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i) {
      PyObject* item = Cast<T>::to_python(v[i]);
      if (!item) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);  // steals
    }
    return list;
  }
};

// A read-only span argument: held as a vector for the call, passed as the span.
template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct Cast<std::span<const T>> {
  using Stored = std::vector<T>;
  static constexpr auto arg_annotation = py::arg_annotation<Stored>;
  static bool from_python(PyObject* o, Stored& out, const ArgContext& c) {
    return Cast<Stored>::from_python(o, out, c);
  }
};

}  // namespace vc::py
