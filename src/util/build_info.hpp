// The versions of the libraries (and the compiler) this build was made with, and
// of the libraries it runs with. Known-answer vectors pin bytes that Crypto++,
// ICU's Unicode tables and libsecp256k1 help to produce, so a vector that fails on
// another machine is read next to these.
//
// The build-time versions (compiler, Crypto++ and ICU header macros, the Unicode
// version of those ICU headers, libsecp256k1 as pkg-config found it) are written by
// CMake into the generated `vc_build_versions.hpp`.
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
//   vector_unit       the vector unit the fast dot products run on in this process
//                     (util/dot_kernel.hpp): "avx512f", "avx2" or "baseline"
std::vector<std::pair<std::string, std::string>> entries();

}  // namespace vc::build_info
