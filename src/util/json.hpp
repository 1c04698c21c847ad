// JSON: reading text into records or generic values, and writing them back.
//
// Declaring a record: specialise Record<T> with the record's name (shown in faults as
// "struct Name"), a field table in member order and, optionally, `deny_unknown`.
//
//   struct EntityRef { std::string name; std::string type; std::optional<std::string> role; };
//   template <> struct vc::json::Record<EntityRef> {
//     static constexpr std::string_view name = "EntityRef";
//     static constexpr auto fields = std::make_tuple(
//         json::field("n", &EntityRef::name),          // required
//         json::field("tp", &EntityRef::type),
//         json::optional("r", &EntityRef::role));      // absent or null: nullopt; omitted when nullopt
//     static constexpr bool deny_unknown = false;      // true: undeclared members are faults
//   };
//
// Field kinds (reading / writing):
//   field(n, &T::m)            required (a std::optional member reads absent as nullopt and
//                              writes null)
//   optional(n, &T::m)         std::optional member: absent or null -> nullopt; omitted when nullopt
//   nullable(n, &T::m)         std::optional member: as optional, but nullopt is written as null
//   field_or(n, &T::m, v)      absent -> v (v converts to the member type: "unspecified", 3, Kind::x)
//   defaulted(n, &T::m)        absent -> a value-initialised member
// and modifiers, chained on a field: .skip_if(pred) (not written when pred(member)),
// .skip_if_default() (field_or: not written when equal to its default), .validate(fn)
// (fn(member) returns a fault description, or nullopt when the value is acceptable).
//
// Member types: std::string (or SecretString), bool, the fixed-size integers (range-checked; an integer member
// refuses a float literal such as 7.0), double (accepts integers), float (read as a double,
// then rounded), std::optional<T>, std::vector<T>, std::map<std::string, T>, records,
// vocabularies, Value (any JSON, kept), and types with a Custom<T> hook.
//
// Vocabularies (enumerations written as names): specialise Vocabulary<E> with `names`, where
// names[i] is the name of the enumerator whose value is i (declaration order). An unknown name
// is the fault "unknown variant `x`, expected one of ...".
//
// Custom hooks: specialise Custom<T> with
//   static json::Result<T> read(const json::Value& v);
//   static void write(json::Writer& w, const T& value);
// read() receives the whole JSON value (positions included). A fault it returns without a
// position is placed where the enclosing record or list ends, as for any nested fault that
// cannot point at a single token (a hook value read at the top level keeps no position);
// error_at(v, msg) places a fault at the end of v instead. read_tag / read_tagged /
// write_tagged cover internally tagged unions ({"tier":"ttl","expires_at":...}).
//
// Reading and writing:
//   json::Result<EntityRef> r = json::read<EntityRef>(text);      // also std::vector<EntityRef>, ...
//   json::Result<json::Value> v = json::parse(text);              // generic value
//   json::Result<EntityRef> e = json::from_value<EntityRef>(*v);  // faults carry no position
//   std::string s = json::write(record);                          // compact
//   std::string p = json::write_pretty(record);                   // two-space indent
//   json::write_to(out, record);                                  // appends to `out`
//
// Faults: json::Error holds the description and its position; to_string() gives
// "missing field `cf` at line 1 column 13". Callers wrap it in their own message:
//   if (!r) return fail(ErrorKind::Parse, "failed to parse search response: " + r.error().to_string());
//
// Generic values: Value::get(key) finds a member (the last of repeated keys wins), as_str(),
// as_i64(), as_u64(), as_f64(), as_bool(), as_array(), as_object() query the type. Written back,
// an object's members come out sorted by key (bytewise), repeated keys reduced to the last.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include "util/expected.hpp"
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/number_format.hpp"

namespace vc::json {

using vc::format_double;
using vc::format_float;
using vc::format_plain;

// ----------------------------------------------------------------------------------------
// Faults

struct Error {
  std::string message;
  std::uint32_t line = 0;    // 1-based; 0 when the fault has no position
  std::uint32_t column = 0;  // 1-based byte column of the last byte read; 0 at a line start

