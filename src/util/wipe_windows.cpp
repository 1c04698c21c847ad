// Windows: wiping secrets with the system's own SecureZeroMemory, which the compiler
// never removes as a dead store. Elsewhere the wipe is the volatile loop in
// util/types.hpp and this file is empty.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "util/types.hpp"

namespace vc {

void secure_wipe(void* p, std::size_t n) noexcept { SecureZeroMemory(p, n); }

}  // namespace vc
#endif
