// The module's registration: each row of a table (surface/rows.hpp) as the Entry that
// adds it to the module and carries its line of the typed surface, in the table's
// registration order.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <array>
#include <cstddef>
#include <tuple>

#include "python/call.hpp"
#include "python/class.hpp"
#include "python/module_def.hpp"
#include "python/signature.hpp"
#include "surface/rows.hpp"

namespace vc::py {

template <class Row>
struct Binding;
template <int Order, FixedString Name, FixedString Params, auto Fn, FixedString Doc, Lock L>
struct Binding<Function<Order, Name, Params, Fn, Doc, L>> {
  using Row = Function<Order, Name, Params, Fn, Doc, L>;
  static constexpr Entry entry() {
    return Entry{&FunctionBinding<Row>::add, BuiltText<SurfaceText<Row>>::c_str()};
  }
};
template <int Order, class T>
struct Binding<ClassRow<Order, T>> {
  static constexpr Entry entry() { return Entry{&Class<T>::add, BuiltText<SurfaceText<ClassRow<Order, T>>>::c_str()}; }
};

// The entries of a table's rows in registration order, then `extra` (private attributes).
template <class Table, class... Extra>
constexpr auto entries_in_order(Extra... extra) {
  static_assert(orders_are_a_permutation(static_cast<Table*>(nullptr)),
                "the rows' places must number them 0, 1, 2, ... in some order, each once");
  constexpr std::size_t n = std::tuple_size_v<Table>;
  std::array<Entry, n + sizeof...(Extra)> out{};
  [&]<class... R>(std::tuple<R...>*) {
    ((out[static_cast<std::size_t>(R::order)] = Binding<R>::entry()), ...);
  }(static_cast<Table*>(nullptr));
  std::size_t i = n;
  ((out[i++] = extra), ...);
  return out;
}

}  // namespace vc::py