  bool has_position() const { return line != 0; }
  // "message at line L column C", or the message alone when there is no position.
  std::string to_string() const;
};

template <class T>
using Result = vc::Expected<T, Error>;

// ----------------------------------------------------------------------------------------
// Generic values

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in text order, repeated keys kept

namespace detail {
class TextIn;
// Character types are not numbers (signed and unsigned char are: they are int8_t and uint8_t).
template <class T>
inline constexpr bool is_char_v = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                  std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                                  std::is_same_v<T, char32_t>;
}  // namespace detail

class Value {
 public:
  // integer holds integer literals in the i64 range, unsigned_integer larger ones up to the
  // u64 maximum.
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  // The constructors that are not templates are defined below Member: constructing the variant
  // needs Object's element type complete.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b);
  template <std::integral I>
    requires(!std::is_same_v<I, bool> && !detail::is_char_v<I>)
  Value(I i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer || kind() == Kind::floating; }
  bool is_integer() const { return kind() == Kind::integer || kind() == Kind::unsigned_integer; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_i64() const;   // an integer in the i64 range
  std::optional<std::uint64_t> as_u64() const;  // a non-negative integer
  std::optional<double> as_f64() const;         // any number
  std::optional<std::string_view> as_str() const;
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // The member named `key` of an object (the last one when the key repeats); nullptr when
  // absent or when this is not an object.
  const Value* get(std::string_view key) const;

  // Where the value starts (its first byte) and ends (its last byte) in the text it was
  // read from; all 0 for values built in code.
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  std::uint32_t end_line() const { return end_line_; }
  std::uint32_t end_column() const { return end_column_; }

 private:
  friend class detail::TextIn;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
  std::uint32_t line_ = 0, column_ = 0, end_line_ = 0, end_column_ = 0;
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
template <std::integral I>
  requires(!std::is_same_v<I, bool> && !detail::is_char_v<I>)
Value::Value(I i) {
  if constexpr (std::is_signed_v<I>) {
    v_ = static_cast<std::int64_t>(i);
  } else if (i <= static_cast<std::uint64_t>(INT64_MAX)) {
    v_ = static_cast<std::int64_t>(i);
  } else {
    v_ = static_cast<std::uint64_t>(i);
  }
}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

// A fault placed at the end of `v` (where a type fault about `v` would point).
Error error_at(const Value& v, std::string message);

// ----------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void null();
  void boolean(bool b);
  template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool> && !detail::is_char_v<N>)
  void number(N n) {
    if constexpr (std::is_same_v<N, float>) {
      put_f32(n);
    } else if constexpr (std::is_floating_point_v<N>) {
      put_f64(static_cast<double>(n));
    } else if constexpr (std::is_signed_v<N>) {
      put_i64(n);
    } else {
      put_u64(n);
    }
  }
  void string(std::string_view s);
  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view k);

  // Any value with a JSON form (see the list of member types above).
  template <class T>
  void value(const T& v);
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }
  // A generic value; objects sorted by key, the last of repeated keys kept.
  void tree(const Value& v);
  // An array of byte values ([0,255,...]); compact output is written in one pass.
  void byte_array(std::span<const std::uint8_t> bytes);

 private:
  void separate();
  void indent();
  void quoted(std::string_view s);
  void put_i64(std::int64_t i);
  void put_u64(std::uint64_t u);
  void put_f64(double d);
  void put_f32(float f);

  std::string& out_;
  bool pretty_;
  bool first_ = true;
  bool after_key_ = false;
  std::uint32_t depth_ = 0;
};

// ----------------------------------------------------------------------------------------
// Field tables

enum class Presence : std::uint8_t { Required, Optional, Nullable, Defaulted };

struct NoDefault {};

template <class C, class M, class D = NoDefault>
struct Field {
  using member_type = M;
  std::string_view name;
  M C::*member;
  Presence presence;
  D fallback{};
  bool (*skip)(const M&) = nullptr;
  bool skip_fallback = false;
  std::optional<std::string> (*check)(const M&) = nullptr;

