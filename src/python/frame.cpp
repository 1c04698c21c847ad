// Shared, non-template part of the Python frame. Every module built from the
// frame (the real one and the test-only probe) compiles this file.
#include "python/frame.hpp"

#include <cstring>

namespace vc::py {

// PyModule_GetState returns the per-module storage sized by the module definition.
ModuleState* module_state(PyObject* module) {
  return static_cast<ModuleState*>(PyModule_GetState(module));
}

void raise_error(const Error& e) {
  PyObject* type = e.error_class() == ErrorClass::Runtime ? PyExc_RuntimeError : PyExc_ValueError;
  std::string text = e.display();
  PyObject* msg = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!msg) return;
  PyErr_SetObject(type, msg);
  Py_DECREF(msg);
}

[[noreturn]] static void abort_at_boundary() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void raise_internal(PyObject* module, const char* message) {
  ModuleState* st = module ? module_state(module) : nullptr;
  // Without state or the InternalError class (before exec, or after state_clear), no exception can
  // be raised, so the process aborts.
  if (!st || !st->internal_error) abort_at_boundary();
  PyObject* msg = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "replace");
  if (!msg) abort_at_boundary();
  PyErr_SetObject(st->internal_error, msg);
  Py_DECREF(msg);
}

std::string type_name(PyObject* o) {
  PyObject* type = PyObject_Type(o);
  PyObject* name = PyType_GetName(reinterpret_cast<PyTypeObject*>(type));
  // The type is released at once, since name holds its own reference.
  Py_DECREF(type);
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name, &n);
  std::string out = s ? std::string(s, static_cast<std::size_t>(n)) : std::string("object");
  Py_DECREF(name);
  return out;
}

void raise_arg_type(const ArgContext& ctx, std::string_view expected, PyObject* got) {
  std::string msg = "argument '";
  // For example, param "key", expected "bytes" and an int argument give "argument 'key': expected
  // bytes, got int".
  msg.append(ctx.param).append("': expected ").append(expected).append(", got ").append(type_name(got));
  PyErr_SetString(PyExc_TypeError, msg.c_str());
}

void prefix_pending_error(const ArgContext& ctx) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return;
  // Normalizing turns value into an instance, so str() yields the message and not a raw argument
  // tuple.
  PyErr_NormalizeException(&type, &value, &tb);
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  // If str() fails, its error is dropped and the message keeps only the "argument 'p': " prefix.
  if (!text) PyErr_Clear();
  std::string msg = "argument '";
  msg.append(ctx.param).append("': ");
  if (text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (s)
      msg.append(s, static_cast<std::size_t>(n));
    else
      PyErr_Clear();
    Py_DECREF(text);
  }
  // Re-raise the same type with the argument named; a type whose constructor
  // wants more than a message (UnicodeEncodeError) is re-raised unchanged.
  PyObject* renamed = PyObject_CallFunction(type, "s", msg.c_str());
  // The new exception could not be made, so the fetched triple is restored and ownership passes
  // back to the interpreter.
  if (!renamed) {
    PyErr_Clear();
    PyErr_Restore(type, value, tb);
    return;
  }
  // The new instance replaces the original, so the fetched references are released.
  PyErr_SetObject(type, renamed);
  Py_DECREF(renamed);
  Py_DECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
}

