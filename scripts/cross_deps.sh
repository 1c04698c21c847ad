#!/usr/bin/env bash
# The module's libraries cross-built with zig for one target, as static libraries
# from Debian 12's sources (the versions the Linux wheels bundle), and kept in a
# cache that later runs reuse:
#   Crypto++ 8.7       its own makefile
#   libsecp256k1 0.2   its library's three C files, with the modules Debian enables
#                      (recovery, ECDH, extrakeys, schnorrsig)
#   ICU 72             common (uc) and i18n from their source lists; the data as
#                      libicudata.a holding only the items in scripts/icu_data_items.txt
#                      (cut by the machine's icupkg, wrapped by its genccode: no native
#                      ICU build is needed, the data's format is the same everywhere)
#   GoogleTest 1.12    for the C++ tests (CTest)
#
#   bash scripts/cross_deps.sh ZIG_TARGET      e.g. x86_64-windows-gnu,
#                                              x86_64-linux-gnu.2.28, x86_64-linux-musl
# prints the prefix on its last line:
#   $VC_CACHE/deps-ZIG_TARGET-<versions>-zig<version>/
#     include/ lib/ (libcrypto++.a libsecp256k1.a libicuuc.a libicui18n.a libicudata.a
#     libgtest*.a, lib/pkgconfig/*.pc, lib/cmake/GTest), share/licenses/ (each
#     package's Debian copyright file: they travel with the wheel)
# Consumers compile with U_STATIC_IMPLEMENTATION (cmake/zig.cmake sets it) and, for
# Windows, _WIN32_WINNT=0x0a00 (the same as the libraries: Crypto++'s random source
# depends on it).
# Needs bash scripts/setup.sh zig (zig, and the machine's icupkg and genccode), the
# project's CMake (.venv) and the network the first time. The first build of a
# target takes a while (ICU is the most of it); later runs find the cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/zig_env.sh
source scripts/lib/deb_source.sh
target=${1:?usage: cross_deps.sh ZIG_TARGET}
repo=$PWD

# Debian 12's source packages (bookworm); the key of the cache holds the upstream
# versions, the stamp inside it the whole recipe.
declare -A versions=([libcrypto++]=8.7.0+git220824-1 [libsecp256k1]=0.2.0-2 [icu]=72.1-3+deb12u1 [googletest]=1.12.1-0.2)
recipe=2  # raise when the build below changes
key=deps-$target-cryptopp8.7-secp256k1-0.2.0-icu72.1-gtest1.12.1-zig$VC_ZIG_VERSION
prefix=$VC_CACHE/$key
stamp_text="recipe $recipe; $(for p in "${!versions[@]}"; do echo -n "$p ${versions[$p]} "; done | tr ' ' '\n' | paste -sd' ')"
data_items=$(grep -v -e '^#' -e '^$' scripts/icu_data_items.txt | sort | paste -sd' ')

mkdir -p "$VC_CACHE"
exec 9>"$prefix.lock"
flock 9  # one build of a prefix at a time

log() { echo "cross_deps[$target]: $*" >&2; }
run_logged() {  # label, then a command: quiet unless it fails
  local label=$1 logf
  shift
  logf=$work/$label.log
  "$@" >"$logf" 2>&1 || { tail -40 "$logf" >&2; log "$label failed (log: $logf)"; exit 1; }
}