  constexpr Field skip_if(bool (*pred)(const M&)) const {
    Field f = *this;
    f.skip = pred;
    return f;
  }
  constexpr Field skip_if_default() const
    requires(!std::is_same_v<D, NoDefault>)
  {
    Field f = *this;
    f.skip_fallback = true;
    return f;
  }
  constexpr Field validate(std::optional<std::string> (*fn)(const M&)) const {
    Field f = *this;
    f.check = fn;
    return f;
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, Presence::Required};
}
template <class C, class T>
constexpr Field<C, std::optional<T>> optional(std::string_view name, std::optional<T> C::*member) {
  return {name, member, Presence::Optional};
}
template <class C, class T>
constexpr Field<C, std::optional<T>> nullable(std::string_view name, std::optional<T> C::*member) {
  return {name, member, Presence::Nullable};
}
template <class C, class M, class D>
constexpr Field<C, M, D> field_or(std::string_view name, M C::*member, D fallback) {
  return {name, member, Presence::Defaulted, fallback};
}
template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view name, M C::*member) {
  return {name, member, Presence::Defaulted};
}

template <class T>
struct Record {};
template <class T>
struct Vocabulary {};
template <class T>
struct Custom {};

template <class T>
concept record_type = requires {
  Record<T>::name;
  Record<T>::fields;
};
template <class T>
concept vocabulary_type = std::is_enum_v<T> && requires { Vocabulary<T>::names; };
template <class T>
concept custom_type = requires(const Value& v, Writer& w, const T& t) {
  { Custom<T>::read(v) } -> std::same_as<Result<T>>;
  Custom<T>::write(w, t);
};