// The view points into the UTF-8 buffer the str object keeps, so it is valid only while o stays
// alive; an encoding failure is passed through prefix_pending_error.
bool convert_str(PyObject* o, std::string_view& out, const ArgContext& ctx) {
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
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

bool convert_bytes(PyObject* o, ByteView& out, const ArgContext& ctx) {
  // PyBytes_Check accepts bytes and its subclasses only, so bytearray and memoryview get the type
  // error.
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
  // The view borrows the bytes object's own buffer, with no copy.
  out = ByteView(reinterpret_cast<const std::uint8_t*>(s), static_cast<std::size_t>(n));
  return true;
}

bool convert_key32(PyObject* o, Key32& out, const ArgContext& ctx) {
  ByteView v;
  if (!convert_bytes(o, v, ctx)) return false;
  // For example, a 16-byte value raises ValueError "expected 32 bytes, got 16".
  if (v.size() != 32) {
    PyErr_Format(PyExc_ValueError, "expected 32 bytes, got %zd", static_cast<Py_ssize_t>(v.size()));
    return false;
  }
  // Only the pointer is stored, so the key is valid only while the bytes object lives.
  out.data = v.data();
  return true;
}

bool convert_double(PyObject* o, double& out, const ArgContext& ctx) {
  // Reading an exact float or a float subclass cannot fail here, so no error check follows.
  if (PyFloat_Check(o)) {
    out = PyFloat_AsDouble(o);
    return true;
  }
  // Str and bytes get the type error straight away.
  if (PyUnicode_Check(o) || PyBytes_Check(o)) {
    raise_arg_type(ctx, "float", o);
    return false;
  }
  double d = PyFloat_AsDouble(o);  // int, __float__, __index__
  // -1.0 is a valid value, so it means failure only when an error is pending. A TypeError is
  // replaced by the uniform message, and other errors, such as OverflowError for an int too large
  // for a double, get the argument prefix.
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
  // Ints and their subclasses get a new reference, so the caller can always release the result.
  if (PyLong_Check(o)) {
    Py_INCREF(o);
    return o;
  }
  // Objects without __index__, such as 1.5, get "expected int, got float".
  if (!PyIndex_Check(o)) {
    raise_arg_type(ctx, "int", o);
    return nullptr;
  }
  PyObject* i = PyNumber_Index(o);
  if (!i) prefix_pending_error(ctx);
  return i;
}

bool convert_int64(PyObject* o, std::int64_t& out, const ArgContext& ctx) {
  PyObject* i = as_index(o, ctx);
  if (!i) return false;
  int overflow = 0;
  // The overflow flag reports out-of-range values without raising, so 2**63 sets overflow to 1 and
  // gets the 64-bit range message.
  long long v = PyLong_AsLongLongAndOverflow(i, &overflow);
  Py_DECREF(i);
  if (overflow != 0) {
    std::string msg = "argument '";
    msg.append(ctx.param).append("': int out of range for a signed 64-bit integer");
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    return false;
  }
  // -1 is a valid result, so it signals failure only when an error is pending.
  if (v == -1 && PyErr_Occurred()) {
    prefix_pending_error(ctx);
    return false;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

bool convert_uint64(PyObject* o, std::uint64_t& out, const ArgContext& ctx) {
  PyObject* i = as_index(o, ctx);
  if (!i) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(i);
  Py_DECREF(i);
  // PyLong_AsUnsignedLongLong raises OverflowError for negative values as well as for values of
  // 2**64 or more, so -1 gets the unsigned range message.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      std::string msg = "argument '";
      msg.append(ctx.param).append("': int out of range for an unsigned 64-bit integer");
      PyErr_SetString(PyExc_OverflowError, msg.c_str());
    } else {
      prefix_pending_error(ctx);
    }
    return false;
  }
  out = static_cast<std::uint64_t>(v);
  return true;
}

bool convert_uint32(PyObject* o, std::uint32_t& out, const ArgContext& ctx) {
  std::uint64_t v = 0;
  const bool converted = convert_uint64(o, v, ctx);
  // 2**32 converts but exceeds the limit; -1 or 2**64 fail in convert_uint64 with OverflowError.
  // Both cases get the 32-bit range message. Type errors from convert_uint64 stay pending
  // unchanged.
  if (!converted || v > 0xFFFFFFFFu) {
    if (converted || PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      std::string msg = "argument '";
      msg.append(ctx.param).append("': int out of range for an unsigned 32-bit integer");
      PyErr_SetString(PyExc_OverflowError, msg.c_str());
    }
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool convert_bool(PyObject* o, bool& out, const ArgContext& ctx) {
  // Only the two singletons are accepted, so 0, 1 and other truthy objects get the type error even
  // though bool is an int subclass.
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
  // Str is excluded because it passes PySequence_Check; bytes is not excluded.
  return !PyUnicode_Check(o) && PySequence_Check(o);
}

// ---------------------------------------------------------------------------

PyObject* to_python(std::string_view s) {
  // Returns a new reference, or nullptr with an error set, for example UnicodeDecodeError when s
  // is not valid UTF-8.
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}
PyObject* to_python(const std::string& s) { return to_python(std::string_view(s)); }
PyObject* to_python(const Bytes& b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}
// The secret is copied into an ordinary bytes object.
PyObject* to_python(const SecretBytes& b) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
}

PyObject* to_python(const PyValue& v) {
  return std::visit(
      [](const auto& x) -> PyObject* {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PyValue::None>) {
          // Py_RETURN_NONE returns a new reference to None from the lambda.
          Py_RETURN_NONE;
        } else if constexpr (std::is_same_v<T, PyDict>) {
          PyObject* d = PyDict_New();
          if (!d) return nullptr;
          for (const auto& [key, value] : x) {
            PyObject* item = to_python(value);
            // Items are converted recursively. PyDict_SetItemString does not steal item, so it is
            // released after every insert, and any failure drops the partly built dict.
            if (!item || PyDict_SetItemString(d, key.c_str(), item) < 0) {
              Py_XDECREF(item);
              Py_DECREF(d);
              return nullptr;
            }
            Py_DECREF(item);
          }
          return d;
        } else {
          return to_python(x);
        }
      },
      v.v);
}

// ---------------------------------------------------------------------------

static std::string plural_args(std::size_t n, const char* what) {
  // For example, plural_args(2, "required positional") gives "2 required positional arguments".
  std::string s = std::to_string(n);
  s += ' ';
  s += what;
  s += n == 1 ? " argument" : " arguments";
  return s;
}

bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots) {
  const std::size_t n_pos = static_cast<std::size_t>(nargs);
  // For example, params (a, b with a default) called with 3 positionals give "f() takes from 1 to
  // 2 positional arguments but 3 were given".
  if (n_pos > n_params) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < n_params; ++i)
      if (!params[i].has_default) ++required;
    std::string msg = std::string(function) + "() takes ";
    if (required == n_params)
      msg += std::to_string(n_params);
    else
      msg += "from " + std::to_string(required) + " to " + std::to_string(n_params);
    msg += n_params == 1 && required == n_params ? " positional argument" : " positional arguments";
    msg += " but " + std::to_string(n_pos) + (n_pos == 1 ? " was given" : " were given");
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  // slots must hold nullptr for every parameter on entry: a null slot means unfilled, which drives
  // the duplicate and missing checks. Positionals are placed first so that a keyword repeating one
  // is caught.
  for (std::size_t i = 0; i < n_pos; ++i) slots[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GetItem(kwnames, k);
      Py_ssize_t len = 0;
      const char* s = PyUnicode_AsUTF8AndSize(key, &len);
      // A key that cannot be read as UTF-8 leaves its error pending.
      if (!s) return false;
      std::string_view name(s, static_cast<std::size_t>(len));
      std::size_t found = n_params;
      for (std::size_t i = 0; i < n_params; ++i) {
        if (params[i].name == name) {
          found = i;
          break;
        }
      }
      if (found == n_params) {
        std::string msg = std::string(function) + "() got an unexpected keyword argument '" + std::string(name) + "'";
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      if (slots[found]) {
        std::string msg = std::string(function) + "() got multiple values for argument '" + std::string(name) + "'";
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
      }
      // In the vectorcall layout the keyword values follow the positional values, so value k is at
      // args[nargs + k].
      slots[found] = args[nargs + k];
    }
  }
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < n_params; ++i)
    if (!slots[i] && !params[i].has_default) missing.push_back(params[i].name);
  if (!missing.empty()) {
    std::string msg = std::string(function) + "() missing " + plural_args(missing.size(), "required positional") + ": ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      // Three missing names give "'a', 'b', and 'c'", and two give "'a' and 'b'".
      if (i > 0) msg += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
      msg += "'" + std::string(missing[i]) + "'";
    }
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  return true;
}

