// The interpreter lock around the core call: what a row does with it (Lock), the
// guard that releases it, and the input size that decides for Lock::released_large.
#pragma once

#include "python/python_api.hpp"  // first: Python.h goes before any standard header

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "surface/rows.hpp"
#include "util/types.hpp"

namespace vc::py {

// Lock (what a row does with the lock) and kLargeInput live with the rows, in
// surface/rows.hpp.
using namespace ::vc::surface;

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
  } else if constexpr (requires { v.has_value(); *v; }) {  // an optional argument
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

}  // namespace vc::py