template <vocabulary_type E>
constexpr std::string_view name_of(E e) {
  return Vocabulary<E>::names[static_cast<std::size_t>(e)];
}
template <vocabulary_type E>
constexpr std::optional<E> from_name(std::string_view name) {
  const auto& names = Vocabulary<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ----------------------------------------------------------------------------------------
// Machinery behind read / write. Not for direct use.

namespace detail {

enum class Code : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

// What a fault says was expected: a + b ("struct " + "EntityRef").
struct Expected {
  std::string_view a;
  std::string_view b{};
};

// What a fault says was found.
struct Unexpected {
  enum Kind : std::uint8_t { Null, Bool, Int, UInt, Float, Str, Seq, Map } kind;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string_view s{};
};
Unexpected unexpected_of(const Value& v);

// A number as read: an integer literal in the i64 range (Int) or above it up to the u64
// maximum (UInt); anything else, "-0" included, a double (Float).
struct Number {
  enum Kind : std::uint8_t { Int, UInt, Float } kind = Int;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};
Unexpected unexpected_of(const Number& n);

Error invalid_type(const Unexpected& u, Expected exp);
Error invalid_value(const Unexpected& u, Expected exp);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error record_length(std::size_t n, std::string_view record, std::size_t fields);

// The reader over text. Every step returns false after storing the fault in `err`.
// Positions follow one rule: a fault points at the last byte consumed when it was detected
// ("error"), or at the byte looked at without consuming it ("peek"); a fault raised above
// the tokens (missing field, a hook's fault) takes the position where its enclosing value
// ended ("fix").
class TextIn {
 public:
  explicit TextIn(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

  Error err;

  // The next byte after white space (not consumed), or -1 at the end of the text.
  int peek_ws() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        ++line_;
        line_start_ = p_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }
  void eat() { ++p_; }

  bool fail(Code c);
  bool fail_peek(Code c);
  bool fail_with(Error e) {
    err = std::move(e);
    return false;
  }
  // The found value (at the next byte) does not have the expected type.
  bool fail_invalid_type(Expected exp);
  // Positions `err` at the last byte consumed if it has no position yet.
  void fix();

  bool ident(std::string_view rest);
  bool number(bool positive, Number& out);  // after the '-' of a negative number
  // Inside a list of numbers, before an element (first) or before the comma that leads to
  // the next one: reads elements for as long as each is a plain, well-formed number
  // literal, and stops in front of anything else (a fault included) for the general steps
  // to handle, in the state they would have reached themselves. Values as number_to gives.
  void numbers(std::vector<float>& out, bool& first);
  void numbers(std::vector<double>& out, bool& first);
  bool string(std::string_view& out);       // after the opening quote; valid until the next string
  bool skip_value();
  bool value(Value& out);

  bool enter();  // at '[' or '{': checks the nesting limit, then consumes it
  void leave() { ++depth_left_; }
  bool next_element(bool& first, bool& more);
  bool next_key(bool& first, std::string_view& key, bool& more);
  bool colon();
  // Close a list / an object after its elements were read (ok) or after a fault (!ok).
  bool close_seq(bool ok);
  bool close_map(bool ok);
  bool finish();  // only white space may follow

 private:
  template <class F>
  void number_run(std::vector<F>& out, bool& first);
  bool end_seq();
  bool end_map();
  bool scan_number(bool positive, bool skipping, Number* out);
  bool skip_string();
  bool escape(std::string& to);
  bool hex4(std::uint32_t& out);
  void position(const char* at, std::uint32_t& line, std::uint32_t& column) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* line_start_;  // kept up to date while skipping white space
  std::uint32_t line_ = 1;
  int depth_left_ = 128;
  std::string scratch_;
  std::string frames_;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
// Text members: std::string, or a string with another allocator (SecretString wipes its buffer).
template <class T>
struct is_text : std::false_type {};
template <class A>
struct is_text<std::basic_string<char, std::char_traits<char>, A>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_byte_vector : std::false_type {};
template <class A>
struct is_byte_vector<std::vector<std::uint8_t, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
inline constexpr bool always_false = false;

template <class T>
constexpr std::string_view number_name() {
  if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

// Converts a number read from text to an arithmetic member; false with `err` set otherwise.
template <class T>
bool number_to(const Number& n, T& out, Error& err) {
  constexpr Expected exp{number_name<T>()};
  if constexpr (std::is_floating_point_v<T>) {
    // Integers convert directly (one rounding); a float literal was read as a double and a
    // single-precision member rounds that double.
    if (n.kind == Number::Int) {
      out = static_cast<T>(n.i);
    } else if (n.kind == Number::UInt) {
      out = static_cast<T>(n.u);
    } else if constexpr (std::is_same_v<T, float>) {
      out = vc::narrow_to_float(n.d);
    } else {
      out = static_cast<T>(n.d);
    }
    return true;
  } else {
    if (n.kind == Number::Float) {
      err = invalid_type(unexpected_of(n), exp);
      return false;
    }
    if (n.kind == Number::Int ? std::in_range<T>(n.i) : std::in_range<T>(n.u)) {
      out = n.kind == Number::Int ? static_cast<T>(n.i) : static_cast<T>(n.u);
      return true;
    }
    err = invalid_value(unexpected_of(n), exp);
    return false;
  }
}

template <class T>
bool number_from(const Value& v, T& out, Error& err) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::integer: n.kind = Number::Int, n.i = *v.as_i64(); break;
    case Value::Kind::unsigned_integer: n.kind = Number::UInt, n.u = *v.as_u64(); break;
    case Value::Kind::floating: n.kind = Number::Float, n.d = *v.as_f64(); break;
    default: err = invalid_type(unexpected_of(v), Expected{number_name<T>()}); return false;
  }
  return number_to(n, out, err);
}

template <record_type T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

template <record_type T>
inline constexpr auto field_names = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(Record<T>::fields).name...};
}(std::make_index_sequence<field_count<T>>{});

template <record_type T>
constexpr bool denies_unknown() {
  if constexpr (requires { Record<T>::deny_unknown; }) {
    return Record<T>::deny_unknown;
  } else {
    return false;
  }
}

template <std::size_t N>
std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  return N;
}

