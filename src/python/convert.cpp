// Conversions between Python objects and the core's types (see convert.hpp): the
// readers of the scalar arguments and the results that are not written inline.
#include "python/convert.hpp"

#include "surface/bind.hpp"

namespace vc::py {

// Only a str or a str subclass is accepted. A str that cannot be encoded as UTF-8, such as one
// holding a lone surrogate, fails below and its error gets the argument's prefix.
bool read_str(PyObject* o, std::string_view& out, const ArgContext& ctx) {
  if (!PyUnicode_Check(o)) {
    raise_arg_type(ctx, "str", o);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);  // cached on the object: no copy per call
  if (!s) {
    prefix_pending_error(ctx);
    return false;
  }
  // The view borrows the object's UTF-8 buffer, so it stays valid only while the caller holds o.
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

// Like read_str, the view borrows the object's buffer; bytearray and memoryview fail PyBytes_Check
// and are refused.
bool read_bytes(PyObject* o, ByteView& out, const ArgContext& ctx) {
  if (!PyBytes_Check(o)) {
    raise_arg_type(ctx, "bytes", o);
    return false;
  }
  char* s = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(o, &s, &n) < 0) {
    prefix_pending_error(ctx);
    return false;
  }
  out = ByteView(reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n));
  return true;
}

bool read_key32(PyObject* o, Key32& out, const ArgContext& ctx) {
  ByteView v;
  if (!read_bytes(o, v, ctx)) return false;
  // A 31- or 33-byte value is a ValueError with the length message, not a TypeError; only the data
  // pointer is kept, borrowed from the bytes object.
  if (v.size() != 32) {
    PyErr_SetString(PyExc_ValueError, surface::key_length_message(v.size()).c_str());
    return false;
  }
  out.data = v.data();
  return true;
}

bool read_double(PyObject* o, double& out, const ArgContext& ctx) {
  if (PyFloat_Check(o)) {
    out = PyFloat_AsDouble(o);
    return true;
  }
  // Refused up front, so that a str such as "1.5" is never parsed as a number.
  if (PyUnicode_Check(o) || PyBytes_Check(o)) {
    raise_arg_type(ctx, "float", o);
    return false;
  }
  double d = PyFloat_AsDouble(o);  // int, __float__, __index__
  // -1.0 is also a valid result, so only a pending exception marks failure; a TypeError becomes
  // the argument's own type message, any other error keeps its text behind the argument prefix.
  if (d == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      raise_arg_type(ctx, "float", o);
    } else {
      prefix_pending_error(ctx);
    }
    return false;
  }
  out = d;
  return true;
}

// An int, or an object with __index__, as a Python int (new reference).
static PyObject* as_index(PyObject* o, const ArgContext& ctx) {
  // A bool passes as an int subclass; the reference is taken so the caller always releases one. A
  // float such as 2.0 has no __index__ and is refused.
  if (PyLong_Check(o)) {
    Py_INCREF(o);
    return o;
  }
  if (!PyIndex_Check(o)) {
    raise_arg_type(ctx, "int", o);
    return nullptr;
  }
  PyObject* i = PyNumber_Index(o);
  if (!i) prefix_pending_error(ctx);
  return i;
}

bool read_int64(PyObject* o, std::int64_t& out, const ArgContext& ctx) {
  PyObject* i = as_index(o, ctx);
  if (!i) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  // Overflow comes back through the flag without an exception: 2**63 sets it to 1 and gets the
  // signed 64-bit range message.
  if (overflow != 0) {
    raise_out_of_range(ctx, surface::kSigned64);
    return false;
  }
  if (v == -1 && PyErr_Occurred()) {
    prefix_pending_error(ctx);
    return false;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

bool read_uint64(PyObject* o, std::uint64_t& out, const ArgContext& ctx) {
  PyObject* i = as_index(o, ctx);
  if (!i) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(i);
  Py_DECREF(i);
  // A negative int or one of 2**64 or more raises OverflowError, which is swapped for the unsigned
  // 64-bit range message.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      raise_out_of_range(ctx, surface::kUnsigned64);
    } else {
      prefix_pending_error(ctx);
    }
    return false;
  }
  out = static_cast<std::uint64_t>(v);
  return true;
}

bool read_uint32(PyObject* o, std::uint32_t& out, const ArgContext& ctx) {
  std::uint64_t v = 0;
  const bool converted = read_uint64(o, v, ctx);
  // 4294967296 converts as 64 bits but exceeds the range; an out-of-range error from read_uint64
  // is replaced, so both say unsigned 32-bit, while a TypeError is left as it is.
  if (!converted || v > 0xFFFFFFFFu) {
    if (converted || PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      raise_out_of_range(ctx, surface::kUnsigned32);
    }
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read_bool(PyObject* o, bool& out, const ArgContext& ctx) {
  // Only the two singletons pass: 0, 1 and other truthy objects raise a TypeError.
  if (o == Py_True) {
    out = true;
    return true;
  }
  if (o == Py_False) {
    out = false;
    return true;
  }
  raise_arg_type(ctx, "bool", o);
  return false;
}

bool is_non_str_sequence(PyObject* o) {
  // bytes and bytearray count as sequences here; only str is excluded.
  return !PyUnicode_Check(o) && PySequence_Check(o);
}

PyObject* str_to_python(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* bytes_to_python(ByteView b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

PyObject* Cast<PyValue>::to_python(const PyValue& v) {
  return std::visit(
      [](const auto& x) -> PyObject* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PyValue::None>) {
          Py_RETURN_NONE;
        } else if constexpr (std::is_same_v<T, PyDict>) {
          PyObject* d = PyDict_New();
          if (!d) return nullptr;
          for (const auto& [key, value] : x) {
            PyObject* item = Cast<PyValue>::to_python(value);
            // PyDict_SetItemString does not steal the item, so it is released after insertion; on
            // failure the partial dict is released too.
            if (!item || PyDict_SetItemString(d, key.c_str(), item) < 0) {
              Py_XDECREF(item);
              Py_DECREF(d);
              return nullptr;
            }
            Py_DECREF(item);
          }
          return d;
        } else {
          // Every other alternative goes to its own Cast's to_python.
          return Cast<T>::to_python(x);
        }
      },
      v.v);
}

}  // namespace vc::py
