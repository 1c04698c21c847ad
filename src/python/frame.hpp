// The Python frame: binds and converts arguments, calls exactly one core
// operation, converts the result back and turns a failure into the right Python
// exception. No logic of its own lives here.
//
// A function is declared once, as a row of the registration table:
//
//   VC_FUNCTION(derive_lsh_seed, "mnemonic, salt", vc::crypto::derive_lsh_seed,
//               "Derive the 32-byte seed of the LSH hasher.")
//
// The parameter list doubles as the text signature ("name(a, b=1)\n--\n\n"), so
// inspect.signature works; a parameter written with a default may be omitted or
// passed as None. The C++ parameter and result types of the core function drive
// every conversion (see util/types.hpp for the mapping).
#pragma once

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x030B0000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "util/number_format.hpp"
#include "util/types.hpp"

namespace vc::py {

// ---------------------------------------------------------------------------
// Compile-time strings and parameter lists

template <std::size_t N>
struct FixedString {
  char data[N]{};
  constexpr FixedString() = default;
  constexpr FixedString(const char (&s)[N]) { std::copy_n(s, N, data); }
  static constexpr std::size_t length = N - 1;
  constexpr std::string_view view() const { return std::string_view(data, N - 1); }
};

struct ParamInfo {
  std::string_view name;
  std::string_view default_text;  // empty when the parameter is required
  bool has_default = false;
};

constexpr std::size_t count_params(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t n = 1;
  for (char c : s)
    if (c == ',') ++n;
  return n;
}

constexpr std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// string_view::find by hand: GCC 12 with UBSan's null and nonnull-attribute checks no longer
// evaluates libstdc++'s find (it goes through char_traits::find and memchr) as a constant.
constexpr std::size_t find_char(std::string_view s, char c) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == c) return i;
  return std::string_view::npos;
}

template <FixedString Params>
struct ParamList {
  static constexpr std::size_t size = count_params(Params.view());
  static constexpr std::array<ParamInfo, size> items = [] {
    std::array<ParamInfo, size> out{};
    std::string_view rest = Params.view();
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t comma = find_char(rest, ',');
      std::string_view piece = trim_spaces(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::size_t eq = find_char(piece, '=');
      if (eq == std::string_view::npos) {
        out[i] = ParamInfo{piece, {}, false};
      } else {
        out[i] = ParamInfo{trim_spaces(piece.substr(0, eq)), trim_spaces(piece.substr(eq + 1)), true};
      }
    }
    return out;
  }();
};

// "name(params)\n--\n\n" followed by the docstring body.
template <FixedString Name, FixedString Params, FixedString Body>
struct DocString {
  static constexpr std::size_t length = Name.length + Params.length + Body.length + 7;
  static constexpr std::array<char, length + 1> value = [] {
    std::array<char, length + 1> out{};
    std::size_t k = 0;
    for (char c : Name.view()) out[k++] = c;
    out[k++] = '(';
    for (char c : Params.view()) out[k++] = c;
    for (char c : std::string_view(")\n--\n\n")) out[k++] = c;
    for (char c : Body.view()) out[k++] = c;
    out[k] = '\0';
    return out;
  }();
};

// ---------------------------------------------------------------------------
// Module state

struct ModuleState {
  PyObject* internal_error = nullptr;  // BaseException subclass for broken invariants
  PyObject* lsh_hasher_type = nullptr;  // set by the LshHasher registration, if present
};

ModuleState* module_state(PyObject* module);

// Raise the Python exception for a core failure.
void raise_error(const Error& e);

// Raise the exception for a C++ exception that escaped a core operation; aborts
// the process with "uncaught panic at ffi boundary" if even that fails.
void raise_internal(PyObject* module, const char* message);

