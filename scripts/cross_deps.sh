#!/usr/bin/env bash
# The module's libraries cross-built with zig for one target, as static libraries
# from Debian 12's sources (the versions the Linux wheels bundle), and kept in a
# cache that later runs reuse:
# Crypto++ and ICU are cut to the sources the project links (scripts/deps_members.txt).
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

# Debian 12's source packages (bookworm). The key of the cache holds the upstream
# versions; each library keeps a stamp of its Debian version and recipe
# ($prefix/.vc-built-<package>), so a change rebuilds that library only.
declare -A versions=([libcrypto++]=8.7.0+git220824-1 [libsecp256k1]=0.2.0-2 [icu]=72.1-3+deb12u1 [googletest]=1.12.1-0.2)
declare -A recipes=([libcrypto++]=5 [libsecp256k1]=1 [icu]=3 [googletest]=2)  # raise when a build below changes
key=deps-$target-cryptopp8.7-secp256k1-0.2.0-icu72.1-gtest1.12.1-zig$VC_ZIG_VERSION
prefix=$VC_CACHE/$key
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
# Crypto++ and ICU: only the sources whose members the module, vc_call and the tests
# pull in (scripts/deps_members.txt, written by tools/deps_members.py), unless
# VC_DEPS_FULL=1 asks for the whole libraries (to write that list again). The list is
# part of the stamp: a changed list rebuilds those two.
members_file=scripts/deps_members.txt
if [ "${VC_DEPS_FULL:-0}" = 1 ]; then
  members_key=full
else
  members_key=$(grep -v -e '^#' -e '^$' "$members_file" | sha256sum | cut -c1-16)
fi
members_of() {  # the kept sources of one library (cryptopp, icu/common, icu/i18n), one per line
  grep "^$1/" "$members_file" | sed "s|^$1/||"
}
# ICU's sources that one platform alone needs (the list is written on Linux): on
# Windows, its time-zone detection.
icu_platform_members=()
case $target in *-windows-*) icu_platform_members=(common/wintz.cpp) ;; esac
stamp_of() {
  case $1 in
    libcrypto++) echo "${versions[$1]} recipe ${recipes[$1]} members $members_key" ;;
    icu) echo "${versions[$1]} recipe ${recipes[$1]} members $members_key${icu_platform_members[*]:+ ${icu_platform_members[*]}}" ;;
    *) echo "${versions[$1]} recipe ${recipes[$1]}" ;;
  esac
}
is_built() { [ "$(cat "$prefix/.vc-built-$1" 2>/dev/null)" = "$(stamp_of "$1")" ]; }

# Position-independent code for the shared module on ELF targets (Windows relocates
# its DLLs instead).
cppflags="" pc_libs_cryptopp="" pic=-fPIC
case $target in
  *-windows-*)
    pic=""
    # Windows 10 and later (CPython 3.12's own minimum is 8.1): Crypto++'s random
    # source is then BCryptGenRandom, not the retired CryptoAPI its makefile's
    # default (_WIN32_WINNT=0x0501, XP) would choose. Spelt as zig's own definition
    # for C++: a redefinition warning would fail every feature test of Crypto++'s
    # makefile (any output of the compiler counts as a failure there), which then
    # builds without its SIMD code.
    cppflags="-D_WIN32_WINNT=0x0a00"
    pc_libs_cryptopp="-lbcrypt"
    ;;
esac

# The source of package $1 (Debian's patches applied) in $work/src; sets src.
fetch() {
  work=$prefix.build/$1
  rm -rf "$work"
  log "$1: fetching the source (bookworm)"
  deb_source "$work" bookworm "$1=${versions[$1]}"
  src=$(echo "$work"/src/"$1"-*/)
}
finish() {  # package: stamp it, drop its build directory
  stamp_of "$1" >"$prefix/.vc-built-$1"
  rm -rf "$work"
  log "$1: built in $((SECONDS - lib_started)) s"
}

