# Cross-building for 64-bit ARM Linux with Debian's cross toolchain
# (crossbuild-essential-arm64) and the :arm64 -dev packages installed beside the
# build machine's own (dpkg --add-architecture arm64). scripts/arm64.sh uses it in
# its build root:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
#   CMAKE_TOOLCHAIN_FILE=$PWD/cmake/aarch64-linux-gnu.cmake _PYTHON_HOST_PLATFORM=linux-aarch64 \
#     pip wheel --no-build-isolation --no-deps .
# The build machine's python3 serves as the interpreter: the module's suffix
# (.abi3.so) is the same on every architecture, and the headers are found through
# Debian's multiarch pyconfig.h (libpython3.11-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and CMake packages of the target only; programs (pkg-config,
# the interpreter, ICU's tools) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