// Runs f on the i-th field of a table.
template <class Tuple, class F>
bool with_field(const Tuple& t, std::size_t i, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool r = false;
    (void)((i == I ? (r = f(std::get<I>(t)), true) : false) || ...);
    return r;
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class F>
bool checked(const F& f, const typename F::member_type& m, Error& err) {
  if (f.check) {
    if (auto e = f.check(m)) {
      err = Error{std::move(*e)};
      return false;
    }
  }
  return true;
}

// A member whose field is absent from the text.
template <class F, class C>
bool absent(const F& f, C& out, Error& err) {
  using M = typename F::member_type;
  M& m = out.*f.member;
  if (f.presence == Presence::Defaulted) {
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f.fallback)>, NoDefault>) {
      m = M{};
    } else {
      m = static_cast<M>(f.fallback);
    }
    return true;
  }
  if constexpr (is_optional<M>::value) {
    m.reset();
    return true;
  } else {
    err = missing_field(f.name);
    return false;
  }
}

template <record_type T>
bool fill_absent(T& out, std::uint64_t seen, Error& err) {
  static_assert(field_count<T> <= 64, "a record has at most 64 fields");
  std::size_t i = 0;
  return std::apply(
      [&](const auto&... f) { return ((((seen >> i++) & 1) != 0 || absent(f, out, err)) && ...); },
      Record<T>::fields);
}

// --- reading from text ---

template <class T>
bool read_text(TextIn& in, T& out);

template <class T>
bool read_field_text(TextIn& in, T& out, const auto& f) {
  auto& m = out.*f.member;
  return read_text(in, m) && checked(f, m, in.err);
}

template <record_type T>
bool record_members_text(TextIn& in, T& out) {
  constexpr const auto& names = field_names<T>;
  std::uint64_t seen = 0;
  bool first = true;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!in.next_key(first, key, more)) return false;
    if (!more) break;
    const std::size_t i = find_name(names, key);
    if (i == names.size()) {
      if constexpr (denies_unknown<T>()) {
        return in.fail_with(unknown_field(key, names));
      } else {
        if (!in.colon() || !in.skip_value()) return false;
        continue;
      }
    }
    if ((seen >> i) & 1) return in.fail_with(duplicate_field(names[i]));
    seen |= std::uint64_t{1} << i;
    if (!in.colon()) return false;
    if (!with_field(Record<T>::fields, i, [&](const auto& f) { return read_field_text(in, out, f); })) {
      return false;
    }
  }
  return fill_absent(out, seen, in.err);
}

// A record written as a list of its field values, in order.
template <record_type T>
bool record_elements_text(TextIn& in, T& out) {
  bool first = true;
  std::size_t i = 0;
  auto element = [&](const auto& f) {
    bool more = false;
    if (!in.next_element(first, more)) return false;
    const std::size_t index = i++;
    if (more) return read_field_text(in, out, f);
    if (f.presence == Presence::Defaulted) return absent(f, out, in.err);
    return in.fail_with(record_length(index, Record<T>::name, field_count<T>));
  };
  return std::apply([&](const auto&... f) { return (element(f) && ...); }, Record<T>::fields);
}

template <vocabulary_type E>
bool variant_name(TextIn& in, std::string_view name, E& out) {
  if (auto e = from_name<E>(name)) {
    out = *e;
    return true;
  }
  in.err = unknown_variant(name, Vocabulary<E>::names);
  in.fix();
  return false;
}

template <vocabulary_type E>
bool read_vocabulary_text(TextIn& in, E& out) {
  const int c = in.peek_ws();
  std::string_view s;
  if (c == '"') {
    in.eat();
    return in.string(s) && variant_name(in, s, out);
  }
  if (c == '{') {  // {"name": null}
    if (!in.enter()) return false;
    const int k = in.peek_ws();
    if (k < 0) return in.fail_peek(Code::EofValue);
    if (k != '"') return in.fail_invalid_type(Expected{"variant identifier"});
    in.eat();
    if (!in.string(s) || !variant_name(in, s, out) || !in.colon()) return false;
    const int u = in.peek_ws();
    if (u < 0) return in.fail_peek(Code::EofValue);
    if (u != 'n') return in.fail_invalid_type(Expected{"unit"});
    in.eat();
    if (!in.ident("ull")) return false;
    in.leave();
    const int e = in.peek_ws();
    if (e == '}') {
      in.eat();
      return true;
    }
    return in.fail(e < 0 ? Code::EofObject : Code::ExpectedValue);
  }
  return in.fail_peek(c < 0 ? Code::EofValue : Code::ExpectedValue);
}

