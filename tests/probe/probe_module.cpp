// A tiny module built from the same frame code, only for the tests: it proves
// the conversion rules on every parameter type and the paths that no public
// function can reach (a broken invariant, an out-of-memory condition).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "python/frame.hpp"
#include "util/cr_math.hpp"

namespace {

using namespace vc;

// Each echo returns its argument unchanged, so a Python round trip shows how the frame converts
// that parameter type in and out.
PyValue echo_str(std::string_view s) { return std::string(s); }
Bytes echo_bytes(ByteView b) { return Bytes(b.begin(), b.end()); }
// The key comes back as plain bytes copied from its view.
Bytes echo_key(Key32 k) { return Bytes(k.view().begin(), k.view().end()); }
double echo_float(double d) { return d; }
std::int64_t echo_int(std::int64_t i) { return i; }
std::uint64_t echo_uint(std::uint64_t u) { return u; }
bool echo_bool(bool b) { return b; }
std::vector<float> echo_floats(const std::vector<float>& v) { return v; }
std::vector<double> echo_doubles(const std::vector<double>& v) { return v; }
std::vector<std::string> echo_strs(const std::vector<std::string>& v) { return v; }
std::vector<Bytes> echo_bytes_list(const std::vector<Bytes>& v) { return v; }
std::vector<std::vector<float>> echo_matrix(const std::vector<std::vector<float>>& v) { return v; }
std::vector<std::optional<double>> echo_opt_floats(const std::vector<std::optional<double>>& v) { return v; }
// Returns the bound values as a dict in the order a, b, c, d; an absent optional comes back as an
// empty PyValue.
PyValue defaults(std::int64_t a, double b, std::optional<std::uint64_t> c, std::optional<std::string_view> d) {
  PyDict out;
  out.emplace_back("a", a);
  out.emplace_back("b", b);
  out.emplace_back("c", c ? PyValue(static_cast<std::int64_t>(*c)) : PyValue());
  out.emplace_back("d", d ? PyValue(std::string(*d)) : PyValue());
  return out;
}
// Negative kinds give a runtime error, kinds above 5 a value error, and 0 to 5 are cast straight
// to ErrorKind, so every kind fails.
Result<std::string> fail_kind(std::int64_t kind, std::string_view message) {
  if (kind < 0) return fail_runtime(std::string(message));
  if (kind > 5) return fail_value(std::string(message));
  return fail(static_cast<ErrorKind>(kind), std::string(message));
}
Result<void> returns_none() { return {}; }
// These two throw instead of returning, to reach the frame's handling of a C++ exception and of
// allocation failure.
std::string broken_invariant(std::string_view message) { throw std::logic_error(std::string(message)); }
std::string out_of_memory() { throw std::bad_alloc(); }

// Two calls meet when both are inside their core operations at the same time,
// which is possible only when each has released the interpreter lock. Returns
// whether the other call arrived within the time-out (a late pair does not meet).
bool meet(std::int64_t timeout_ms) {
  // Static, so every call in the process shares them: waiting is 1 while a first caller waits, and
  // generation counts completed meetings.
  static std::mutex lock;
  static std::condition_variable arrived;
  static std::int64_t waiting = 0, generation = 0;
  std::unique_lock<std::mutex> hold(lock);
  // The second arrival completes the pair, advances generation and wakes the waiter.
  if (waiting == 1) {
    waiting = 0;
    ++generation;
    arrived.notify_all();
    return true;
  }
  waiting = 1;
  // The waiter watches for generation to change, which also ignores spurious wake-ups.
  const std::int64_t mine = generation;
  if (arrived.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return generation != mine; })) return true;
  // On time-out the slot is cleared, so a later caller starts a new pair instead of meeting one
  // that has left.
  waiting = 0;
  return false;
}
// The text is unused here; only its size matters to the VC_BY_SIZE row that binds it.
bool meet_with_text(std::string_view, std::int64_t timeout_ms) { return meet(timeout_ms); }

