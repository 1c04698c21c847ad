# Cross-building with zig (clang, lld and libc++ with the target's C runtime, from
# PyPI; scripts/zig_env.sh) for one zig target, against the static libraries of
# scripts/cross_deps.sh. From the environment:
#   VC_ZIG_TARGET   the zig target: x86_64-windows-gnu, x86_64-linux-gnu.2.28, ...
#   VC_DEPS_PREFIX  the libraries' prefix (cross_deps.sh prints it); optional while
#                   those libraries themselves are built with this file
#   VC_ZIG_TOOLS    the target's tool wrappers (vc_zig_tools in scripts/zig_env.sh);
#                   by default where zig_env.sh puts them
#   VC_TARGET_RUN   for a Linux target: what runs its programs here (optional;
#                   vc_target_runner in scripts/lib/target_runtime.sh)
# scripts/windows.sh and scripts/linux_wheels.sh use it:
#   VC_ZIG_TARGET=x86_64-windows-gnu VC_DEPS_PREFIX=... \
#     cmake -DCMAKE_TOOLCHAIN_FILE=cmake/zig.cmake ...
# Environment variables rather than cache entries: CMake reads this file again for
# each of its checks, in projects of their own that keep only the environment.
if(NOT DEFINED ENV{VC_ZIG_TARGET})
  message(FATAL_ERROR "cmake/zig.cmake: set VC_ZIG_TARGET (e.g. x86_64-windows-gnu)")
endif()
set(VC_ZIG_TARGET "$ENV{VC_ZIG_TARGET}")
if(DEFINED ENV{VC_ZIG_TOOLS})
  set(_vc_tools "$ENV{VC_ZIG_TOOLS}")
else()
  execute_process(COMMAND bash -c "source '${CMAKE_CURRENT_LIST_DIR}/../scripts/zig_env.sh' && vc_zig_tools '${VC_ZIG_TARGET}'"
                  OUTPUT_VARIABLE _vc_tools OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{VC_ZIG_TOOLS} "${_vc_tools}")
endif()

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${VC_ZIG_TARGET}")
if(VC_ZIG_TARGET MATCHES "-windows-")
  set(CMAKE_SYSTEM_NAME Windows)
  # Windows 10 and later, for the project and the libraries alike (Crypto++'s
  # classes differ with it).
  # (zig defines the same for C++ already: the same spelling, or clang warns.)
  add_compile_definitions(_WIN32_WINNT=0x0a00)
  # CTest and gtest's test discovery run the test programs under wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run.sh")
elseif(VC_ZIG_TARGET MATCHES "-linux-")
  set(CMAKE_SYSTEM_NAME Linux)
  # CTest and gtest's test discovery run the test programs through the target's
  # runner (scripts/lib/target_runtime.sh: musl's loader, or qemu with the target's
  # C library); none for x86-64 glibc, whose programs run here as they are.
  # musl's libc.so names itself libc.so in zig's link; musl systems (Alpine) call it
  # libc.musl-<arch>.so.1, the name auditwheel's musllinux policy knows. musl's loader
  # takes either for itself; CMakeLists.txt renames the dependency in what it links.
  if(VC_ZIG_TARGET MATCHES "-musl")
    set(VC_MUSL_LIBC "libc.musl-${CMAKE_SYSTEM_PROCESSOR}.so.1")
    # Programs (the C++ tests) link the target's C library dynamically, as the module
    # does: a static musl program of zig's gets zig's own malloc instead of musl's,
    # which is not fork-safe (a child forked while another thread allocated spins
    # forever on that thread's allocator lock).
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-dynamic")
  endif()
  if(DEFINED ENV{VC_TARGET_RUN} AND NOT "$ENV{VC_TARGET_RUN}" STREQUAL "")
    set(CMAKE_CROSSCOMPILING_EMULATOR "$ENV{VC_TARGET_RUN}")
  endif()
else()
  message(FATAL_ERROR "cmake/zig.cmake: no system known for ${VC_ZIG_TARGET}")
endif()

set(CMAKE_C_COMPILER "${_vc_tools}/cc")
set(CMAKE_CXX_COMPILER "${_vc_tools}/c++")
set(CMAKE_AR "${_vc_tools}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_vc_tools}/ranlib" CACHE FILEPATH "")
# ICU's headers: static libraries, no dllimport.
add_compile_definitions(U_STATIC_IMPLEMENTATION)

# Libraries, headers and CMake packages from the libraries' prefix only; programs
# (pkg-config, the interpreter, wine) are the build machine's.
if(DEFINED ENV{VC_DEPS_PREFIX})
  # Its headers are the target's system headers (fast_float's, which the project
  # looks for with a plain include check, among them).
  set(CMAKE_C_FLAGS_INIT "-isystem $ENV{VC_DEPS_PREFIX}/include")
  set(CMAKE_CXX_FLAGS_INIT "-isystem $ENV{VC_DEPS_PREFIX}/include")
  set(CMAKE_FIND_ROOT_PATH "$ENV{VC_DEPS_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "$ENV{VC_DEPS_PREFIX}/lib/pkgconfig")
  set(ICU_ROOT "$ENV{VC_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
