// The JSON frame: the second expansion of the registration table (surface/table.hpp),
// behind the C ABI of vc_call.h. It binds a call's arguments, written in the value
// encoding of the known-answer vectors, to a row's parameters exactly as the Python
// frame binds Python objects (the same binder, the same argument-fault texts, the same
// ranges and defaults), runs the one core operation and writes its result in the same
// encoding; a failure becomes the class name and message of the exception the Python
// module raises for the same call.
//
//   JCast<T>    one trait per core type (the Python frame's Cast<T>): from_json reads an
//               argument into its Stored form, pass hands it to the core function,
//               to_json writes a result
//   Invoker     binding, converting and calling one row
//
// Values are read with the core's JSON reader (util/json.hpp). Two things of Python's
// values are not in a JSON value and are taken from the call's text: whether a number
// was written as an integer literal (an integer too large for 64 bits reads as a double
// but is still a Python int), and the order of a keyword object's members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "capi/source.hpp"
#include "surface/bind.hpp"
#include "surface/rows.hpp"
#include "surface/text.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/types.hpp"

namespace vc::capi {

using namespace ::vc::surface;

// A failure as the Python module would raise it: the exception's class name and its text.
struct Fault {
  std::string type;
  std::string message;
};

// The argument being converted.
struct ArgContext {
  std::string_view function;
  std::string_view param;
  const Source* source;
  Fault* fault;
};

// The type name Python gives the value an encoded argument stands for ("str", "bytes",
// "int", "float", "bool", "NoneType", "list", "dict", "LshHasher").
std::string_view type_name(const json::Value& v, const Source& src);
// The tag of an encoded object ({"hex": ...} is "hex"), or empty for any other value.
std::string_view tag_of(const json::Value& v);

bool fail_type(const ArgContext& c, std::string_view expected, const json::Value& got);
bool fail_range(const ArgContext& c, std::string_view range);
bool fail_value(const ArgContext& c, std::string message);
// A value not in the vectors' encoding.
bool fail_encoding(const ArgContext& c, std::string_view what);

// The readers of the scalar arguments (frame.cpp), each taking what the Python frame takes.
bool read_str(const json::Value& v, std::string_view& out, const ArgContext& c);
bool read_bytes(const json::Value& v, Bytes& out, const ArgContext& c);
bool read_double(const json::Value& v, double& out, const ArgContext& c);
bool read_int64(const json::Value& v, std::int64_t& out, const ArgContext& c);
bool read_uint64(const json::Value& v, std::uint64_t& out, const ArgContext& c);
bool read_uint32(const json::Value& v, std::uint32_t& out, const ArgContext& c);
bool read_bool(const json::Value& v, bool& out, const ArgContext& c);
// The items of an argument that Python sees as a sequence other than str (a list, a
// packed list of doubles, bytes as its integers), as values; false with the TypeError
// for anything else.
bool read_sequence(const json::Value& v, json::Array& packed, const json::Array*& items, const ArgContext& c);

// Results written in the vectors' encoding.
void write_double(json::Writer& w, double d);
void write_bytes(json::Writer& w, ByteView b);
void write_value(json::Writer& w, const PyValue& v);

template <class T>
struct JCast;

// A trait whose Stored form is the parameter itself.
template <class T>
struct Direct {
  using Stored = T;
  static const T& pass(const Stored& s) { return s; }
};

template <>
struct JCast<std::string_view> : Direct<std::string_view> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) { return read_str(v, out, c); }
  static void to_json(json::Writer& w, std::string_view s) { w.string(s); }
};
template <>
struct JCast<std::string> : Direct<std::string> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    std::string_view s;
    if (!read_str(v, s, c)) return false;
    out.assign(s);
    return true;
  }
  static void to_json(json::Writer& w, const std::string& s) { w.string(s); }
};
template <>
struct JCast<SecretString> {
  static void to_json(json::Writer& w, const SecretString& s) { w.string(std::string_view(s)); }
};
template <>
struct JCast<ByteView> {
  using Stored = Bytes;
  static ByteView pass(const Stored& s) { return ByteView(s); }
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) { return read_bytes(v, out, c); }
};
template <>
struct JCast<Bytes> : Direct<Bytes> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) { return read_bytes(v, out, c); }
  static void to_json(json::Writer& w, const Bytes& b) { write_bytes(w, b); }
};
template <>
struct JCast<SecretBytes> {
  static void to_json(json::Writer& w, const SecretBytes& b) { write_bytes(w, b); }
};
template <>
struct JCast<Key32> {
  using Stored = Bytes;
  static Key32 pass(const Stored& s) { return Key32{s.data()}; }
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    if (!read_bytes(v, out, c)) return false;
    if (out.size() != 32) return fail_value(c, key_length_message(out.size()));
    return true;
  }
};
template <>
struct JCast<double> : Direct<double> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) { return read_double(v, out, c); }
  static void to_json(json::Writer& w, double d) { write_double(w, d); }
};
template <>
struct JCast<float> : Direct<float> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    double d = 0;
    if (!read_double(v, d, c)) return false;
    out = narrow_to_float(d);
    return true;
  }
  // Python holds the single-precision value as a double.
  static void to_json(json::Writer& w, float f) { write_double(w, static_cast<double>(f)); }
};
template <>
struct JCast<bool> : Direct<bool> {
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) { return read_bool(v, out, c); }
  static void to_json(json::Writer& w, bool b) { w.boolean(b); }
};
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
struct JCast<T> : Direct<T> {
  static bool from_json(const json::Value& v, T& out, const ArgContext& c)
    requires(std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>)
  {
    if constexpr (std::is_same_v<T, std::int64_t>)
      return read_int64(v, out, c);
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return read_uint64(v, out, c);
    else
      return read_uint32(v, out, c);
  }
  static void to_json(json::Writer& w, T i) {
    if constexpr (std::is_signed_v<T>)
      w.number(static_cast<std::int64_t>(i));
    else
      w.number(static_cast<std::uint64_t>(i));
  }
};
template <>
struct JCast<std::monostate> {
  static void to_json(json::Writer& w, std::monostate) { w.null(); }
};
template <>
struct JCast<PyValue> {
  static void to_json(json::Writer& w, const PyValue& v) { write_value(w, v); }
};

