// Expected<T, E>: a value or the error that replaced it, and Unexpected<E> to return an error.
//
// The project's own form of the part of std::expected it uses. std::expected itself is out of
// reach for one of the two compilers the project builds with: libstdc++ 12 offers <expected>
// only when the compiler reports C++20 concepts in full (__cpp_concepts >= 202002), which
// clang 16 does not, and switching clang to libc++ would mix two standard libraries in one
// binary (Crypto++ and GoogleTest are built against libstdc++). The interface follows
// std::expected: has_value() / operator bool, operator* and ->, error(), value_or(), and
// `return Unexpected(e);` to fail. value() is absent: check, then dereference.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vc {

template <class E>
class Unexpected {
 public:
  template <class G = E>
    requires(!std::is_same_v<std::remove_cvref_t<G>, Unexpected> && std::constructible_from<E, G>)
  constexpr explicit Unexpected(G&& e) : error_(std::forward<G>(e)) {}

  constexpr E& error() & noexcept { return error_; }
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Expected;

namespace detail {
template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<Expected<T, E>> = true;
template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<Unexpected<E>> = true;
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr Expected()
    requires std::default_initializable<T>
      : v_(std::in_place_index<0>) {}

  // A value (anything T is constructible from, other than an Expected or an Unexpected).
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             !detail::is_expected_v<std::remove_cvref_t<U>> &&
             !detail::is_unexpected_v<std::remove_cvref_t<U>> && std::constructible_from<T, U>)
  constexpr explicit(!std::is_convertible_v<U, T>) Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  template <class... Args>
  constexpr explicit Expected(std::in_place_t, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

  // An error.
  template <class G>
    requires std::constructible_from<E, const G&>
  constexpr explicit(!std::is_convertible_v<const G&, E>) Expected(const Unexpected<G>& u)
      : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
    requires std::constructible_from<E, G>
  constexpr explicit(!std::is_convertible_v<G, E>) Expected(Unexpected<G>&& u)
      : v_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  // The value; the Expected must hold one.
  constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
  constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
  constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
  constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }
  constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }

  // The error; the Expected must hold one.
  constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
  constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
  constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

  template <class U>
  constexpr T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }
  template <class U>
  constexpr T value_or(U&& other) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() noexcept = default;
  constexpr explicit Expected(std::in_place_t) noexcept {}

  template <class G>
    requires std::constructible_from<E, const G&>
  constexpr explicit(!std::is_convertible_v<const G&, E>) Expected(const Unexpected<G>& u) : error_(u.error()) {}
  template <class G>
    requires std::constructible_from<E, G>
  constexpr explicit(!std::is_convertible_v<G, E>) Expected(Unexpected<G>&& u) : error_(std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}

  constexpr E& error() & noexcept { return *error_; }
  constexpr const E& error() const& noexcept { return *error_; }
  constexpr E&& error() && noexcept { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace vc
