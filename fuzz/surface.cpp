// The whole public surface as callers reach it: any public name with arbitrary JSON
// arguments, through vc_call (the JSON call surface). The input is three lines: the name,
// the positional arguments, the keyword arguments (absent or empty for none); the seeds
// are every known-answer vector's call (scripts/fuzz.sh writes them from vectors/ with
// fuzz/surface_seeds.py). No call may crash or trip a sanitizer, and every answer is a
// JSON object holding a result or an error of a kind the module raises; a broken
// invariant (InternalError) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capi/vc_call.h"
#include "fuzz_common.hpp"
#include "util/json.hpp"

namespace {

using vc::fuzz::require;

// Whether a value holds a number beyond `limit` in magnitude (an LshHasher's shape
// decides how much it allocates: a huge one is a memory exhaustion by request, not a fault).
bool has_large_number(const vc::json::Value& v, double limit) {
  if (auto d = v.as_f64()) return *d > limit || *d < -limit;
  if (auto a = v.as_array()) {
    for (const auto& item : *a)
      if (has_large_number(item, limit)) return true;
  } else if (auto o = v.as_object()) {
    for (const auto& m : *o)
      if (has_large_number(m.value, limit)) return true;
  }
  return false;
}

bool is_error_type(std::string_view t) {
  return t == "ValueError" || t == "TypeError" || t == "OverflowError" || t == "RuntimeError" ||
         t == "AttributeError";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first = input.find('\n');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = input.find('\n', first + 1);
  const std::string name(input.substr(0, first));
  const std::string args(input.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                  : second - first - 1));
  const std::string kwargs(second == std::string_view::npos ? std::string_view() : input.substr(second + 1));
  // The C ABI takes NUL-terminated texts.
  if (name.find('\0') != std::string::npos || args.find('\0') != std::string::npos ||
      kwargs.find('\0') != std::string::npos)
    return 0;
  if (name == "LshHasher" || args.find("lsh_hasher") != std::string::npos ||
      kwargs.find("lsh_hasher") != std::string::npos) {
    for (const std::string* text : {&args, &kwargs}) {
      auto v = vc::json::parse(*text);
      if (v && has_large_number(*v, 4096)) return 0;
    }
  }
  char* answer = vc_call(name.c_str(), args.c_str(), kwargs.empty() ? nullptr : kwargs.c_str());
  require(answer != nullptr, "vc_call answers");
  const std::string text(answer);
  vc_free(answer);
  auto parsed = vc::json::parse(text);
  require(parsed.has_value(), "the answer is JSON");
  const auto* members = parsed->as_object();
  require(members && members->size() == 1, "the answer is an object of one member");
  const auto& [key, value] = (*members)[0];
  if (key == "result") return 0;
  require(key == "error", "the answer is a result or an error");
  const auto* type = value.get("type");
  const auto* message = value.get("message");
  require(type && message && type->as_str() && message->as_str(), "an error has a type and a message");
  require(is_error_type(*type->as_str()), "the error is of a kind the module raises");
  return 0;
}