// Run `body` and turn an escaping C++ exception into the internal-failure
// exception (std::bad_alloc into MemoryError). Returns nullptr on failure.
template <class F>
PyObject* guarded(PyObject* module, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal(module, e.what());
    return nullptr;
  } catch (...) {
    raise_internal(module, "unknown internal failure");
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The interpreter lock around the core call

// What a function does with the interpreter lock while its core operation runs.
// Releasing and re-taking the lock costs about as much as the cheapest calls
// themselves (docs/PERFORMANCE.md), so only the heavy operations release it.
enum class Lock {
  held,            // the lock is held throughout (cheap operations)
  released,        // released around every core call (heavy whatever the input)
  released_large,  // released when the text, bytes and sequence arguments
                   // together reach kLargeInput bytes (cheap on short input)
};

// The input size from which a Lock::released_large call releases the lock.
inline constexpr std::size_t kLargeInput = 4096;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Releases the lock for its lifetime; the destructor takes it back, also while a
// C++ exception unwinds, so the guard's handlers always run with the lock held.
class Unlocked {
 public:
  Unlocked() : state_(PyEval_SaveThread()) {}
  ~Unlocked() { PyEval_RestoreThread(state_); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  PyThreadState* state_;
};

// Runs `body` (pure C++: it must not touch a Python object) without the lock.
template <class F>
decltype(auto) without_lock(F&& body) {
  Unlocked unlocked;
  return body();
}

// Bytes of text, bytes and sequences an argument brings to the call, for
// Lock::released_large; a number or a key counts nothing.
template <class T>
std::size_t input_size(const T& v) {
  if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, ByteView> || std::is_same_v<T, Bytes>) {
    return v.size();
  } else if constexpr (is_optional<T>::value) {
    return v ? input_size(*v) : 0;
  } else if constexpr (requires { v.begin(); v.size(); }) {
    using Item = std::remove_cvref_t<decltype(*v.begin())>;
    if constexpr (std::is_trivially_copyable_v<Item>) {
      return v.size() * sizeof(Item);
    } else {
      std::size_t n = 0;
      for (const auto& item : v) n += input_size(item);
      return n;
    }
  } else {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Argument conversion

struct ArgContext {
  std::string_view function;
  std::string_view param;
  PyObject* module;
};

std::string type_name(PyObject* o);
// TypeError "argument 'p': expected X, got Y".
void raise_arg_type(const ArgContext& ctx, std::string_view expected, PyObject* got);
// Re-raise the pending exception with "argument 'p': " in front of its message.
void prefix_pending_error(const ArgContext& ctx);

bool convert_str(PyObject* o, std::string_view& out, const ArgContext& ctx);
bool convert_bytes(PyObject* o, ByteView& out, const ArgContext& ctx);
bool convert_key32(PyObject* o, Key32& out, const ArgContext& ctx);
bool convert_double(PyObject* o, double& out, const ArgContext& ctx);
bool convert_int64(PyObject* o, std::int64_t& out, const ArgContext& ctx);
bool convert_uint64(PyObject* o, std::uint64_t& out, const ArgContext& ctx);
bool convert_uint32(PyObject* o, std::uint32_t& out, const ArgContext& ctx);
bool convert_bool(PyObject* o, bool& out, const ArgContext& ctx);

// Walk a non-str sequence, calling `item(PyObject* borrowed_or_owned, index)`.
bool is_non_str_sequence(PyObject* o);

template <class T>
struct Converter;  // specialised per parameter type

template <>
struct Converter<std::string_view> {
  static constexpr std::string_view expected = "str";
  static bool convert(PyObject* o, std::string_view& out, const ArgContext& c) { return convert_str(o, out, c); }
};
template <>
struct Converter<std::string> {
  static constexpr std::string_view expected = "str";
  static bool convert(PyObject* o, std::string& out, const ArgContext& c) {
    std::string_view v;
    if (!convert_str(o, v, c)) return false;
    out.assign(v);
    return true;
  }
};
template <>
struct Converter<ByteView> {
  static constexpr std::string_view expected = "bytes";
  static bool convert(PyObject* o, ByteView& out, const ArgContext& c) { return convert_bytes(o, out, c); }
};
template <>
struct Converter<Bytes> {
  static constexpr std::string_view expected = "bytes";
  static bool convert(PyObject* o, Bytes& out, const ArgContext& c) {
    ByteView v;
    if (!convert_bytes(o, v, c)) return false;
    out.assign(v.begin(), v.end());
    return true;
  }
};
template <>
struct Converter<Key32> {
  static constexpr std::string_view expected = "bytes";
  static bool convert(PyObject* o, Key32& out, const ArgContext& c) { return convert_key32(o, out, c); }
};
template <>
struct Converter<double> {
  static constexpr std::string_view expected = "float";
  static bool convert(PyObject* o, double& out, const ArgContext& c) { return convert_double(o, out, c); }
};
template <>
struct Converter<float> {
  static constexpr std::string_view expected = "float";
  static bool convert(PyObject* o, float& out, const ArgContext& c) {
    double d;
    if (!convert_double(o, d, c)) return false;
    out = narrow_to_float(d);
    return true;
  }
};
template <>
struct Converter<std::int64_t> {
  static constexpr std::string_view expected = "int";
  static bool convert(PyObject* o, std::int64_t& out, const ArgContext& c) { return convert_int64(o, out, c); }
};
template <>
struct Converter<std::uint64_t> {
  static constexpr std::string_view expected = "int";
  static bool convert(PyObject* o, std::uint64_t& out, const ArgContext& c) { return convert_uint64(o, out, c); }
};
template <>
struct Converter<std::uint32_t> {
  static constexpr std::string_view expected = "int";
  static bool convert(PyObject* o, std::uint32_t& out, const ArgContext& c) { return convert_uint32(o, out, c); }
};
template <>
struct Converter<bool> {
  static constexpr std::string_view expected = "bool";
  static bool convert(PyObject* o, bool& out, const ArgContext& c) { return convert_bool(o, out, c); }
};

// Sequences: any sequence except str, element by element.
template <class T, class A>
struct Converter<std::vector<T, A>> {
  static constexpr std::string_view expected = "a sequence";
  static bool convert(PyObject* o, std::vector<T, A>& out, const ArgContext& c) {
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
      PyObject* item;
      if (is_list) {
        item = PyList_GetItem(o, i);  // borrowed
        if (!item) return prefix_pending_error(c), false;
        Py_INCREF(item);
      } else {
        item = PySequence_GetItem(o, i);  // new reference
        if (!item) return prefix_pending_error(c), false;
      }
      bool ok;
      if constexpr (std::is_same_v<T, std::optional<double>>) {
        if (item == Py_None) {
          out[static_cast<std::size_t>(i)] = std::nullopt;
          ok = true;
        } else {
          double d;
          ok = convert_double(item, d, c);
          if (ok) out[static_cast<std::size_t>(i)] = d;
        }
      } else {
        ok = Converter<T>::convert(item, out[static_cast<std::size_t>(i)], c);
      }
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
};

// A parameter whose default is None.
template <class T>
struct Converter<std::optional<T>> {
  static constexpr std::string_view expected = Converter<T>::expected;
  static bool convert(PyObject* o, std::optional<T>& out, const ArgContext& c) {
    if (o == nullptr || o == Py_None) {
      out.reset();
      return true;
    }
    T value{};
    if (!Converter<T>::convert(o, value, c)) return false;
    out = std::move(value);
    return true;
  }
};

// Objects owned by Python and borrowed for the call (the LshHasher): a
// specialisation of this template provides the instance check.
template <class T>
struct ObjectConverter;

template <class T>
struct ParamConverter {
  using Stored = std::remove_cvref_t<T>;
  static bool convert(PyObject* o, Stored& out, const ArgContext& c) {
    return Converter<Stored>::convert(o, out, c);
  }
};
template <class T>
  requires requires { typename ObjectConverter<std::remove_cvref_t<T>>::Object; }
struct ParamConverter<T> {
  using Stored = const std::remove_cvref_t<T>*;
  static bool convert(PyObject* o, Stored& out, const ArgContext& c) {
    return ObjectConverter<std::remove_cvref_t<T>>::convert(o, out, c);
  }
};

template <class T>
decltype(auto) unwrap_param(T& stored) {
  if constexpr (std::is_pointer_v<T>)
    return *stored;
  else
    return (stored);
}

// The default written in the text signature, for a parameter that is omitted.
template <class T>
bool default_value(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = text == "True";
    return text == "True" || text == "False";
  } else if constexpr (std::is_arithmetic_v<T>) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
  } else if constexpr (std::is_same_v<T, std::string_view>) {
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"')) {
      out = text.substr(1, text.size() - 2);
      return true;
    }
    return false;
  } else {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Result conversion

PyObject* to_python(const std::string& s);
PyObject* to_python(std::string_view s);
inline PyObject* to_python(const SecretString& s) { return to_python(std::string_view(s)); }
PyObject* to_python(const Bytes& b);
PyObject* to_python(const SecretBytes& b);
PyObject* to_python(const PyValue& v);
inline PyObject* to_python(bool b) { return PyBool_FromLong(b ? 1 : 0); }
inline PyObject* to_python(double d) { return PyFloat_FromDouble(d); }
inline PyObject* to_python(float f) { return PyFloat_FromDouble(static_cast<double>(f)); }
inline PyObject* to_python(std::int64_t i) { return PyLong_FromLongLong(i); }
inline PyObject* to_python(std::uint64_t i) { return PyLong_FromUnsignedLongLong(i); }
inline PyObject* to_python(int i) { return PyLong_FromLong(i); }
inline PyObject* to_python(std::monostate) { Py_RETURN_NONE; }

template <class T>
PyObject* to_python(const std::optional<T>& v) {
  if (!v) Py_RETURN_NONE;
  return to_python(*v);
}

template <class T, class A>
  requires(!std::is_same_v<T, std::uint8_t>)
PyObject* to_python(const std::vector<T, A>& v) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item = to_python(v[i]);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);  // steals
  }
  return list;
}