template <class T>
bool read_text(TextIn& in, T& out) {
  if constexpr (custom_type<T>) {
    Value v;
    if (!in.value(v)) return false;
    auto r = Custom<T>::read(v);
    if (!r) return in.fail_with(std::move(r).error());
    out = std::move(*r);
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    return in.value(out);
  } else if constexpr (is_optional<T>::value) {
    if (in.peek_ws() == 'n') {
      in.eat();
      if (!in.ident("ull")) return false;
      out.reset();
      return true;
    }
    out.emplace();
    return read_text(in, *out);
  } else if constexpr (vocabulary_type<T>) {
    return read_vocabulary_text(in, out);
  } else {
    const int c = in.peek_ws();
    if (c < 0) return in.fail_peek(Code::EofValue);
    if constexpr (is_text<T>::value) {
      if (c != '"') return in.fail_invalid_type(Expected{"a string"});
      in.eat();
      std::string_view s;
      if (!in.string(s)) return false;
      out.assign(s);
      return true;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (c == 't' || c == 'f') {
        in.eat();
        out = c == 't';
        return in.ident(c == 't' ? "rue" : "alse");
      }
      return in.fail_invalid_type(Expected{"a boolean"});
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (c != '-' && (c < '0' || c > '9')) return in.fail_invalid_type(Expected{number_name<T>()});
      if (c == '-') in.eat();
      Number n;
      if (!in.number(c != '-', n)) return false;
      if (number_to(n, out, in.err)) return true;
      in.fix();
      return false;
    } else if constexpr (is_vector<T>::value) {
      if (c != '[') return in.fail_invalid_type(Expected{"a sequence"});
      if (!in.enter()) return false;
      out.clear();
      bool first = true;
      bool ok = true;
      for (;;) {
        if constexpr (std::is_same_v<T, std::vector<float>> || std::is_same_v<T, std::vector<double>>) {
          in.numbers(out, first);  // embeddings: the bulk of every list, read in one tight loop
        }
        bool more = false;
        if (!in.next_element(first, more)) {
          ok = false;
          break;
        }
        if (!more) break;
        if (!read_text(in, out.emplace_back())) {
          ok = false;
          break;
        }
      }
      in.leave();
      return in.close_seq(ok);
    } else if constexpr (is_string_map<T>::value) {
      if (c != '{') return in.fail_invalid_type(Expected{"a map"});
      if (!in.enter()) return false;
      out.clear();
      bool first = true;
      bool ok = true;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!in.next_key(first, key, more)) {
          ok = false;
          break;
        }
        if (!more) break;
        std::string k(key);
        typename T::mapped_type v{};
        if (!in.colon() || !read_text(in, v)) {
          ok = false;
          break;
        }
        out.insert_or_assign(std::move(k), std::move(v));
      }
      in.leave();
      return in.close_map(ok);
    } else if constexpr (record_type<T>) {
      if (c != '{' && c != '[') return in.fail_invalid_type(Expected{"struct ", Record<T>::name});
      if (!in.enter()) return false;
      const bool ok = c == '{' ? record_members_text(in, out) : record_elements_text(in, out);
      in.leave();
      return c == '{' ? in.close_map(ok) : in.close_seq(ok);
    } else {
      static_assert(always_false<T>, "this type has no JSON form");
    }
  }
}

// --- reading from a generic value (faults carry no position) ---

template <class T>
bool read_tree(const Value& v, T& out, Error& err);