template <class T>
using Stored = typename JCast<std::remove_cvref_t<T>>::Stored;

template <class T>
struct JCast<std::optional<T>> {
  using Stored = std::optional<typename JCast<T>::Stored>;
  static std::optional<T> pass(const Stored& s) {
    if (!s) return std::nullopt;
    return JCast<T>::pass(*s);
  }
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    typename JCast<T>::Stored value{};
    if (!JCast<T>::from_json(v, value, c)) return false;
    out = std::move(value);
    return true;
  }
  static void to_json(json::Writer& w, const std::optional<T>& v) {
    if (!v)
      w.null();
    else
      JCast<T>::to_json(w, *v);
  }
};

template <class T, class A>
  requires(!std::is_same_v<T, std::uint8_t>)
struct JCast<std::vector<T, A>> : Direct<std::vector<T, A>> {
  static bool from_json(const json::Value& v, std::vector<T, A>& out, const ArgContext& c) {
    json::Array packed;
    const json::Array* items = nullptr;
    if (!read_sequence(v, packed, items, c)) return false;
    out.clear();
    out.resize(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      typename JCast<T>::Stored item{};
      if (!JCast<T>::from_json((*items)[i], item, c)) return false;
      out[i] = JCast<T>::pass(item);
    }
    return true;
  }
  static void to_json(json::Writer& w, const std::vector<T, A>& v) {
    w.begin_array();
    for (const auto& item : v) JCast<T>::to_json(w, item);
    w.end_array();
  }
};

template <class T>
  requires(!std::is_same_v<T, std::uint8_t>)
struct JCast<std::span<const T>> {
  using Stored = std::vector<T>;
  static std::span<const T> pass(const Stored& s) { return std::span<const T>(s); }
  static bool from_json(const json::Value& v, Stored& out, const ArgContext& c) {
    return JCast<Stored>::from_json(v, out, c);
  }
};

// A call's arguments: positional values and keyword values with their names.
struct CallArgs {
  std::span<const json::Value> positional;
  std::span<const json::Member> keywords;
  const Source* source;
};