// A core operation's return value: a plain value or a Result.
template <class R>
PyObject* convert_result(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (requires { typename T::error_type; }) {
    if (!r) {
      raise_error(r.error());
      return nullptr;
    }
    if constexpr (std::is_void_v<typename T::value_type>) {
      Py_RETURN_NONE;
    } else {
      return to_python(*r);
    }
  } else {
    return to_python(r);
  }
}

// ---------------------------------------------------------------------------
// Binding

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

// Binds positional and keyword arguments to parameter slots, CPython-style.
// Returns false with TypeError set.
bool bind_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots);

template <auto Fn, FixedString Name, FixedString Params, std::size_t Skip = 0, Lock L = Lock::held>
struct Invoker {
  using Traits = FnTraits<decltype(Fn)>;
  using PL = ParamList<Params>;
  static_assert(PL::size + Skip == Traits::arity,
                "the parameter list must name every parameter of the core function");

  template <std::size_t... I>
  static PyObject* run(PyObject* module, PyObject** slots, std::index_sequence<I...>, auto&&... leading) {
    // Conversion allocates too (strings, vectors): it runs inside the same guard
    // as the operation, so no C++ exception ever escapes into the interpreter.
    return guarded(module, [&]() -> PyObject* {
      std::tuple<typename ParamConverter<std::tuple_element_t<I + Skip, typename Traits::args>>::Stored...> values{};
      bool ok = true;
      (void)((ok = convert_one<I>(module, slots[I], std::get<I>(values))) && ...);
      if (!ok) return nullptr;
      // Every argument is converted: text and bytes are borrowed from objects the
      // caller holds for the whole call, sequences are copied, a hasher is owned by
      // an argument. The core operation touches no Python object, so it may run
      // without the lock; the result is converted and a failure raised after the
      // lock is taken back.
      auto call = [&]() { return Fn(leading..., unwrap_param(std::get<I>(values))...); };
      if constexpr (L == Lock::released) {
        return convert_result(without_lock(call));
      } else if constexpr (L == Lock::released_large) {
        const std::size_t size = (std::size_t{0} + ... + input_size(unwrap_param(std::get<I>(values))));
        if (size >= kLargeInput) return convert_result(without_lock(call));
        return convert_result(call());
      } else {
        return convert_result(call());
      }
    });
  }