build_libraries() {
  work=$prefix.build
  rm -rf "$work" "$prefix"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/licenses"
  local tools started=$SECONDS
  tools=$(vc_zig_tools "$target")

  log "fetching the sources (bookworm)"
  local p specs=()
  for p in "${!versions[@]}"; do specs+=("$p=${versions[$p]}"); done
  deb_source "$work" bookworm "${specs[@]}"
  local cryptopp_src secp_src icu_src gtest_src
  cryptopp_src=$(echo "$work"/src/libcrypto++-*/)
  secp_src=$(echo "$work"/src/libsecp256k1-*/)
  icu_src=$(echo "$work"/src/icu-*/)
  gtest_src=$(echo "$work"/src/googletest-*/)
  for p in libcrypto++ libsecp256k1 icu; do
    cp "$work"/src/"$p"-*/debian/copyright "$prefix/share/licenses/$p.copyright"
  done
  mkdir -p "$prefix/share/doc"  # (GoogleTest: only the tests link it)
  cp "$work"/src/googletest-*/debian/copyright "$prefix/share/doc/googletest.copyright"

  local cppflags="" pc_libs_cryptopp=""
  case $target in
    *-windows-*)
      # Windows 10 and later (CPython 3.12's own minimum is 8.1): Crypto++'s random
      # source is then BCryptGenRandom, not the retired CryptoAPI its makefile's
      # default (_WIN32_WINNT=0x0501, XP) would choose.
      cppflags="-D_WIN32_WINNT=0x0a00"
      pc_libs_cryptopp="-lbcrypt"
      ;;
  esac

  # Crypto++: its makefile picks the per-file instruction-set flags for the target
  # from what the compiler accepts (the test programs it compiles).
  log "Crypto++"
  run_logged cryptopp nice make -C "$cryptopp_src" -f GNUmakefile -j2 static \
    CXX="$tools/c++" AR="$tools/ar" RANLIB="$tools/ranlib" \
    CXXFLAGS="-O2 -DNDEBUG -fPIC" CPPFLAGS="$cppflags"
  mkdir -p "$prefix/include/cryptopp"
  cp "$cryptopp_src"/*.h "$prefix/include/cryptopp/"
  cp "$cryptopp_src/libcrypto++.a" "$prefix/lib/"
  cat >"$prefix/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ cryptographic library
Version: 8.7
Cflags: -I\${includedir} $cppflags
Libs: -L\${libdir} -lcrypto++ $pc_libs_cryptopp
EOF

  # libsecp256k1: the library is secp256k1.c and its two precomputed tables; the
  # settings are configure's defaults with Debian's modules.
  log "libsecp256k1"
  local secp_defs=(-DSECP256K1_BUILD -DENABLE_MODULE_RECOVERY=1 -DENABLE_MODULE_ECDH=1
    -DENABLE_MODULE_EXTRAKEYS=1 -DENABLE_MODULE_SCHNORRSIG=1 -DECMULT_WINDOW_SIZE=15 -DECMULT_GEN_PREC_BITS=4)
  [[ $target == x86_64-* ]] && secp_defs+=(-DUSE_ASM_X86_64=1)
  mkdir -p "$work/secp"
  for f in secp256k1 precomputed_ecmult precomputed_ecmult_gen; do
    run_logged "secp-$f" "$tools/cc" -O2 -fPIC -std=c89 "${secp_defs[@]}" -I "$secp_src/include" -I "$secp_src/src" \
      -c "$secp_src/src/$f.c" -o "$work/secp/$f.o"
  done
  run_logged secp-ar "$tools/ar" rcs "$prefix/lib/libsecp256k1.a" "$work"/secp/*.o
  cp "$secp_src"/include/secp256k1*.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libsecp256k1.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libsecp256k1
Description: Optimized C library for EC operations on curve secp256k1
Version: 0.2.0
Cflags: -I\${includedir}
Libs: -L\${libdir} -lsecp256k1
EOF

  # ICU: common and i18n from the lists ICU keeps beside its makefiles, as CMake
  # static libraries built with this project's toolchain file.
  log "ICU (uc, i18n)"
  cat >"$icu_src/source/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(icu_static C CXX)
set(CMAKE_CXX_STANDARD 17)
foreach(lib common i18n)
  file(STRINGS ${lib}/sources.txt srcs)
  list(TRANSFORM srcs PREPEND ${lib}/)
  set(${lib}_srcs ${srcs})
endforeach()
add_library(icuuc STATIC ${common_srcs})
target_compile_definitions(icuuc PRIVATE U_COMMON_IMPLEMENTATION)
target_include_directories(icuuc PRIVATE common)
add_library(icui18n STATIC ${i18n_srcs})
target_compile_definitions(icui18n PRIVATE U_I18N_IMPLEMENTATION)
target_include_directories(icui18n PRIVATE common i18n)
foreach(t icuuc icui18n)
  target_compile_definitions(${t} PRIVATE U_STATIC_IMPLEMENTATION U_ATTRIBUTE_DEPRECATED=)
endforeach()
install(TARGETS icuuc icui18n ARCHIVE DESTINATION lib)
install(DIRECTORY common/unicode i18n/unicode DESTINATION include)
EOF
  VC_ZIG_TARGET=$target VC_DEPS_PREFIX=$prefix run_logged icu-configure \
    "$VC_BIN/cmake" -S "$icu_src/source" -B "$work/icu-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/zig.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja"
  run_logged icu-build nice "$VC_BIN/cmake" --build "$work/icu-build" -j2
  run_logged icu-install "$VC_BIN/cmake" --install "$work/icu-build"

  log "GoogleTest"
  VC_ZIG_TARGET=$target VC_DEPS_PREFIX=$prefix run_logged gtest-configure \
    "$VC_BIN/cmake" -S "$gtest_src" -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/zig.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" \
    -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  run_logged gtest-build nice "$VC_BIN/cmake" --build "$work/gtest-build" -j2
  run_logged gtest-install "$VC_BIN/cmake" --install "$work/gtest-build"

  # ICU's full data, for the cut below (kept: the cut is redone when the list changes).
  cp "$icu_src"/source/data/in/icudt*l.dat "$prefix/share/"
  echo "$stamp_text" >"$prefix/.vc-built-from"
  rm -rf "$work"
  log "built in $((SECONDS - started)) s"
}

# ICU's data, cut to the listed items, as a static library defining the data's entry
# point (icudtNN_dat) that ICU's common library looks for.
build_icu_data() {
  local full tools out entry package
  full=$(ls "$prefix"/share/icudt*l.dat)
  package=$(basename "$full" .dat)  # icudt72l
  entry=${package%l}                # icudt72
  tools=$(vc_zig_tools "$target")
  out=$prefix/icudata.build
  rm -rf "$out" && mkdir -p "$out"
  icupkg -l "$full" | sort >"$out/all.txt"
  tr ' ' '\n' <<<"$data_items" >"$out/keep.txt"
  local missing
  missing=$(comm -13 "$out/all.txt" "$out/keep.txt")
  [ -z "$missing" ] || { log "ICU's data lacks: $missing"; exit 1; }
  comm -23 "$out/all.txt" "$out/keep.txt" >"$out/remove.txt"
  icupkg -r "$out/remove.txt" "$full" "$out/$package.dat" >/dev/null
  genccode -q -e "$entry" -d "$out" "$out/$package.dat"
  "$tools/cc" -O2 -fPIC -DU_STATIC_IMPLEMENTATION -I "$prefix/include" -c "$out/${package}_dat.c" -o "$out/data.o"
  rm -f "$prefix/lib/libicudata.a"
  "$tools/ar" rcs "$prefix/lib/libicudata.a" "$out/data.o"
  echo "$data_items" >"$prefix/.vc-icu-data-items"
  rm -rf "$out"
  log "ICU data: $data_items"
}

if [ "$(cat "$prefix/.vc-built-from" 2>/dev/null)" != "$stamp_text" ]; then
  build_libraries
fi
# What zig links into every binary travels with the libraries' licences: its libc++
# and runtimes (zig's LICENSE covers zig's own parts; libc++, libc++abi and libunwind
# are under Apache 2.0 with the LLVM exception, which asks nothing of binaries), and
# for Windows the mingw-w64 runtime's start-up code and import stubs.
zig_lib=$(dirname "$(vc_zig)")
cp "$zig_lib/LICENSE" "$prefix/share/licenses/zig.LICENSE"
case $target in
  *-windows-*) cp "$zig_lib/lib/libc/mingw/COPYING" "$prefix/share/licenses/mingw-w64.COPYING" ;;
esac
if [ "$(cat "$prefix/.vc-icu-data-items" 2>/dev/null)" != "$data_items" ]; then
  build_icu_data
fi
echo "$prefix"
