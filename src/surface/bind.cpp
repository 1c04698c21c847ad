// Binding a call's arguments to a row's parameters (see bind.hpp).
#include "surface/bind.hpp"

#include <vector>

namespace vc::surface {

static std::string plural_args(std::size_t n, const char* what) {
  std::string s = std::to_string(n);
  s += ' ';
  s += what;
  s += n == 1 ? " argument" : " arguments";
  return s;
}

// Reports only the first fault found, so a call with both an unknown keyword and a missing
// parameter gets the keyword message; `source` must hold at least one slot per parameter.
std::optional<std::string> bind_call(std::string_view function, std::span<const ParamInfo> params,
                                std::size_t n_positional, std::span<const std::string_view> keywords,
                                std::span<std::ptrdiff_t> source) {
  const std::size_t n_params = params.size();
  // Example: parameters (a, b=1) given 3 positionals give required = 1, so "f() takes from 1 to 2
  // positional arguments but 3 were given".
  if (n_positional > n_params) {
    std::size_t required = 0;
    for (const ParamInfo& p : params)
      if (!p.has_default) ++required;
    std::string msg = std::string(function) + "() takes ";
    if (required == n_params)
      msg += std::to_string(n_params);
    else
      msg += "from " + std::to_string(required) + " to " + std::to_string(n_params);
    // Singular only for a single required parameter; a lone optional one still reads "from 0 to 1
    // positional arguments".
    msg += n_params == 1 && required == n_params ? " positional argument" : " positional arguments";
    msg += " but " + std::to_string(n_positional) + (n_positional == 1 ? " was given" : " were given");
    return msg;
  }
  // Positionals fill the leading parameters in order; -1 marks a slot still open to a keyword or
  // default.
  for (std::size_t i = 0; i < n_params; ++i)
    source[i] = i < n_positional ? static_cast<std::ptrdiff_t>(i) : -1;
  for (std::size_t k = 0; k < keywords.size(); ++k) {
    const std::string_view name = keywords[k];
    // n_params is the "no such parameter" sentinel.
    std::size_t found = n_params;
    for (std::size_t i = 0; i < n_params; ++i) {
      if (params[i].name == name) {
        found = i;
        break;
      }
    }
    if (found == n_params)
      return std::string(function) + "() got an unexpected keyword argument '" + std::string(name) + "'";
    // A slot already at or above 0 was filled by a positional or an earlier keyword, so a repeated
    // name is caught here too.
    if (source[found] >= 0)
      return std::string(function) + "() got multiple values for argument '" + std::string(name) + "'";
    // With 2 positionals, the first keyword (k = 0) is argument 2.
    source[found] = static_cast<std::ptrdiff_t>(n_positional + k);
  }
  // Missing names are collected in parameter order, not call order.
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < n_params; ++i)
    if (source[i] < 0 && !params[i].has_default) missing.push_back(params[i].name);
  if (missing.empty()) return std::nullopt;
  std::string msg = std::string(function) + "() missing " + plural_args(missing.size(), "required positional") + ": ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Two names read "'a' and 'b'"; three or more read "'a', 'b', and 'c'".
    if (i > 0) msg += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
    msg += "'" + std::string(missing[i]) + "'";
  }
  return msg;
}

std::string arg_type_message(std::string_view param, std::string_view expected, std::string_view got) {
  std::string msg = "argument '";
  msg.append(param).append("': expected ").append(expected).append(", got ").append(got);
  return msg;
}

std::string out_of_range_message(std::string_view param, std::string_view range) {
  std::string msg = "argument '";
  msg.append(param).append("': int out of range for ").append(range);
  return msg;
}

std::string key_length_message(std::size_t got) { return "expected 32 bytes, got " + std::to_string(got); }

}  // namespace vc::surface