  template <std::size_t I, class Stored>
  static bool convert_one(PyObject* module, PyObject* o, Stored& out) {
    constexpr ParamInfo info = PL::items[I];
    ArgContext ctx{Name.view(), info.name, module};
    using Param = std::tuple_element_t<I + Skip, typename Traits::args>;
    if constexpr (info.has_default) {
      if (o == nullptr || o == Py_None) {
        if constexpr (is_optional<Stored>::value) {
          if (info.default_text == "None") {
            out.reset();
            return true;
          }
          typename Stored::value_type v{};
          if (!default_value(info.default_text, v)) return bad_default(ctx);
          out = std::move(v);
          return true;
        } else {
          return default_value(info.default_text, out) || bad_default(ctx);
        }
      }
    }
    return ParamConverter<Param>::convert(o, out, ctx);
  }

  static bool bad_default(const ArgContext& ctx) {
    PyErr_Format(PyExc_SystemError, "%.100s(): parameter '%.100s' has no usable default",
                 std::string(ctx.function).c_str(), std::string(ctx.param).c_str());
    return false;
  }
};

template <FixedString Name, FixedString Params, auto Fn, Lock L>
PyObject* function_wrapper(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using PL = ParamList<Params>;
  PyObject* slots[PL::size == 0 ? 1 : PL::size] = {};
  if (!bind_arguments(Name.view(), PL::items.data(), PL::size, args, nargs, kwnames, slots)) return nullptr;
  return Invoker<Fn, Name, Params, 0, L>::run(module, slots, std::make_index_sequence<PL::size>{});
}

