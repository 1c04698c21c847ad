// Value types shared by the core operations and the Python frame.
//
// Core functions declare their parameters with these types; the frame reads
// each type to decide how a Python argument is converted (Cast<T> in src/python/convert.hpp):
//   std::string_view       <- str (borrowed UTF-8, valid for the call). Every core function
//                             that takes text assumes valid UTF-8: the frame guarantees it
//                             (a str with a lone surrogate is refused before the core runs),
//                             and C++ callers (tests, fuzz harnesses) must keep it too
//   ByteView               <- bytes (borrowed)
//   Key32                  <- bytes of exactly 32 bytes ("expected 32 bytes, got N")
//   double / int64_t / uint64_t / uint32_t / bool
//   std::vector<float>     <- any non-str sequence of floats, rounded to single precision
//   std::vector<double>    <- the same, kept in double precision
//   std::vector<std::string>, std::vector<Bytes>, std::vector<std::vector<float>>,
//   std::vector<std::vector<double>>, std::vector<std::optional<double>>
//   std::span<const T>     <- the same as std::vector<T> (held as a vector for the call)
//   std::optional<T>       <- T or None (a parameter with a default of None)
//   const lsh::LshHasher&  <- an instance of the class (a class declared in the frame)
// Results: std::string / SecretString -> str, Bytes / SecretBytes -> bytes, bool, double,
// integers, std::vector<T> -> list, std::optional<T> -> T or None, Result<void> -> None,
// PyValue -> any of these shapes (dicts keep their insertion order).
//
// Also: `SecretBytes` and `SecretString` (a byte vector and a text whose memory is
// wiped on release, for keys and texts that carry a key) and `PyValue` (dict and list
// results).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vc {

using Bytes = std::vector<std::uint8_t>;

#if defined(_WIN32)
// Windows' own wipe, SecureZeroMemory (src/util/wipe_windows.cpp: <windows.h> stays
// out of this header).
void secure_wipe(void* p, std::size_t n) noexcept;
#endif

// An allocator that wipes memory before releasing it, for byte strings that hold
// secrets on their way out (keys returned to the caller).
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
#if defined(_WIN32)
    secure_wipe(p, n * sizeof(T));
#else
    volatile unsigned char* q = reinterpret_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < n * sizeof(T); ++i) q[i] = 0;
#endif
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const { return true; }
};
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
// Text that carries a secret (a private key in hex), wiped on release. Reserve
// its capacity up front: the small-string buffer inside the object is not wiped.
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using ByteView = std::span<const std::uint8_t>;

// A borrowed 32-byte key; the frame has already checked the length.
struct Key32 {
  const std::uint8_t* data;
  static constexpr std::size_t size() { return 32; }
  ByteView view() const { return ByteView(data, 32); }
};

inline ByteView as_bytes(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
inline std::string_view as_chars(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// A value shaped like a Python object, for results that are dicts or mixed lists.
struct PyValue;
using PyList = std::vector<PyValue>;
using PyDict = std::vector<std::pair<std::string, PyValue>>;  // insertion order kept

struct PyValue {
  struct None {};
  std::variant<None, bool, std::int64_t, std::uint64_t, double, std::string, Bytes, SecretBytes, PyList, PyDict> v;

  PyValue() : v(None{}) {}
  PyValue(bool b) : v(b) {}
  PyValue(std::int64_t i) : v(i) {}
  PyValue(std::uint64_t u) : v(u) {}
  PyValue(double d) : v(d) {}
  PyValue(std::string s) : v(std::move(s)) {}
  PyValue(const char* s) : v(std::string(s)) {}
  PyValue(Bytes b) : v(std::move(b)) {}
  PyValue(SecretBytes b) : v(std::move(b)) {}
  PyValue(PyList l) : v(std::move(l)) {}
  PyValue(PyDict d) : v(std::move(d)) {}
};

}  // namespace vc
