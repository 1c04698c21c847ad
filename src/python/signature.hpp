// The typed surface of the rows, rendered apart from the call path: one line of text
// per function, class, constructor, method and property, with each signature annotated
// from the C++ types of the core function (the annotations travel with Cast<T>). The
// module carries the lines as `_surface`; tools/gen_stub.py writes the stub from them.
//
//   function\t<name>\t(a: str, b: int | None = None) -> str\t<lock>
//   class\t<name>
//   constructor\t__new__\t(cls, ...) -> <name>\t<lock>
//   method\t<name>\t(self, ...) -> ...\t<lock>
//   property\t<name>\t<annotation>
//
// <lock> is what the call does with the interpreter lock (lock_name: held, released,
// released_large; surface/rows.hpp); a property's getter always holds it.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/class.hpp"
#include "python/convert.hpp"
#include "surface/rows.hpp"
#include "surface/text.hpp"

namespace vc::py {

// The stub annotation of a core function's result, a plain value or a Result.
template <class R>
inline constexpr auto result_annotation = [] {
  if constexpr (requires { typename R::error_type; }) {
    if constexpr (std::is_void_v<typename R::value_type>)
      return FixedString("None");
    else
      return Cast<typename R::value_type>::annotation;
  } else {
    return Cast<R>::annotation;
  }
}();

// The annotated signature of a core function bound with the parameter list `Params`
// (its first `Skip` parameters supplied by the frame): "(a: str, b: int | None = None) -> str".
// `first` is "self" or "cls" for a method or a constructor.
template <auto Fn, FixedString Params, std::size_t Skip = 0>
struct Signature {
  using Traits = typename Bound<Fn, Params, Skip>::Traits;
  using PL = typename Bound<Fn, Params, Skip>::PL;
  template <std::size_t I>
  using Param = typename Bound<Fn, Params, Skip>::template Param<I>;

  template <class Result = typename Traits::result>
  static constexpr void write(Sink& s, std::string_view first) {
    s.put("(");
    if (!first.empty()) s.put(first);
    write_params(s, !first.empty(), std::make_index_sequence<PL::size>{});
    s.put(") -> ");
    constexpr std::string_view computed = result_annotation<std::remove_cvref_t<Result>>.view();
    static_assert(valid_result_name(computed, result_part(Params.view())),
                  "a record alias (a name ending in Json) names a text result; any other name a PyValue result");
    write_result(s, computed, result_part(Params.view()));
  }
  template <std::size_t... I>
  static constexpr void write_params(Sink& s, bool comma, std::index_sequence<I...>) {
    ((write_param<I>(s, comma || I > 0)), ...);
  }
  template <std::size_t I>
  static constexpr void write_param(Sink& s, bool comma) {
    constexpr ParamInfo info = PL::items[I];
    constexpr std::string_view annotation = arg_annotation<std::remove_cvref_t<Param<I>>>.view();
    static_assert(info.annotation.empty() || valid_param_name(annotation, info.annotation),
                  "a parameter named with a record alias (a name ending in Json) takes a text");
    if (comma) s.put(", ");
    s.put(info.name);
    s.put(": ");
    write_result(s, annotation, info.annotation);
    if constexpr (info.has_default) {
      // Every parameter with a default also takes None.
      if (!ends_with_text(annotation, " | None")) s.put(" | None");
      s.put(" = ");
      s.put(info.default_text);
    }
  }
};

template <class Row>
struct SurfaceText;

// "function\t<name>\t<annotated signature>"
template <int Order, FixedString Name, FixedString Params, auto Fn, FixedString Doc, Lock L>
struct SurfaceText<Function<Order, Name, Params, Fn, Doc, L>> {
  static constexpr void write(Sink& s) {
    s.put("function\t");
    s.put(Name.view());
    s.put("\t");
    Signature<Fn, Params>::write(s, "");
    s.put("\t");
    s.put(lock_name(L));
  }
};

// "class\t<name>", then one line per constructor, method and property.
template <int Order, class T>
struct SurfaceText<ClassRow<Order, T>> {
  using Decl = ClassSpec<T>;
  using C = typename Decl::constructor;

  template <class M>
  static constexpr void write_method(Sink& s) {
    s.put("\nmethod\t");
    s.put(M::name.view());
    s.put("\t");
    Signature<M::fn, M::params, 1>::write(s, "self");
    s.put("\t");
    s.put(lock_name(M::lock));
  }
  template <class P>
  static constexpr void write_property(Sink& s) {
    using Value = std::remove_cvref_t<std::invoke_result_t<decltype(P::fn), const T&>>;
    s.put("\nproperty\t");
    s.put(P::name.view());
    s.put("\t");
    s.put(Cast<Value>::annotation.view());
  }
  template <class... M, class... P>
  static constexpr void write_members(Sink& s, std::tuple<M...>*, std::tuple<P...>*) {
    (write_method<M>(s), ...);
    (write_property<P>(s), ...);
  }
  static constexpr void write(Sink& s) {
    s.put("class\t");
    s.put(Decl::name.view());
    s.put("\nconstructor\t__new__\t");
    Signature<C::fn, C::params>::write(s, "cls");
    s.put("\t");
    s.put(lock_name(C::lock));
    write_members(s, static_cast<typename Decl::methods*>(nullptr), static_cast<typename Decl::properties*>(nullptr));
  }
};

}  // namespace vc::py