// The correctly rounded ln, cos and exp, which no public function returns as such.
double cr_ln(double x) { return crmath::ln(x); }
double cr_cos(double x) { return crmath::cos(x); }
double cr_exp(double x) { return crmath::exp(x); }
// The output is sized first because ln_many writes v.size() results through the raw pointer; an
// empty input gives an empty result.
std::vector<double> cr_ln_many(const std::vector<double>& v) {
  std::vector<double> out(v.size());
  crmath::ln_many(v.data(), out.data(), v.size());
  return out;
}
std::vector<double> cr_cos_many(const std::vector<double>& v) {
  std::vector<double> out(v.size());
  crmath::cos_many(v.data(), out.data(), v.size());
  return out;
}

using Rows = std::tuple<
    VC_FUNCTION(0, echo_str, "s", echo_str, "Return the argument."),
    VC_FUNCTION(1, echo_bytes, "b", echo_bytes, "Return the argument."),
    VC_FUNCTION(2, echo_key, "key", echo_key, "Return the argument."),
    VC_FUNCTION(3, echo_float, "x", echo_float, "Return the argument."),
    VC_FUNCTION(4, echo_int, "x", echo_int, "Return the argument."),
    VC_FUNCTION(5, echo_uint, "x", echo_uint, "Return the argument."),
    VC_FUNCTION(6, echo_bool, "x", echo_bool, "Return the argument."),
    VC_FUNCTION(7, echo_floats, "v", echo_floats, "Return the argument."),
    VC_FUNCTION(8, echo_doubles, "v", echo_doubles, "Return the argument."),
    VC_FUNCTION(9, echo_strs, "v", echo_strs, "Return the argument."),
    VC_FUNCTION(10, echo_bytes_list, "v", echo_bytes_list, "Return the argument."),
    VC_FUNCTION(11, echo_matrix, "v", echo_matrix, "Return the argument."),
    VC_FUNCTION(12, echo_opt_floats, "v", echo_opt_floats, "Return the argument."),
    VC_FUNCTION(13, defaults, "a, b=1800.0, c=None, d=None", defaults, "Return the bound values."),
    VC_FUNCTION(14, fail_kind, "kind, message", fail_kind, "Fail with the given kind."),
    VC_FUNCTION(15, returns_none, "", returns_none, "Return None."),
    VC_FUNCTION(16, broken_invariant, "message", broken_invariant, "Throw a C++ exception."),
    VC_FUNCTION(17, out_of_memory, "", out_of_memory, "Throw std::bad_alloc."),
    // The same operations with the interpreter lock released around the core call.
    VC_FUNCTION(18, meet_locked, "timeout_ms", meet, "Wait for a second caller, holding the lock."),
    VC_HEAVY(19, meet, "timeout_ms", meet, "Wait for a second caller, without the lock."),
    VC_BY_SIZE(20, meet_if_large, "text, timeout_ms", meet_with_text,
                                  "Wait for a second caller, without the lock when the text is large."),
    VC_HEAVY(21, fail_kind_unlocked, "kind, message", fail_kind, "fail_kind() without the lock."),
    VC_HEAVY(22, broken_invariant_unlocked, "message", broken_invariant,
                         "broken_invariant() without the lock."),
    VC_HEAVY(23, out_of_memory_unlocked, "", out_of_memory, "out_of_memory() without the lock."),
    VC_HEAVY(24, echo_int_unlocked, "x", echo_int, "echo_int() without the lock."),
    VC_HEAVY(25, echo_matrix_unlocked, "v", echo_matrix, "echo_matrix() without the lock."),
    VC_FUNCTION(26, cr_ln, "x", cr_ln, "The correctly rounded ln."),
    VC_FUNCTION(27, cr_cos, "x", cr_cos, "The correctly rounded cos."),
    VC_FUNCTION(28, cr_exp, "x", cr_exp, "The correctly rounded exp."),
    VC_FUNCTION(29, cr_ln_many, "v", cr_ln_many, "The correctly rounded ln of each value, several at a time."),
    VC_FUNCTION(30, cr_cos_many, "v", cr_cos_many, "The correctly rounded cos of each value, several at a time.")>;

// Rows 18 and 19 bind the same meet: with the lock held a second thread cannot enter while the
// first waits, so meet_locked returns false on time-out where meet can return true.
constexpr auto kEntries = py::entries_in_order<Rows>();

}  // namespace

// Registers the entries as the module vc_frame_probe.
VC_DEFINE_MODULE(vc_frame_probe, "Test-only probe of the calling frame.", kEntries, nullptr)
