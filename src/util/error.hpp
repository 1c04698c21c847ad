// The library's error value and the Result type every core operation returns.
//
// A failure is either a CoreError (a kind plus a message; the kind decides the
// prefix shown to the caller) or a ready-made message together with the Python
// exception class it must become. C++ exceptions are not the error path: one
// that escapes a core operation is a broken invariant.
//
// Contents: `Error` (a `CoreError` kind plus message, or a ready-made ValueError or
// RuntimeError message), `Result<T>` (`Expected<T, Error>`), the `fail*` helpers, and
// `VC_TRY` / `VC_CHECK`.
#pragma once

#include "util/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vc {

enum class ErrorKind { Crypto, InvalidMnemonic, Lsh, Reranker, InvalidInput, Parse };

// The exception class a failure becomes at the Python boundary.
enum class ErrorClass { Value, Runtime };

class Error {
 public:
  // A CoreError of the given kind.
  static Error core(ErrorKind kind, std::string message) {
    return Error(kind, std::move(message), ErrorClass::Value);
  }
  // A ready-made message raised as ValueError.
  static Error value(std::string message) {
    return Error(std::nullopt, std::move(message), ErrorClass::Value);
  }
  // A ready-made message raised as RuntimeError.
  static Error runtime(std::string message) {
    return Error(std::nullopt, std::move(message), ErrorClass::Runtime);
  }

  const std::optional<ErrorKind>& kind() const { return kind_; }
  const std::string& message() const { return message_; }
  ErrorClass error_class() const { return class_; }

  // The text the caller sees: the kind's prefix (if any) around the message.
  std::string display() const;
  // The debugging form: "Crypto(\"...\")"; never reaches Python.
  std::string debug() const;

 private:
  Error(std::optional<ErrorKind> kind, std::string message, ErrorClass cls)
      : kind_(kind), message_(std::move(message)), class_(cls) {}

  std::optional<ErrorKind> kind_;
  std::string message_;
  ErrorClass class_;
};

std::string_view error_kind_name(ErrorKind kind);

template <class T>
using Result = Expected<T, Error>;

// Shorthands for `return fail(...)` in functions returning Result<T>.
inline Unexpected<Error> fail(Error e) { return Unexpected<Error>(std::move(e)); }
inline Unexpected<Error> fail(ErrorKind kind, std::string message) {
  return Unexpected<Error>(Error::core(kind, std::move(message)));
}
inline Unexpected<Error> fail_value(std::string message) {
  return Unexpected<Error>(Error::value(std::move(message)));
}
inline Unexpected<Error> fail_runtime(std::string message) {
  return Unexpected<Error>(Error::runtime(std::move(message)));
}

// Propagate the error of a Result expression, or bind its value.
//   VC_TRY(auto v, read_something(x));
#define VC_CONCAT_INNER(a, b) a##b
#define VC_CONCAT(a, b) VC_CONCAT_INNER(a, b)
#define VC_TRY(decl, expr) VC_TRY_IMPL(VC_CONCAT(vc_try_, __LINE__), decl, expr)
#define VC_TRY_IMPL(tmp, decl, expr)                                   \
  auto tmp = (expr);                                                   \
  if (!tmp) return ::vc::Unexpected<::vc::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
// Propagate the error of a Result<void> (or any Result whose value is unused).
#define VC_CHECK(expr)                                                           \
  do {                                                                           \
    auto vc_check_r = (expr);                                                    \
    if (!vc_check_r) return ::vc::Unexpected<::vc::Error>(std::move(vc_check_r).error()); \
  } while (0)

}  // namespace vc