bool bind_tuple_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params,
                          PyObject* args, PyObject* kwargs, PyObject** slots) {
  // Re-shaped as a vectorcall (positional values, then keyword values with their
  // names in a tuple) so that one binder serves both conventions.
  const Py_ssize_t nargs = PyTuple_Size(args);
  // A null kwargs counts as no keywords.
  const Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  std::vector<PyObject*> stack(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) stack[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  PyObject* kwnames = nullptr;
  if (nkw > 0) {
    kwnames = PyTuple_New(nkw);
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    // PyDict_Next yields items in the dict's insertion order, so names and values stay paired at
    // the same index k.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      // PyTuple_SetItem steals a reference, and the key is only borrowed from the dict, hence the
      // preceding Py_INCREF.
      PyTuple_SetItem(kwnames, k, key);
      stack[static_cast<std::size_t>(nargs + k)] = value;
      ++k;
    }
  }
  // The values stay borrowed: the caller's tuple and dict hold them for the call.
  const bool bound = bind_arguments(function, params, n_params, stack.data(), nargs, kwnames, slots);
  // Only the names tuple is owned here; the values were never referenced.
  Py_XDECREF(kwnames);
  return bound;
}

// ---------------------------------------------------------------------------

static int exec_entries(PyObject* module, const Entry* entries, std::size_t count, const char* version) {
  // Only the main interpreter: checked on every import, also when the main
  // interpreter imported the module first.
  if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
    // Interpreter id 0 is the main interpreter.
    PyErr_SetString(PyExc_ImportError, "this module can only be imported in the main interpreter");
    return -1;
  }
  ModuleState* st = module_state(module);
  // The name object is passed to each function as its module name and is released on every exit
  // path below.
  PyObject* name_obj = PyModule_GetNameObject(module);
  if (!name_obj) return -1;
  std::string qual;
  {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name_obj, &n);
    if (!s) {
      Py_DECREF(name_obj);
      return -1;
    }
    qual.assign(s, static_cast<std::size_t>(n));
  }
  // For example, a module named "vc" gets "vc.InternalError".
  qual += ".InternalError";
  // Deliberately not added to the module namespace: a broken invariant is not
  // something callers should catch by name.
  st->internal_error = PyErr_NewExceptionWithDoc(
      qual.c_str(), "An internal invariant of the module was broken (a bug).", PyExc_BaseException, nullptr);
  // The class lives only in the module state; deriving from BaseException keeps "except Exception"
  // from catching it.
  if (!st->internal_error) {
    Py_DECREF(name_obj);
    return -1;
  }
  // A null version skips __version__.
  if (version && PyModule_AddStringConstant(module, "__version__", version) < 0) {
    Py_DECREF(name_obj);
    return -1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    // An entry either carries a method definition, which becomes a builtin bound to the module, or
    // an add callback. An entry with neither contributes only its surface text.
    if (e.def) {
      PyObject* fn = PyCFunction_NewEx(e.def, module, name_obj);
      if (!fn) {
        Py_DECREF(name_obj);
        return -1;
      }
      // PyModule_AddObjectRef does not steal, so fn is released whatever the outcome.
      int rc = PyModule_AddObjectRef(module, e.def->ml_name, fn);
      Py_DECREF(fn);
      if (rc < 0) {
        Py_DECREF(name_obj);
        return -1;
      }
    } else if (e.add) {
      if (e.add(module) < 0) {
        Py_DECREF(name_obj);
        return -1;
      }
    }
  }
  Py_DECREF(name_obj);
  std::string surface;
  // Surface lines are joined with newlines in entry order, skipping null ones, and published as
  // _surface.
  for (std::size_t i = 0; i < count; ++i) {
    if (!entries[i].surface) continue;
    if (!surface.empty()) surface += '\n';
    surface += entries[i].surface;
  }
  PyObject* text = PyUnicode_FromStringAndSize(surface.data(), static_cast<Py_ssize_t>(surface.size()));
  if (!text) return -1;
  const int rc = PyModule_AddObjectRef(module, "_surface", text);
  Py_DECREF(text);
  return rc;
}

// Only std::bad_alloc is caught, which the string building in exec_entries can throw; it becomes
// MemoryError.
int exec_module(PyObject* module, const Entry* entries, std::size_t count, const char* version) {
  try {
    return exec_entries(module, entries, count, version);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}

// Visiting the exception class lets the garbage collector see the reference held by module state.
int state_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* st = module_state(module);
  if (st) {
    Py_VISIT(st->internal_error);
  }
  return 0;
}

int state_clear(PyObject* module) {
  ModuleState* st = module_state(module);
  if (st) {
    // Py_CLEAR nulls the field, so a repeated clear does nothing and a later raise_internal aborts
    // instead of using a freed class.
    Py_CLEAR(st->internal_error);
  }
  return 0;
}

// The free hook receives the module as void*, and the same clearing applies.
void state_free(void* module) { state_clear(static_cast<PyObject*>(module)); }

}  // namespace vc::py