template <class T>
bool read_field_tree(const Value& v, T& out, const auto& f, Error& err) {
  auto& m = out.*f.member;
  return read_tree(v, m, err) && checked(f, m, err);
}

template <record_type T>
bool read_record_tree(const Value& v, T& out, Error& err, std::string_view tag = {}) {
  if (const Object* obj = v.as_object()) {
    constexpr const auto& names = field_names<T>;
    std::uint64_t seen = 0;
    for (const Member& m : *obj) {
      if (!tag.empty() && m.key == tag) continue;
      const std::size_t i = find_name(names, m.key);
      if (i == names.size()) {
        if constexpr (denies_unknown<T>()) {
          err = unknown_field(m.key, names);
          return false;
        }
        continue;
      }
      if ((seen >> i) & 1) {
        err = duplicate_field(names[i]);
        return false;
      }
      seen |= std::uint64_t{1} << i;
      if (!with_field(Record<T>::fields, i, [&](const auto& f) { return read_field_tree(m.value, out, f, err); })) {
        return false;
      }
    }
    return fill_absent(out, seen, err);
  }
  if (const Array* arr = v.as_array()) {
    std::size_t i = 0;
    auto element = [&](const auto& f) {
      const std::size_t index = i++;
      if (index < arr->size()) return read_field_tree((*arr)[index], out, f, err);
      if (f.presence == Presence::Defaulted) return absent(f, out, err);
      err = record_length(index, Record<T>::name, field_count<T>);
      return false;
    };
    if (!std::apply([&](const auto&... f) { return (element(f) && ...); }, Record<T>::fields)) return false;
    if (arr->size() > field_count<T>) {
      err = invalid_length(arr->size(), std::to_string(field_count<T>) + " elements in sequence");
      return false;
    }
    return true;
  }
  err = invalid_type(unexpected_of(v), Expected{"struct ", Record<T>::name});
  return false;
}

template <class T>
bool read_tree(const Value& v, T& out, Error& err) {
  if constexpr (custom_type<T>) {
    auto r = Custom<T>::read(v);
    if (!r) {
      err = std::move(r).error();
      return false;
    }
    out = std::move(*r);
    return true;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return read_tree(v, out.emplace(), err);
  } else if constexpr (vocabulary_type<T>) {
    if (const Object* obj = v.as_object()) {  // {"name": null}
      if (obj->size() != 1) {
        err = invalid_value(Unexpected{Unexpected::Map}, Expected{"map with a single key"});
        return false;
      }
      if (auto e = from_name<T>(obj->front().key)) {
        if (!obj->front().value.is_null()) {
          err = invalid_type(unexpected_of(obj->front().value), Expected{"unit"});
          return false;
        }
        out = *e;
        return true;
      }
      err = unknown_variant(obj->front().key, Vocabulary<T>::names);
      return false;
    }
    auto s = v.as_str();
    if (!s) {
      err = invalid_type(unexpected_of(v), Expected{"string or map"});
      return false;
    }
    if (auto e = from_name<T>(*s)) {
      out = *e;
      return true;
    }
    err = unknown_variant(*s, Vocabulary<T>::names);
    return false;
  } else if constexpr (is_text<T>::value) {
    if (auto s = v.as_str()) {
      out.assign(*s);
      return true;
    }
    err = invalid_type(unexpected_of(v), Expected{"a string"});
    return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (auto b = v.as_bool()) {
      out = *b;
      return true;
    }
    err = invalid_type(unexpected_of(v), Expected{"a boolean"});
    return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return number_from(v, out, err);
  } else if constexpr (is_vector<T>::value) {
    const Array* arr = v.as_array();
    if (!arr) {
      err = invalid_type(unexpected_of(v), Expected{"a sequence"});
      return false;
    }
    out.clear();
    out.reserve(arr->size());
    for (const Value& e : *arr) {
      if (!read_tree(e, out.emplace_back(), err)) return false;
    }
    return true;
  } else if constexpr (is_string_map<T>::value) {
    const Object* obj = v.as_object();
    if (!obj) {
      err = invalid_type(unexpected_of(v), Expected{"a map"});
      return false;
    }
    out.clear();
    for (const Member& m : *obj) {
      typename T::mapped_type x{};
      if (!read_tree(m.value, x, err)) return false;
      out.insert_or_assign(m.key, std::move(x));
    }
    return true;
  } else if constexpr (record_type<T>) {
    return read_record_tree(v, out, err);
  } else {
    static_assert(always_false<T>, "this type has no JSON form");
  }
}

