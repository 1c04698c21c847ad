// The rows of the registration table, as types that any frame can expand: the Python
// frame (src/python/) turns them into module functions and a class, the JSON call
// surface (src/capi/) into named calls on the vectors' encoding, and the stub and the
// API reference are written from what the Python frame renders of them. No Python here.
//
//   VC_HEAVY(6, derive_lsh_seed, "mnemonic, salt", crypto::derive_lsh_seed,
//            "Derive the 32-byte seed of the LSH hasher.")
//
// is the type Function<6, "derive_lsh_seed", "mnemonic, salt", &crypto::derive_lsh_seed,
// "...", Lock::released>: its place in the module's registration order, its name, its
// parameter list (the text signature; after "->", a more precise result for the stub),
// the core function, the docstring and what the Python frame does with the interpreter
// lock while the core function runs. The C++ parameter and result types of the core
// function drive every conversion (util/types.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "surface/text.hpp"

namespace vc::surface {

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

constexpr std::string_view lock_name(Lock l) {
  return l == Lock::held ? "held" : l == Lock::released ? "released" : "released_large";
}

// The parameters and result of a core function: a free function, or a const member
// function, whose object is its first parameter.
template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<const C&, A...>;
};

// A core function bound with a row's parameter list: its first `Skip` parameters are
// supplied by the frame (a method's object), the list names the rest. Every frame's
// invoker and the stub's signature take the parameter types from here.
template <auto Fn, FixedString Params, std::size_t Skip = 0>
struct Bound {
  using Traits = FnTraits<decltype(Fn)>;
  using PL = ParamList<Params>;
  static_assert(PL::size + Skip == std::tuple_size_v<typename Traits::args>,
                "the parameter list must name every parameter of the core function");
  template <std::size_t I>
  using Param = std::tuple_element_t<I + Skip, typename Traits::args>;
};

// A module-level function.
template <int Order, FixedString Name, FixedString Params, auto Fn, FixedString Doc, Lock L>
struct Function {
  static constexpr int order = Order;
  static constexpr auto name = Name;
  static constexpr auto params = Params;
  static constexpr auto fn = Fn;
  static constexpr auto doc = Doc;
  static constexpr Lock lock = L;
};

// A class: ClassSpec<T> is specialised per class with its name, docstring, constructor,
// methods and properties (see src/surface/table.hpp for LshHasher):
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
// is a const member function of T, or a free function that takes `const T&` first; a
// property reads a const member function of T. Instances are immutable. A parameter
// `const T&` of any row takes an instance.
template <class T>
struct ClassSpec;

template <FixedString Params, auto Fn, Lock L>
struct Constructor {
  static constexpr auto params = Params;
  static constexpr auto fn = Fn;
  static constexpr Lock lock = L;
};
template <FixedString Name, FixedString Params, auto Fn, FixedString Body, Lock L>
struct Method {
  static constexpr auto name = Name;
  static constexpr auto params = Params;
  static constexpr auto fn = Fn;
  static constexpr auto doc = Body;
  static constexpr Lock lock = L;
};
template <FixedString Name, auto Fn, FixedString Doc>
struct Property {
  static constexpr auto name = Name;
  static constexpr auto fn = Fn;
  static constexpr auto doc = Doc;
};

// A class's row, at its place in the registration order.
template <int Order, class T>
struct ClassRow {
  static constexpr int order = Order;
  using type = T;
};

// The rows of a table, in any order: sections concatenated.
template <class... Sections>
using Rows = decltype(std::tuple_cat(std::declval<Sections>()...));

// The rows' places: every number from 0 to the row count, each once.
template <class... R>
constexpr bool orders_are_a_permutation(std::tuple<R...>*) {
  constexpr std::size_t n = sizeof...(R);
  std::array<int, n == 0 ? 1 : n> seen{};
  for (int o : {R::order...}) {
    if (o < 0 || static_cast<std::size_t>(o) >= n || seen[static_cast<std::size_t>(o)]) return false;
    seen[static_cast<std::size_t>(o)] = 1;
  }
  return true;
}

}  // namespace vc::surface

// The rows of functions. VC_FUNCTION holds the interpreter lock throughout,
// VC_HEAVY releases it around every core call, VC_BY_SIZE releases it when the
// call's input reaches kLargeInput bytes (see Lock). The first argument is the row's
// place in the registration order.
#define VC_ROW(lock, order, name, params, fn, doc) ::vc::surface::Function<order, #name, params, &fn, doc, lock>
#define VC_FUNCTION(order, name, params, fn, doc) VC_ROW(::vc::surface::Lock::held, order, name, params, fn, doc)
#define VC_HEAVY(order, name, params, fn, doc) VC_ROW(::vc::surface::Lock::released, order, name, params, fn, doc)
#define VC_BY_SIZE(order, name, params, fn, doc) \
  VC_ROW(::vc::surface::Lock::released_large, order, name, params, fn, doc)
// The row of a class declared with ClassSpec<T>, at its place in the order.
#define VC_CLASS(order, type) ::vc::surface::ClassRow<order, type>