// A core operation's return value, a plain value or a Result, written by `out`.
template <class R, class Out>
bool write_result(R&& r, json::Writer& w, Fault& fault, Out&& out) {
  using T = std::remove_cvref_t<R>;
  if constexpr (requires { typename T::error_type; }) {
    if (!r) {
      const Error& e = r.error();
      fault = Fault{e.error_class() == ErrorClass::Runtime ? "RuntimeError" : "ValueError", e.display()};
      return false;
    }
    if constexpr (std::is_void_v<typename T::value_type>) {
      w.null();
    } else {
      out(w, std::move(*r));
    }
  } else {
    out(w, std::move(r));
  }
  return true;
}

struct ToJson {
  template <class T>
  void operator()(json::Writer& w, const T& value) const {
    JCast<T>::to_json(w, value);
  }
};

// Binds, converts and calls one core operation named `Name` (see the Python frame's
// Invoker: the first `Skip` parameters of the core function are supplied by the frame).
template <auto Fn, FixedString Name, FixedString Params, std::size_t Skip = 0>
struct Invoker {
  using Traits = typename Bound<Fn, Params, Skip>::Traits;
  using PL = typename Bound<Fn, Params, Skip>::PL;
  template <std::size_t I>
  using Param = typename Bound<Fn, Params, Skip>::template Param<I>;

  // Writes the result into `w`, or sets `fault` and returns false.
  template <class Out, class... Leading>
  static bool call(const CallArgs& in, json::Writer& w, Fault& fault, Out&& out, const Leading&... leading) {
    std::array<std::string_view, 16> names{};
    std::vector<std::string_view> more;
    std::span<const std::string_view> keywords;
    if (in.keywords.size() <= names.size()) {
      for (std::size_t k = 0; k < in.keywords.size(); ++k) names[k] = in.keywords[k].key;
      keywords = std::span(names.data(), in.keywords.size());
    } else {
      for (const json::Member& m : in.keywords) more.push_back(m.key);
      keywords = more;
    }
    std::array<std::ptrdiff_t, PL::size == 0 ? 1 : PL::size> source{};
    if (auto bound = bind_call(Name.view(), PL::items, in.positional.size(), keywords, std::span(source.data(), PL::size))) {
      fault = Fault{"TypeError", std::move(*bound)};
      return false;
    }
    std::array<const json::Value*, PL::size == 0 ? 1 : PL::size> slots{};
    for (std::size_t i = 0; i < PL::size; ++i) {
      const std::ptrdiff_t s = source[i];
      if (s < 0) continue;
      const std::size_t k = static_cast<std::size_t>(s);
      slots[i] = k < in.positional.size() ? &in.positional[k] : &in.keywords[k - in.positional.size()].value;
    }
    return run(slots.data(), *in.source, w, fault, std::make_index_sequence<PL::size>{}, out, leading...);
  }

  template <class Out, std::size_t... I>
  static bool run(const json::Value* const* slots, const Source& src, json::Writer& w, Fault& fault,
                  std::index_sequence<I...>, Out&& out, const auto&... leading) {
    std::tuple<Stored<Param<I>>...> values{};
    bool ok = true;
    (void)((ok = convert_one<I>(slots[I], std::get<I>(values), src, fault)) && ...);
    if (!ok) return false;
    return write_result(
        std::invoke(Fn, leading..., JCast<std::remove_cvref_t<Param<I>>>::pass(std::get<I>(values))...), w, fault,
        out);
  }

  template <std::size_t I, class S>
  static bool convert_one(const json::Value* v, S& out, const Source& src, Fault& fault) {
    constexpr ParamInfo info = PL::items[I];
    const ArgContext ctx{Name.view(), info.name, &src, &fault};
    if constexpr (info.has_default) {
      if (v == nullptr || v->is_null()) {
        if constexpr (requires { out.reset(); } && same_text(info.default_text, "None")) {
          out.reset();
          return true;
        } else {
          if (default_value(info.default_text, out)) return true;
          fault = Fault{"SystemError", std::string(Name.view()) + "(): parameter '" + std::string(info.name) +
                                           "' has no usable default"};
          return false;
        }
      }
    }
    return JCast<std::remove_cvref_t<Param<I>>>::from_json(*v, out, ctx);
  }
};

}  // namespace vc::capi