// One row of a module's registration table: a function, or a class added by a
// callback (which also records the type in the module state).
struct Entry {
  PyMethodDef* def = nullptr;
  int (*add_type)(PyObject* module) = nullptr;
};

template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
struct FunctionBinding {
  static inline PyMethodDef def = {
      Name.data,
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&function_wrapper<Name, Params, Fn, L>)),
      METH_FASTCALL | METH_KEYWORDS,
      DocString<Name, Params, Body>::value.data(),
  };
};

// The three kinds of row (see Lock): VC_FUNCTION holds the interpreter lock
// throughout, VC_HEAVY releases it around every core call, VC_BY_SIZE releases it
// when the call's input reaches kLargeInput bytes.
#define VC_ROW(lock, name, params, fn, doc) \
  ::vc::py::Entry { &::vc::py::FunctionBinding<#name, params, &fn, doc, lock>::def, nullptr }
#define VC_FUNCTION(name, params, fn, doc) VC_ROW(::vc::py::Lock::held, name, params, fn, doc)
#define VC_HEAVY(name, params, fn, doc) VC_ROW(::vc::py::Lock::released, name, params, fn, doc)
#define VC_BY_SIZE(name, params, fn, doc) VC_ROW(::vc::py::Lock::released_large, name, params, fn, doc)
#define VC_TYPE(add_fn) \
  ::vc::py::Entry { nullptr, &add_fn }

int exec_module(PyObject* module, const Entry* entries, std::size_t count);
int state_traverse(PyObject* module, visitproc visit, void* arg);
int state_clear(PyObject* module);
void state_free(void* module);

}  // namespace vc::py

// Defines PyInit_<name> for a module built from a registration table, with
// multi-phase initialisation (the exec slot runs the sub-interpreter check).
#define VC_DEFINE_MODULE(name, doc, table)                                                \
  static int vc_exec_module(PyObject* m) {                                                \
    return ::vc::py::exec_module(m, table, sizeof(table) / sizeof(table[0]));             \
  }                                                                                       \
  static PyModuleDef_Slot vc_module_slots[] = {                                           \
      {Py_mod_exec, reinterpret_cast<void*>(&vc_exec_module)}, {0, nullptr}};             \
  static PyModuleDef vc_module_def = {PyModuleDef_HEAD_INIT, #name, doc,                  \
                                      sizeof(::vc::py::ModuleState), nullptr,             \
                                      vc_module_slots, ::vc::py::state_traverse,          \
                                      ::vc::py::state_clear, ::vc::py::state_free};       \
  PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&vc_module_def); }

namespace vc::py {

}  // namespace vc::py