build_cryptopp() {
  fetch libcrypto++
  # Crypto++: its makefile picks the per-file instruction-set flags for the target
  # from what the compiler accepts (the test programs it compiles). They are only
  # compiled here, not linked: zig builds its libc++ once per set of CPU features,
  # so linking a test program with -mssse3 (and so on) would build it again for each.
  local goal=(static) objects=()
  if [ "$members_key" != full ]; then
    mapfile -t objects < <(members_of cryptopp | sed 's/\.cpp$/.o/')
    goal=("${objects[@]}")
  fi
  # CPPFLAGS from the environment: the makefile adds its own to it (the instruction
  # sets whose feature test failed are switched off there); given on make's command
  # line, it would replace them.
  CPPFLAGS="$cppflags" run_logged build nice make -C "$src" -f GNUmakefile -j2 "${goal[@]}" \
    CXX="$tools/c++" AR="$tools/ar" RANLIB="$tools/ranlib" \
    CXXFLAGS="-O2 -DNDEBUG $pic" \
    TCOMMAND='$(CXX) -I. $(TCXXFLAGS) $(TEXTRA) $(ZOPT) $(TOPT) $(TPROG) -c -o $(TOUT)'
  if ((${#objects[@]})); then
    rm -f "$src/libcrypto++.a"
    (cd "$src" && "$tools/ar" rcs libcrypto++.a "${objects[@]}")
  fi
  if [[ $target == x86_64-* ]] && ! grep -q -e "-maes" "$work/build.log"; then
    log "Crypto++'s makefile found no AES-NI support in the compiler: its feature tests failed ($work/build.log)"
    exit 1
  fi
  rm -rf "$prefix/include/cryptopp" && mkdir -p "$prefix/include/cryptopp"
  cp "$src"/*.h "$prefix/include/cryptopp/"
  cp "$src/libcrypto++.a" "$prefix/lib/"
  cp "$src/debian/copyright" "$prefix/share/licenses/libcrypto++.copyright"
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
  finish libcrypto++
}

build_secp256k1() {
  fetch libsecp256k1
  # The library is secp256k1.c and its two precomputed tables; the settings are
  # configure's defaults with Debian's modules.
  local defs=(-DSECP256K1_BUILD -DENABLE_MODULE_RECOVERY=1 -DENABLE_MODULE_ECDH=1
    -DENABLE_MODULE_EXTRAKEYS=1 -DENABLE_MODULE_SCHNORRSIG=1 -DECMULT_WINDOW_SIZE=15 -DECMULT_GEN_PREC_BITS=4)
  [[ $target == x86_64-* ]] && defs+=(-DUSE_ASM_X86_64=1)
  local f
  for f in secp256k1 precomputed_ecmult precomputed_ecmult_gen; do
    run_logged "$f" "$tools/cc" -O2 $pic -std=c89 "${defs[@]}" -I "$src/include" -I "$src/src" \
      -c "$src/src/$f.c" -o "$work/$f.o"
  done
  rm -f "$prefix/lib/libsecp256k1.a"
  run_logged ar "$tools/ar" rcs "$prefix/lib/libsecp256k1.a" "$work"/*.o
  cp "$src"/include/secp256k1*.h "$prefix/include/"
  cp "$src/debian/copyright" "$prefix/share/licenses/libsecp256k1.copyright"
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
  finish libsecp256k1
}

# A CMake project of the source at $1 with this project's toolchain file, installed
# into the prefix; the remaining arguments are its options.
cmake_build() {
  local source=$1
  shift
  local pic_option=ON
  [ -n "$pic" ] || pic_option=OFF
  VC_ZIG_TARGET=$target VC_DEPS_PREFIX=$prefix run_logged configure \
    "$VC_BIN/cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=$pic_option \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/zig.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" "$@"
  run_logged build nice "$VC_BIN/cmake" --build "$work/build" -j2
  run_logged install "$VC_BIN/cmake" --install "$work/build"
}

build_icu() {
  fetch icu
  # common and i18n from the lists ICU keeps beside its makefiles (cut to the kept
  # members), as static libraries.
  cat >"$src/source/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(icu_static C CXX)
set(CMAKE_CXX_STANDARD 17)
foreach(lib common i18n)
  file(STRINGS ${lib}/sources.kept.txt srcs)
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
  local lib
  for lib in common i18n; do
    if [ "$members_key" = full ]; then
      cp "$src/source/$lib/sources.txt" "$src/source/$lib/sources.kept.txt"
    else
      { members_of "icu/$lib"; printf '%s\n' "${icu_platform_members[@]}" | sed -n "s|^$lib/||p"; } \
        >"$src/source/$lib/sources.kept.txt"
    fi
  done
  cmake_build "$src/source"
  # ICU's full data, for the cut below (kept: the cut is redone when the list changes).
  cp "$src"/source/data/in/icudt*l.dat "$prefix/share/"
  cp "$src/debian/copyright" "$prefix/share/licenses/icu.copyright"
  rm -f "$prefix/.vc-icu-data-items"
  finish icu
}

build_googletest() {
  fetch googletest
  cmake_build "$src" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON
  cp "$src/debian/copyright" "$prefix/share/doc/googletest.copyright"  # (only the tests link it)
  finish googletest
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
  # icupkg names the items after the output file (icudt72l/nfkc.nrm, as ICU looks
  # them up); genccode names the C array after its input (icudt72.dat gives
  # icudt72_dat, the entry point).
  icupkg -r "$out/remove.txt" "$full" "$out/$package.dat" >/dev/null
  mkdir -p "$out/c" && cp "$out/$package.dat" "$out/c/$entry.dat"
  genccode -q -d "$out" "$out/c/$entry.dat"
  "$tools/cc" -O2 $pic -DU_STATIC_IMPLEMENTATION -I "$prefix/include" -c "$out/${entry}_dat.c" -o "$out/data.o"
  rm -f "$prefix/lib/libicudata.a"
  "$tools/ar" rcs "$prefix/lib/libicudata.a" "$out/data.o"
  echo "$data_items" >"$prefix/.vc-icu-data-items"
  rm -rf "$out"
  log "ICU data: $data_items"
}

mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/share/licenses" "$prefix/share/doc"
tools=$(vc_zig_tools "$target")
for package in libcrypto++ libsecp256k1 icu googletest; do
  is_built "$package" && continue
  lib_started=$SECONDS
  case $package in
    libcrypto++) build_cryptopp ;;
    libsecp256k1) build_secp256k1 ;;
    icu) build_icu ;;
    googletest) build_googletest ;;
  esac
done
rmdir "$prefix.build" 2>/dev/null || true
# What zig links into every binary travels with the libraries' licences: its libc++
# and runtimes (zig's LICENSE covers zig's own parts; libc++, libc++abi and libunwind
# are under Apache 2.0 with the LLVM exception, which asks nothing of binaries), and
# for Windows the mingw-w64 runtime's start-up code and import stubs.
zig_lib=$(dirname "$(vc_zig)")
cp "$zig_lib/LICENSE" "$prefix/share/licenses/zig.LICENSE"
case $target in
  *-windows-*) cp "$zig_lib/lib/libc/mingw/COPYING" "$prefix/share/licenses/mingw-w64.COPYING" ;;
esac
# fast_float's header (Debian's libfast-float-dev, header-only; the JSON reader's
# fast path when present, the same values without it).
if [ -d /usr/include/fast_float ]; then
  rm -rf "$prefix/include/fast_float" && cp -r /usr/include/fast_float "$prefix/include/"
fi
if [ "$(cat "$prefix/.vc-icu-data-items" 2>/dev/null)" != "$data_items" ]; then
  build_icu_data
fi
echo "$prefix"
