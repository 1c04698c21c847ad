// The versions of the libraries (and the compiler) this build was made with, and
// of the libraries it runs with. Known-answer vectors pin bytes that Crypto++,
// ICU's Unicode tables and libsecp256k1 help to produce, so a vector that fails on
// another machine is read next to these.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vc::build_info {

// Ordered (name, version) pairs:
//   compiler          compiler id and version
//   cryptopp          Crypto++ headers built against        cryptopp_runtime  the loaded library
//   icu               ICU headers built against             icu_runtime       the loaded library
//   unicode           Unicode version of those ICU headers  unicode_runtime   of the loaded ICU
//   secp256k1         libsecp256k1 as pkg-config reported it at configure time (the
//                     library has no version macro or call)
std::vector<std::pair<std::string, std::string>> entries();

}  // namespace vc::build_info
