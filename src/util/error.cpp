/*
 * Turns an Error into text: display() puts a prefix chosen by the kind in front of the message,
 * and debug() wraps the message in the kind's name from error_kind_name.
 */
#include "util/error.hpp"

namespace vc {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Crypto: return "Crypto";
    case ErrorKind::InvalidMnemonic: return "InvalidMnemonic";
    case ErrorKind::Lsh: return "Lsh";
    case ErrorKind::Reranker: return "Reranker";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::Parse: return "Parse";
  }
  // Reached only by a value outside the listed kinds, such as one cast from an integer.
  return "Unknown";
}

std::string Error::display() const {
  // Ready-made ValueError and RuntimeError messages carry no kind, so they are shown unchanged.
  if (!kind_) return message_;
  std::string_view prefix;
  switch (*kind_) {
    case ErrorKind::Crypto: prefix = "crypto error: "; break;
    case ErrorKind::InvalidMnemonic: prefix = "invalid mnemonic: "; break;
    case ErrorKind::Lsh: prefix = "LSH error: "; break;
    case ErrorKind::Reranker: prefix = "reranker error: "; break;
    case ErrorKind::InvalidInput: prefix = "invalid input: "; break;
    case ErrorKind::Parse: prefix = ""; break;
  }
  std::string out;
  out.reserve(prefix.size() + message_.size());
  out.append(prefix).append(message_);
  return out;
}

std::string Error::debug() const {
  // Kindless errors print as Message("..."); quotes inside the message are not escaped.
  std::string out(kind_ ? error_kind_name(*kind_) : std::string_view("Message"));
  out += "(\"";
  out += message_;
  out += "\")";
  return out;
}

}  // namespace vc