// --- writing ---

template <record_type T>
void write_members(Writer& w, const T& v) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using M = typename std::remove_cvref_t<decltype(fd)>::member_type;
          const M& m = v.*fd.member;
          if constexpr (is_optional<M>::value) {
            if (!m && fd.presence == Presence::Optional) return;
          }
          if (fd.skip && fd.skip(m)) return;
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(fd.fallback)>, NoDefault>) {
            if (fd.skip_fallback) {
              if constexpr (std::is_arithmetic_v<M>) {
                if (m == static_cast<M>(fd.fallback)) return;
              } else {
                if (m == fd.fallback) return;
              }
            }
          }
          w.member(fd.name, m);
        };
        (void)one;  // unused for a record without fields
        (one(f), ...);
      },
      Record<T>::fields);
}

template <class T>
void put(Writer& w, const T& v) {
  if constexpr (custom_type<T>) {
    Custom<T>::write(w, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    w.tree(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_arithmetic_v<T>) {
    w.number(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      put(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (is_byte_vector<T>::value) {
    w.byte_array(v);
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) put(w, e);
    w.end_array();
  } else if constexpr (is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, x] : v) w.member(k, x);
    w.end_object();
  } else if constexpr (vocabulary_type<T>) {
    w.string(name_of(v));
  } else if constexpr (record_type<T>) {
    w.begin_object();
    write_members(w, v);
    w.end_object();
  } else {
    static_assert(always_false<T>, "this type has no JSON form");
  }
}

}  // namespace detail

template <class T>
void Writer::value(const T& v) {
  detail::put(*this, v);
}

// ----------------------------------------------------------------------------------------
// Reading and writing

// Reads a whole text as T; only white space may follow the value.
template <class T>
Result<T> read(std::string_view text) {
  detail::TextIn in(text);
  T out{};
  if (!detail::read_text(in, out) || !in.finish()) return vc::Unexpected(std::move(in.err));
  return out;
}

inline Result<Value> parse(std::string_view text) { return read<Value>(text); }

// Reads T from a generic value. Faults carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  Error err;
  if (!detail::read_tree(v, out, err)) return vc::Unexpected(std::move(err));
  return out;
}

template <class T>
void write_to(std::string& out, const T& v, bool pretty = false) {
  Writer w(out, pretty);
  w.value(v);
}

template <class T>
std::string write(const T& v) {
  std::string out;
  write_to(out, v);
  return out;
}

template <class T>
std::string write_pretty(const T& v) {
  std::string out;
  write_to(out, v, true);
  return out;
}

// ----------------------------------------------------------------------------------------
// Internally tagged unions, for Custom<T> hooks: {"tier":"permanent"} / {"tier":"ttl",...}.

// The index in `names` of the name held by the member `tag` of the object `v`. Faults:
// "invalid type: ..., expected internally tagged enum Union", "missing field `tag`",
// "unknown variant `x`, expected ..." (placed at the tag's value when it has a position).
Result<std::size_t> read_tag(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                             std::string_view union_name);

// Reads the record T from the members of `v` other than `tag`.
template <record_type T>
Result<T> read_tagged(const Value& v, std::string_view tag) {
  T out{};
  Error err;
  if (!detail::read_record_tree(v, out, err, tag)) return vc::Unexpected(std::move(err));
  return out;
}

// Writes {"tag":"name", then the members of T}.
template <record_type T>
void write_tagged(Writer& w, std::string_view tag, std::string_view name, const T& v) {
  w.begin_object();
  w.member(tag, name);
  detail::write_members(w, v);
  w.end_object();
}

}  // namespace vc::json
