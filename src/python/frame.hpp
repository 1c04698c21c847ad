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

// The limited API of 3.11 (one abi3 binary), except for a free-threaded
// interpreter, which has none (CMake defines VC_FULL_PYTHON_API there).
#if !defined(Py_LIMITED_API) && !defined(VC_FULL_PYTHON_API)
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
#include <functional>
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

template <std::size_t A, std::size_t B>
constexpr FixedString<A + B - 1> operator+(const FixedString<A>& a, const FixedString<B>& b) {
  FixedString<A + B - 1> out;
  std::copy_n(a.data, A - 1, out.data);
  std::copy_n(b.data, B, out.data + A - 1);
  return out;
}

// Writes text into a buffer, or only counts it when there is none: a compile-time
// text is built by running the same writer twice (length, then characters).
struct Sink {
  char* out = nullptr;
  std::size_t n = 0;
  constexpr void put(std::string_view s) {
    for (char c : s) {
      if (out) out[n] = c;
      ++n;
    }
  }
};

// The NUL-terminated text written by Writer::write(Sink&), built at compile time.
template <class Writer>
struct BuiltText {
  static constexpr std::size_t length = [] {
    Sink s;
    Writer::write(s);
    return s.n;
  }();
  static constexpr std::array<char, length + 1> value = [] {
    std::array<char, length + 1> text{};
    Sink s{text.data()};
    Writer::write(s);
    return text;
  }();
  static constexpr const char* c_str() { return value.data(); }
};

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
constexpr bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
constexpr bool ends_with_text(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && same_text(s.substr(s.size() - end.size()), end);
}
constexpr std::size_t find_text(std::string_view s, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
    if (same_text(s.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

// A row's parameter text: "a, b=1" and, after an optional " -> ", the name of the
// result for the stub.
constexpr std::string_view params_part(std::string_view s) {
  const std::size_t arrow = find_text(s, "->");
  return trim_spaces(arrow == std::string_view::npos ? s : s.substr(0, arrow));
}
constexpr std::string_view result_part(std::string_view s) {
  const std::size_t arrow = find_text(s, "->");
  return arrow == std::string_view::npos ? std::string_view() : trim_spaces(s.substr(arrow + 2));
}

constexpr std::size_t count_params(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t n = 1;
  for (char c : s)
    if (c == ',') ++n;
  return n;
}

struct ParamInfo {
  std::string_view name;
  std::string_view default_text;  // empty when the parameter is required
  bool has_default = false;
};

template <FixedString Params>
struct ParamList {
  static constexpr std::string_view text = params_part(Params.view());
  static constexpr std::size_t size = count_params(text);
  static constexpr std::array<ParamInfo, size> items = [] {
    std::array<ParamInfo, size> out{};
    std::string_view rest = text;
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

// "name(params)\n--\n\n" followed by the docstring body; a method's text
// signature starts with "$self, /" (the interpreter drops it from the signature).
template <FixedString Name, FixedString Params, FixedString Body, bool Method = false>
struct DocString {
  static constexpr void write(Sink& s) {
    s.put(Name.view());
    s.put("(");
    if constexpr (Method) s.put(ParamList<Params>::size == 0 ? "$self, /" : "$self, /, ");
    s.put(ParamList<Params>::text);
    s.put(")\n--\n\n");
    s.put(Body.view());
  }
  static constexpr const char* c_str() { return BuiltText<DocString>::c_str(); }
};

// ---------------------------------------------------------------------------
// Module state

struct ModuleState {
  PyObject* internal_error = nullptr;  // BaseException subclass for broken invariants
};

ModuleState* module_state(PyObject* module);

// Raise the Python exception for a core failure.
void raise_error(const Error& e);

// Raise the exception for a C++ exception that escaped a core operation; aborts
// the process with "uncaught panic at ffi boundary" if even that fails.
void raise_internal(PyObject* module, const char* message);

// Run `body` and turn an escaping C++ exception into the internal-failure
// exception (std::bad_alloc into MemoryError). Returns nullptr on failure. Every
// entry point runs its whole call inside: binding, conversion, the core operation
// and the result all allocate.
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

// Any sequence except str (the sequence parameters refuse a str).
bool is_non_str_sequence(PyObject* o);

// Converter<T> turns a Python argument into a core parameter of type T; its
// `annotation` is the parameter's type in the stub.
template <class T>
struct Converter;  // specialised per parameter type

template <>
struct Converter<std::string_view> {
  static constexpr FixedString annotation = "str";
  static bool convert(PyObject* o, std::string_view& out, const ArgContext& c) { return convert_str(o, out, c); }
};
template <>
struct Converter<std::string> {
  static constexpr FixedString annotation = "str";
  static bool convert(PyObject* o, std::string& out, const ArgContext& c) {
    std::string_view v;
    if (!convert_str(o, v, c)) return false;
    out.assign(v);
    return true;
  }
};
template <>
struct Converter<ByteView> {
  static constexpr FixedString annotation = "bytes";
  static bool convert(PyObject* o, ByteView& out, const ArgContext& c) { return convert_bytes(o, out, c); }
};
template <>
struct Converter<Bytes> {
  static constexpr FixedString annotation = "bytes";
  static bool convert(PyObject* o, Bytes& out, const ArgContext& c) {
    ByteView v;
    if (!convert_bytes(o, v, c)) return false;
    out.assign(v.begin(), v.end());
    return true;
  }
};
template <>
struct Converter<Key32> {
  static constexpr FixedString annotation = "bytes";
  static bool convert(PyObject* o, Key32& out, const ArgContext& c) { return convert_key32(o, out, c); }
};
template <>
struct Converter<double> {
  static constexpr FixedString annotation = "float";
  static bool convert(PyObject* o, double& out, const ArgContext& c) { return convert_double(o, out, c); }
};
template <>
struct Converter<float> {
  static constexpr FixedString annotation = "float";
  static bool convert(PyObject* o, float& out, const ArgContext& c) {
    double d;
    if (!convert_double(o, d, c)) return false;
    out = narrow_to_float(d);
    return true;
  }
};
template <>
struct Converter<std::int64_t> {
  static constexpr FixedString annotation = "int";
  static bool convert(PyObject* o, std::int64_t& out, const ArgContext& c) { return convert_int64(o, out, c); }
};
template <>
struct Converter<std::uint64_t> {
  static constexpr FixedString annotation = "int";
  static bool convert(PyObject* o, std::uint64_t& out, const ArgContext& c) { return convert_uint64(o, out, c); }
};
template <>
struct Converter<std::uint32_t> {
  static constexpr FixedString annotation = "int";
  static bool convert(PyObject* o, std::uint32_t& out, const ArgContext& c) { return convert_uint32(o, out, c); }
};
template <>
struct Converter<bool> {
  static constexpr FixedString annotation = "bool";
  static bool convert(PyObject* o, bool& out, const ArgContext& c) { return convert_bool(o, out, c); }
};

// A parameter whose default is None, and an element that may be None.
template <class T>
struct Converter<std::optional<T>> {
  static constexpr auto annotation = Converter<T>::annotation + FixedString(" | None");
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

// Sequences: any sequence except str, element by element.
template <class T, class A>
struct Converter<std::vector<T, A>> {
  static constexpr auto annotation = FixedString("Sequence[") + Converter<T>::annotation + FixedString("]");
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
#if defined(Py_GIL_DISABLED)
        // Without the GIL another thread may replace the item between a borrow and
        // its increment: take the reference in one step.
        item = PyList_GetItemRef(o, i);  // new reference
        if (!item) return prefix_pending_error(c), false;
#else
        item = PyList_GetItem(o, i);  // borrowed
        if (!item) return prefix_pending_error(c), false;
        Py_INCREF(item);
#endif
      } else {
        item = PySequence_GetItem(o, i);  // new reference
        if (!item) return prefix_pending_error(c), false;
      }
      const bool ok = Converter<T>::convert(item, out[static_cast<std::size_t>(i)], c);
      Py_DECREF(item);
      if (!ok) return false;
    }
    return true;
  }
};

// An instance of a class declared with ClassSpec<T> (see "Classes" below),
// borrowed for the duration of the call as `const T&`.
template <class T>
struct ClassSpec;

template <class T>
struct Class;

template <class T>
struct ParamConverter {
  using Stored = std::remove_cvref_t<T>;
  static constexpr auto annotation = Converter<Stored>::annotation;
  static bool convert(PyObject* o, Stored& out, const ArgContext& c) {
    return Converter<Stored>::convert(o, out, c);
  }
};
template <class T>
  requires requires { ClassSpec<std::remove_cvref_t<T>>::name; }
struct ParamConverter<T> {
  using Object = std::remove_cvref_t<T>;
  using Stored = const Object*;
  static constexpr auto annotation = ClassSpec<Object>::name;
  static bool convert(PyObject* o, Stored& out, const ArgContext& c) {
    out = Class<Object>::value_of(o);
    if (out) return true;
    raise_arg_type(c, ClassSpec<Object>::name.view(), o);
    return false;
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

// The stub annotation of a result type, following the to_python overloads.
template <class T>
struct ResultAnnotation;
template <class T>
  requires(std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, SecretString>)
struct ResultAnnotation<T> {
  static constexpr FixedString value = "str";
};
template <class T>
  requires(std::is_same_v<T, Bytes> || std::is_same_v<T, SecretBytes>)
struct ResultAnnotation<T> {
  static constexpr FixedString value = "bytes";
};
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ResultAnnotation<T> {
  static constexpr FixedString value = "int";
};
template <class T>
  requires std::is_floating_point_v<T>
struct ResultAnnotation<T> {
  static constexpr FixedString value = "float";
};
template <>
struct ResultAnnotation<bool> {
  static constexpr FixedString value = "bool";
};
template <>
struct ResultAnnotation<std::monostate> {
  static constexpr FixedString value = "None";
};
template <>
struct ResultAnnotation<PyValue> {
  static constexpr FixedString value = "Any";  // a row names the shape ("-> dict[str, bytes]")
};
template <class T>
  requires requires { ClassSpec<T>::name; }
struct ResultAnnotation<T> {
  static constexpr auto value = ClassSpec<T>::name;  // a constructor's result
};
template <class T>
struct ResultAnnotation<std::optional<T>> {
  static constexpr auto value = ResultAnnotation<T>::value + FixedString(" | None");
};
template <class T, class A>
  requires(!std::is_same_v<T, std::uint8_t>)
struct ResultAnnotation<std::vector<T, A>> {
  static constexpr auto value = FixedString("list[") + ResultAnnotation<T>::value + FixedString("]");
};
template <class T>
  requires requires { typename T::error_type; }
struct ResultAnnotation<T> {
  static constexpr auto value = [] {
    if constexpr (std::is_void_v<typename T::value_type>)
      return FixedString("None");
    else
      return ResultAnnotation<typename T::value_type>::value;
  }();
};

// Writes the annotation of a result: the one its C++ type gives, unless the row
// names it after the arrow. A name ending in "Json" is a record alias of str and
// takes the place of str ("str | None" becomes "PinIntentJson | None"); any other
// name replaces an untyped (PyValue) annotation.
constexpr bool is_json_alias(std::string_view name) {
  for (char c : name)
    if (c == ' ' || c == '[' || c == '|' || c == ',') return false;
  return name.size() > 4 && ends_with_text(name, "Json");
}
constexpr bool valid_result_name(std::string_view computed, std::string_view named) {
  if (named.empty()) return true;
  if (is_json_alias(named))
    return same_text(computed, "str") || same_text(computed, "str | None") || same_text(computed, "list[str]");
  return same_text(computed, "Any");
}
constexpr void write_result(Sink& s, std::string_view computed, std::string_view named) {
  if (named.empty()) return s.put(computed);
  if (!is_json_alias(named)) return s.put(named);
  const std::size_t at = find_text(computed, "str");
  s.put(computed.substr(0, at));
  s.put(named);
  s.put(computed.substr(at + 3));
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

// The same from a call's (args, kwargs) pair, as a constructor receives them.
bool bind_tuple_arguments(std::string_view function, const ParamInfo* params, std::size_t n_params,
                          PyObject* args, PyObject* kwargs, PyObject** slots);

// Converts the bound arguments of one core operation and calls it.
//
// Leading parameters: the first `Skip` parameters of the core function are not
// Python arguments but are supplied by the frame itself, in front of the converted
// ones (`leading` in run()). A method uses this for its object: the core function
// `hash(const lsh::LshHasher&, const std::vector<double>&)` is bound as the method
// hash(embedding) with Skip = 1, and the instance's value is passed as the leading
// argument. The parameter list names only the Python parameters, so
// PL::size + Skip is the core function's arity.
template <auto Fn, FixedString Name, FixedString Params, std::size_t Skip = 0, Lock L = Lock::held>
struct Invoker {
  using Traits = FnTraits<decltype(Fn)>;
  using PL = ParamList<Params>;
  static_assert(PL::size + Skip == Traits::arity,
                "the parameter list must name every parameter of the core function");
  template <std::size_t I>
  using Param = std::tuple_element_t<I + Skip, typename Traits::args>;

  // Runs inside the caller's guard. `out` builds the result object.
  template <class Out, std::size_t... I>
  static PyObject* run(PyObject** slots, std::index_sequence<I...>, Out&& out, auto&&... leading) {
    std::tuple<typename ParamConverter<Param<I>>::Stored...> values{};
    bool ok = true;
    (void)((ok = convert_one<I>(slots[I], std::get<I>(values))) && ...);
    if (!ok) return nullptr;
    // Every argument is converted: text and bytes are borrowed from objects the
    // caller holds for the whole call, sequences are copied, a class instance is
    // held by the caller. The core operation touches no Python object, so it may
    // run without the lock; the result is converted and a failure raised after the
    // lock is taken back.
    auto call = [&]() { return Fn(leading..., unwrap_param(std::get<I>(values))...); };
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

  template <std::size_t I, class Stored>
  static bool convert_one(PyObject* o, Stored& out) {
    constexpr ParamInfo info = PL::items[I];
    ArgContext ctx{Name.view(), info.name};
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
    return ParamConverter<Param<I>>::convert(o, out, ctx);
  }

  static bool bad_default(const ArgContext& ctx) {
    PyErr_Format(PyExc_SystemError, "%.100s(): parameter '%.100s' has no usable default",
                 std::string(ctx.function).c_str(), std::string(ctx.param).c_str());
    return false;
  }

  // The annotated signature for the stub: "(a: str, b: int | None = None) -> str".
  // `first` is "self" or "cls" for a method or a constructor.
  template <FixedString Named, class Result = typename Traits::result>
  static constexpr void write_signature(Sink& s, std::string_view first) {
    s.put("(");
    if (!first.empty()) s.put(first);
    write_params(s, !first.empty(), std::make_index_sequence<PL::size>{});
    s.put(") -> ");
    constexpr std::string_view computed = ResultAnnotation<std::remove_cvref_t<Result>>::value.view();
    static_assert(valid_result_name(computed, result_part(Named.view())),
                  "a record alias (a name ending in Json) names a text result; any other name a PyValue result");
    write_result(s, computed, result_part(Named.view()));
  }
  template <std::size_t... I>
  static constexpr void write_params(Sink& s, bool comma, std::index_sequence<I...>) {
    ((write_param<I>(s, comma || I > 0)), ...);
  }
  template <std::size_t I>
  static constexpr void write_param(Sink& s, bool comma) {
    constexpr ParamInfo info = PL::items[I];
    constexpr std::string_view annotation = ParamConverter<Param<I>>::annotation.view();
    if (comma) s.put(", ");
    s.put(info.name);
    s.put(": ");
    s.put(annotation);
    if constexpr (info.has_default) {
      // Every parameter with a default also takes None.
      if (!ends_with_text(annotation, " | None")) s.put(" | None");
      s.put(" = ");
      s.put(info.default_text);
    }
  }
};

// ---------------------------------------------------------------------------
// Functions

template <FixedString Name, FixedString Params, auto Fn, Lock L>
PyObject* function_wrapper(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using PL = ParamList<Params>;
  return guarded(module, [&]() -> PyObject* {
    PyObject* slots[PL::size == 0 ? 1 : PL::size] = {};
    if (!bind_arguments(Name.view(), PL::items.data(), PL::size, args, nargs, kwnames, slots)) return nullptr;
    return Invoker<Fn, Name, Params, 0, L>::run(slots, std::make_index_sequence<PL::size>{}, ToPython{});
  });
}

// One row of a module's registration table: a function (`def`), or a callback that
// adds a class or a private attribute (`add`). `surface` is the row's part of the
// typed surface (see exec_module); a private attribute has none.
struct Entry {
  PyMethodDef* def = nullptr;
  int (*add)(PyObject* module) = nullptr;
  const char* surface = nullptr;
};

template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
struct FunctionBinding {
  static inline PyMethodDef def = {
      Name.data,
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&function_wrapper<Name, Params, Fn, L>)),
      METH_FASTCALL | METH_KEYWORDS,
      DocString<Name, Params, Body>::c_str(),
  };
  // "function\t<name>\t<annotated signature>"
  static constexpr void write(Sink& s) {
    s.put("function\t");
    s.put(Name.view());
    s.put("\t");
    Invoker<Fn, Name, Params, 0, L>::template write_signature<Params>(s, "");
  }
  static constexpr Entry entry() { return Entry{&def, nullptr, BuiltText<FunctionBinding>::c_str()}; }
};

// ---------------------------------------------------------------------------
// Classes
//
// A Python class that owns one immutable C++ value, declared by specialising
// ClassSpec<T> with rows of the same kind as the functions':
//
//   template <> struct ClassSpec<lsh::LshHasher> {
//     static constexpr FixedString name = "LshHasher";
//     static constexpr FixedString qualified_name = "vellumcrest_core.LshHasher";
//     static constexpr FixedString doc = "...";
//     using constructor = Constructor<"seed, dims, n_tables=20, n_bits=32", &construct, Lock::released>;
//     using methods = std::tuple<Method<"hash", "embedding", &hash, "...", Lock::released>>;
//     using properties = std::tuple<Property<"tables", &lsh::LshHasher::tables, "...">>;
//   };
//
// The constructor's core function returns T (or Result<T>); a method's core
// function takes `const T&` first (a leading parameter, see Invoker); a property
// reads a member function of T. Instances are immutable and the class cannot be
// subclassed, so an instance shared by threads is only read.

template <FixedString Params, auto Fn, Lock L>
struct Constructor {};
template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
struct Method {};
template <FixedString Name, auto Fn, FixedString Doc>
struct Property {};

template <class T>
struct Instance {
  PyObject_HEAD
  T* value;
};

template <class T>
struct Class {
  using Decl = ClassSpec<T>;

  // The value of an instance of this class, or nullptr for any other object. The
  // deallocator is this class's own, so it identifies the type without the module
  // keeping the type object.
  static const T* value_of(PyObject* o) {
    if (PyType_GetSlot(Py_TYPE(o), Py_tp_dealloc) != reinterpret_cast<void*>(&dealloc)) return nullptr;
    return reinterpret_cast<Instance<T>*>(o)->value;
  }

  static void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<Instance<T>*>(self)->value;
    freefunc free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
  }

  template <class C>
  struct ConstructorRow;
  template <FixedString Params, auto Fn, Lock L>
  struct ConstructorRow<Constructor<Params, Fn, L>> {
    using PL = ParamList<Params>;
    using Inv = Invoker<Fn, Decl::name, Params, 0, L>;

    static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
      PyObject* module = PyType_GetModule(type);
      if (!module) return nullptr;
      return guarded(module, [&]() -> PyObject* {
        PyObject* slots[PL::size == 0 ? 1 : PL::size] = {};
        if (!bind_tuple_arguments(Decl::name.view(), PL::items.data(), PL::size, args, kwargs, slots)) return nullptr;
        return Inv::run(slots, std::make_index_sequence<PL::size>{}, [type](T&& value) { return wrap(type, std::move(value)); });
      });
    }
    // "LshHasher(seed, dims, n_tables=20, n_bits=32)\n--\n\n" and the class's docstring.
    static constexpr const char* doc() { return DocString<Decl::name, Params, Decl::doc>::c_str(); }
    static constexpr void write(Sink& s) {
      s.put("constructor\t__new__\t");
      Inv::template write_signature<Params>(s, "cls");
    }
  };
  using Ctor = ConstructorRow<typename Decl::constructor>;

  static PyObject* wrap(PyTypeObject* type, T&& value) {
    auto* owned = new T(std::move(value));
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) {
      delete owned;
      return nullptr;
    }
    reinterpret_cast<Instance<T>*>(self)->value = owned;
    return self;
  }

  template <class M>
  struct MethodRow;
  template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
  struct MethodRow<Method<Name, Params, Fn, Body, L>> {
    using PL = ParamList<Params>;
    using Inv = Invoker<Fn, Name, Params, 1, L>;

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
      PyObject* module = PyType_GetModule(Py_TYPE(self));
      if (!module) return nullptr;
      return guarded(module, [&]() -> PyObject* {
        PyObject* slots[PL::size == 0 ? 1 : PL::size] = {};
        if (!bind_arguments(Name.view(), PL::items.data(), PL::size, args, nargs, kwnames, slots)) return nullptr;
        const T& value = *reinterpret_cast<Instance<T>*>(self)->value;
        return Inv::run(slots, std::make_index_sequence<PL::size>{}, ToPython{}, value);
      });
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
    static PyObject* get(PyObject* self, void*) {
      return to_python(std::invoke(Fn, *reinterpret_cast<Instance<T>*>(self)->value));
    }
    static PyGetSetDef def() { return PyGetSetDef{Name.data, &get, nullptr, Doc.data, nullptr}; }
    static constexpr void write(Sink& s) {
      s.put("\nproperty\t");
      s.put(Name.view());
      s.put("\t");
      s.put(ResultAnnotation<std::remove_cvref_t<std::invoke_result_t<decltype(Fn), const T&>>>::value.view());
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
      static_cast<int>(sizeof(Instance<T>)),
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
  static constexpr Entry entry() { return Entry{nullptr, &add, BuiltText<Class>::c_str()}; }
};

// The rows of a registration table. VC_FUNCTION holds the interpreter lock
// throughout, VC_HEAVY releases it around every core call, VC_BY_SIZE releases it
// when the call's input reaches kLargeInput bytes (see Lock); VC_CLASS adds a class
// declared with ClassSpec; VC_ATTRIBUTE runs a callback that adds a private attribute.
#define VC_ROW(lock, name, params, fn, doc) ::vc::py::FunctionBinding<#name, params, &fn, doc, lock>::entry()
#define VC_FUNCTION(name, params, fn, doc) VC_ROW(::vc::py::Lock::held, name, params, fn, doc)
#define VC_HEAVY(name, params, fn, doc) VC_ROW(::vc::py::Lock::released, name, params, fn, doc)
#define VC_BY_SIZE(name, params, fn, doc) VC_ROW(::vc::py::Lock::released_large, name, params, fn, doc)
#define VC_CLASS(type) ::vc::py::Class<type>::entry()
// A row that adds something else to the module (a private attribute) by a callback.
#define VC_ATTRIBUTE(add_fn) \
  ::vc::py::Entry { nullptr, &add_fn, nullptr }

// Registers the table's entries in order: the module's namespace keeps the
// insertion order, so vars(module) lists the public names in table order. It also
// sets `__version__` (when `version` is not null) and `_surface`: every row's
// annotated signature, one per line, from which tools/gen_stub.py writes the stub.
int exec_module(PyObject* module, const Entry* entries, std::size_t count, const char* version);
int state_traverse(PyObject* module, visitproc visit, void* arg);
int state_clear(PyObject* module);
void state_free(void* module);

}  // namespace vc::py

// A free-threaded interpreter keeps the GIL off only for modules that declare they
// do not need it: the frame holds no borrowed reference across a call that can run
// Python code, and the module state is written only by the exec slot
// (docs/ARCHITECTURE.md, "Shared state and threads").
#if defined(Py_GIL_DISABLED)
#define VC_MOD_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#else
#define VC_MOD_GIL_SLOT
#endif

// Defines PyInit_<name> for a module built from a registration table, with
// multi-phase initialisation (the exec slot runs the sub-interpreter check).
#define VC_DEFINE_MODULE(name, doc, table, version)                                       \
  static int vc_exec_module(PyObject* m) {                                                \
    return ::vc::py::exec_module(m, table, sizeof(table) / sizeof(table[0]), version);    \
  }                                                                                       \
  static PyModuleDef_Slot vc_module_slots[] = {                                           \
      {Py_mod_exec, reinterpret_cast<void*>(&vc_exec_module)}, VC_MOD_GIL_SLOT{0, nullptr}}; \
  static PyModuleDef vc_module_def = {PyModuleDef_HEAD_INIT, #name, doc,                  \
                                      sizeof(::vc::py::ModuleState), nullptr,             \
                                      vc_module_slots, ::vc::py::state_traverse,          \
                                      ::vc::py::state_clear, ::vc::py::state_free};       \
  PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&vc_module_def); }
