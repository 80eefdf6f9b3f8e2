#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check-install.sh : install the library into temporary prefixes, check what
# lands there, then build and run hosts against each install and nothing
# else. See `scripts/check-install.sh --help`. Fails on the first step that
# breaks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=scripts/check-install.sh
source "$root/scripts/lib/common.sh"

usage() {
  cat <<'TEXT'
Usage: scripts/check-install.sh [--build-dir DIR]

Install the library into a temporary prefix, check what lands there, then
build and run hosts against that install and nothing else:
  - the shared library: a C host compiled with the flags of pkg-config, the
    same host compiled as C++98, a C++ host found with find_package, and the
    installed tool;
  - the static archive (a second tree, configured with BUILD_SHARED_LIBS=OFF
    and BUILD_TESTING=OFF while GoogleTest and Google Benchmark are hidden):
    the C host with `pkg-config --static`, a C host that calls the library
    from its own constructor before main(), the C++ host with find_package,
    also from a prefix that holds both kinds, where the C host links the
    archive through the module ketvo_ibbe_provider-static;
  - a C++ host that adds the source tree with add_subdirectory and links
    ketvo::ibbe_provider, which must build the library and nothing else.

  (no option)      configure and build a fresh tree for the shared library
  --build-dir DIR  install DIR, a tree already built, instead

Settings (environment):
  CC, CXX, CFLAGS, CXXFLAGS, LDFLAGS  apply to the hosts (ctest passes its
                     compilers and sanitizer flags this way); CC and CXX also
                     build the fresh trees
  KETVO_IBBE_WERROR  1 builds the fresh trees with warnings as errors
  JOBS               parallel build jobs, 1 or more (default: the number of
                     processors)
TEXT
}

build_dir=""
case "${1:-}" in
  "") ;;
  -h | --help)
    usage
    exit 0
    ;;
  --build-dir)
    [[ $# -ge 2 ]] || usage_error "--build-dir needs a DIR"
    [[ $# == 2 ]] || usage_error "unexpected argument '$3'"
    [[ -d $2 ]] || usage_error "--build-dir $2 is not a directory"
    build_dir=$(cd "$2" && pwd)
    ;;
  *) usage_error "unexpected argument '$1'" ;;
esac
read_jobs

work=$(mktemp -d "${TMPDIR:-/tmp}/ketvo-ibbe-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
step() { printf '== %s\n' "$*"; }
fail() {
  echo "check-install: $*" >&2
  exit 1
}
strict_flags="-Wall -Wextra -Wpedantic -Werror"
# library_cmake ARG...: cmake for a tree that builds the library itself. CMake
# takes CFLAGS, CXXFLAGS and LDFLAGS from the environment as the defaults of a
# new tree; they are the hosts' flags (sanitizer runtimes among them under
# ctest), which the library's own link must not get.
library_cmake() { env -u CFLAGS -u CXXFLAGS -u LDFLAGS cmake "$@"; }
werror=${KETVO_IBBE_WERROR:-OFF}

packages=(cmake make libssl-dev libgmp-dev pkg-config binutils nlohmann-json3-dev)
# The compilers named in CC and CXX are there already; the default ones are g++'s.
[[ -n ${CXX:-} ]] || packages+=(g++)
"$root/scripts/ensure-deps.sh" "${packages[@]}"
if [[ -z $build_dir ]]; then
  step "build a fresh tree"
  build_dir=$work/build
  library_cmake -S "$root" -B "$build_dir" -DBUILD_TESTING=OFF -DKETVO_IBBE_BUILD_EXAMPLES=OFF \
    -DKETVO_IBBE_WARNINGS_AS_ERRORS="$werror" >/dev/null
  cmake --build "$build_dir" -j"$jobs" >/dev/null
fi

# find_libdir PREFIX: the library directory of an install (lib, lib64 or a
# multiarch directory, as GNUInstallDirs chose).
find_libdir() {
  local pc
  pc=$(find "$1" -path '*/pkgconfig/ketvo_ibbe_provider.pc' -print -quit)
  [[ -n $pc ]] || fail "no pkgconfig/ketvo_ibbe_provider.pc under $1"
  dirname "$(dirname "$pc")"
}

# check_common_layout PREFIX LIBDIR: the files every install has.
check_common_layout() {
  local prefix=$1 libdir=$2 package_dir=$2/cmake/ketvo_ibbe_provider file
  for file in "$prefix/include/ketvo_ibbe_provider.h" "$prefix/include/ketvo_ibbe_provider.hpp" \
    "$package_dir/ketvo_ibbe_providerConfig.cmake" \
    "$package_dir/ketvo_ibbe_providerConfigVersion.cmake" \
    "$prefix/share/doc/ketvo_ibbe_provider/LICENSE" \
    "$prefix/share/doc/ketvo_ibbe_provider/README.md" \
    "$prefix/share/ketvo_ibbe_provider/ibbe_kat.json" \
    "$prefix/share/ketvo_ibbe_provider/FORMAT.md"; do
    [[ -f $file ]] || fail "missing ${file#"$prefix"/}"
  done
  for file in "$root"/docs/*.md; do
    cmp -s "$file" "$prefix/share/ketvo_ibbe_provider/${file##*/}" ||
      fail "the installed ${file##*/} is missing or differs from the source tree's"
  done
  # The tools point to the installed description of the vectors' layout.
  cmp -s "$root/tests/vectors/FORMAT.md" "$prefix/share/ketvo_ibbe_provider/FORMAT.md" ||
    fail "the installed FORMAT.md differs from the source tree's"
  cmp -s "$root/LICENSE" "$prefix/share/doc/ketvo_ibbe_provider/LICENSE" ||
    fail "the installed LICENSE differs from the source tree's"
  grep -q 'Apache License' "$prefix/share/doc/ketvo_ibbe_provider/LICENSE" ||
    fail "the installed LICENSE is not the Apache License"
  # Nothing may point into the source or build tree.
  if grep -qF -e "$root" -e "$build_dir" -e "$work/build" "$libdir/pkgconfig/ketvo_ibbe_provider.pc" \
    "$package_dir"/*.cmake; then
    fail "the installed package points into the source or build tree"
  fi
}

# c_host NAME LIBDIR [PKG_CONFIG_OPTION [MODULE]]: build the C host with
# pkg-config's flags for MODULE (default ketvo_ibbe_provider) and run it.
c_host() {
  local name=$1 libdir=$2 module=${4:-ketvo_ibbe_provider} cflags libs pc_libdir
  cflags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags "$module")
  libs=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config ${3:+"$3"} --libs "$module")
  pc_libdir=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --variable=libdir "$module")
  # shellcheck disable=SC2086  # flag lists split on purpose
  "${CC:-cc}" -std=c11 $strict_flags ${CFLAGS:-} $cflags "$root/tests/consumers/c/consumer.c" \
    -o "$work/$name" $libs -Wl,-rpath,"$pc_libdir" ${LDFLAGS:-}
  "$work/$name" >&2
  echo "$libs"
}

# cxx_host NAME PREFIX [CMAKE_ARG...]: build the C++ host with find_package
# and run it.
cxx_host() {
  local name=$1 prefix=$2 found
  shift 2
  cmake -S "$root/tests/consumers/cxx" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_FLAGS="$strict_flags ${CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
    "$@" >/dev/null
  found=$(sed -n 's/^ketvo_ibbe_provider_DIR:PATH=//p' "$work/$name/CMakeCache.txt")
  [[ $found == "$(find_libdir "$prefix")/cmake/ketvo_ibbe_provider" ]] ||
    fail "find_package found '$found', not the package under $prefix"
  cmake --build "$work/$name" >/dev/null
  "$work/$name/cxx_consumer"
}

# links_shared_library EXECUTABLE: whether it loads libketvo_ibbe_provider.so.
links_shared_library() { readelf -d "$1" | grep NEEDED | grep libketvo_ibbe_provider >/dev/null; }

# ---- the shared library -----------------------------------------------------

step "install into $work/prefix"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

step "installed layout"
libdir=$(find_libdir "$prefix")
package_dir=$libdir/cmake/ketvo_ibbe_provider
check_common_layout "$prefix" "$libdir"
for file in "$libdir/libketvo_ibbe_provider.so.27.0.0" \
  "$package_dir/ketvo_ibbe_provider-shared-targets.cmake" "$prefix/bin/ketvo-ibbe"; do
  [[ -f $file ]] || fail "missing ${file#"$prefix"/}"
done
[[ ! -e $libdir/pkgconfig/ketvo_ibbe_provider-static.pc ]] ||
  fail "the shared library installs the archive's pkg-config module"
# The development link and the run-time name both lead to the real file.
[[ $(readlink "$libdir/libketvo_ibbe_provider.so") == libketvo_ibbe_provider.so.27 ]] ||
  fail "libketvo_ibbe_provider.so does not link to the .so.27"
[[ $(readlink "$libdir/libketvo_ibbe_provider.so.27") == libketvo_ibbe_provider.so.27.0.0 ]] ||
  fail "libketvo_ibbe_provider.so.27 does not link to the .so.27.0.0"
soname=$(readelf -d "$libdir/libketvo_ibbe_provider.so.27.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libketvo_ibbe_provider.so.27 ]] || fail "SONAME is '$soname'"
# Consumers of the shared library must not inherit OpenSSL or GMP.
if grep -qi openssl "$package_dir"/ketvo_ibbe_provider-shared-targets*.cmake; then
  fail "the exported shared library passes OpenSSL on to consumers"
fi
if grep -qi gmp "$package_dir"/ketvo_ibbe_provider-shared-targets*.cmake; then
  fail "the exported shared library passes GMP on to consumers"
fi
pc_text=$(<"$libdir/pkgconfig/ketvo_ibbe_provider.pc")
[[ $pc_text == *$'\nRequires.private: libcrypto'* ]] ||
  fail "the .pc file does not require libcrypto privately"
[[ $pc_text != *-lcrypto* ]] || fail "the .pc file names -lcrypto instead of requiring libcrypto"

step "package version: 27.x is compatible, 26 and 28 are not"
cat >"$work/version.cmake" <<'TEXT'
include(${VERSION_FILE})
message(STATUS "compatible: ${PACKAGE_VERSION_COMPATIBLE}")
TEXT
for want in 27 27.0 28 26; do
  compatible=$(cmake -DPACKAGE_FIND_VERSION="$want" -DPACKAGE_FIND_VERSION_MAJOR="${want%%.*}" \
    -DVERSION_FILE="$package_dir/ketvo_ibbe_providerConfigVersion.cmake" \
    -P "$work/version.cmake" 2>&1)
  case $want in
    27*) [[ $compatible == *TRUE* ]] || fail "version 27 request refused: $compatible" ;;
    *) [[ $compatible != *TRUE* ]] || fail "version $want request accepted" ;;
  esac
done

step "C host with pkg-config"
libs=$(c_host c-host "$libdir")
[[ $libs != *crypto* ]] || fail "pkg-config passes OpenSSL on: $libs"
[[ $libs != *gmp* ]] || fail "pkg-config passes GMP on: $libs"
links_shared_library "$work/c-host" || fail "the C host does not load the shared library"

step "C++98 host of the C header"
# shellcheck disable=SC2086  # flag lists split on purpose
"${CXX:-c++}" -x c++ -std=c++98 $strict_flags ${CXXFLAGS:-} -I"$prefix/include" \
  "$root/tests/consumers/c/consumer.c" -x none -o "$work/cxx98-host" \
  -L"$libdir" -lketvo_ibbe_provider -Wl,-rpath,"$libdir" ${LDFLAGS:-}
"$work/cxx98-host"

step "C++ host with find_package"
cxx_host cxx-host "$prefix"
link_line=$(cat "$work"/cxx-host/CMakeFiles/cxx_consumer.dir/link.txt)
[[ $link_line != *gmp* && $link_line != *crypto* ]] ||
  fail "the C++ host links GMP or OpenSSL: $link_line"
links_shared_library "$work/cxx-host/cxx_consumer" ||
  fail "the C++ host does not load the shared library"

step "installed tool"
# The tool finds the installed library through its own run path.
ldd "$prefix/bin/ketvo-ibbe" | grep libketvo_ibbe_provider.so.27 | grep -F "=> $prefix/" >/dev/null ||
  fail "the installed tool does not load the installed library"
"$prefix/bin/ketvo-ibbe" self-test

step "installed conformance tool on the installed library"
# The tools name what they found by its absolute path, as the system resolves
# it for them.
real_prefix=$(cd "$prefix" && pwd -P)
real_libdir=$(cd "$libdir" && pwd -P)
datadir=$real_prefix/share/ketvo_ibbe_provider
# With no --reference it must find the installed library beside itself, and
# the installed known answers. A sanitized build needs more than the default
# time for the long labels.
"$prefix/bin/ketvo-ibbe-conform" --timeout 60 "$libdir/libketvo_ibbe_provider.so.27" \
  >"$work/conform.out" ||
  { cat "$work/conform.out"; fail "ketvo-ibbe-conform does not pass the installed library"; }
grep -qF "reference $real_libdir/libketvo_ibbe_provider.so.27," "$work/conform.out" ||
  fail "ketvo-ibbe-conform did not take the installed library as its reference: $(cat "$work/conform.out")"
grep -qF "known answers from $datadir/ibbe_kat.json" "$work/conform.out" ||
  fail "ketvo-ibbe-conform did not take the installed known answers: $(cat "$work/conform.out")"
"$prefix/bin/ketvo-ibbe-conform" --version | grep -F \
  "reference: $real_libdir/libketvo_ibbe_provider.so.27 (ABI version 27)" >/dev/null ||
  fail "ketvo-ibbe-conform --version does not name the installed reference"
# Both tools' help points to the installed FORMAT.md. (grep reads the whole
# text: with -q it would stop at the match, and the tool, writing on into a
# closed pipe, would fail the pipeline.)
"$prefix/bin/ketvo-ibbe-conform" --help | grep -F "$datadir/FORMAT.md" >/dev/null ||
  fail "ketvo-ibbe-conform --help does not point to the installed FORMAT.md"
"$prefix/bin/ketvo-ibbe" vectors --help | grep -F "$datadir/FORMAT.md" >/dev/null ||
  fail "ketvo-ibbe vectors --help does not point to the installed FORMAT.md"

step "an installed checker looks beside itself only"
# A copy of the install without its known answers, then without its library:
# the checker never falls back to this source or build tree; it says what it
# looked for.
bare=$work/bare
cp -a "$prefix" "$bare"
real_bare=$(cd "$bare" && pwd -P)
rm "$bare/share/ketvo_ibbe_provider/ibbe_kat.json"
status=0
"$bare/bin/ketvo-ibbe-conform" --timeout 60 "$libdir/libketvo_ibbe_provider.so.27" \
  >"$work/bare.out" 2>&1 || status=$?
[[ $status == 2 ]] || fail "the checker without known answers exits $status: $(cat "$work/bare.out")"
grep -qF "no known-answer file at $real_bare/share/ketvo_ibbe_provider/ibbe_kat.json" \
  "$work/bare.out" || fail "the checker without known answers says: $(cat "$work/bare.out")"
rm "$bare/${libdir#"$prefix"/}"/libketvo_ibbe_provider.so*
status=0
"$bare/bin/ketvo-ibbe-conform" "$libdir/libketvo_ibbe_provider.so.27" >"$work/bare.out" 2>&1 ||
  status=$?
[[ $status == 2 ]] || fail "the checker without a reference exits $status: $(cat "$work/bare.out")"
grep -qF "no reference library at $real_bare/${libdir#"$prefix"/}/libketvo_ibbe_provider.so.27" \
  "$work/bare.out" || fail "the checker without a reference says: $(cat "$work/bare.out")"

# ---- the static archive -------------------------------------------------------

step "static archive: configure without tests, GoogleTest and Google Benchmark out of sight"
static_build=$work/build-static
library_cmake -S "$root" -B "$static_build" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli \
  -DKETVO_IBBE_WARNINGS_AS_ERRORS="$werror" >/dev/null
[[ ! -e $static_build/tests ]] || fail "BUILD_TESTING=OFF still configures the tests"
cmake --build "$static_build" -j"$jobs" >/dev/null
static_prefix=$work/prefix-static
cmake --install "$static_build" --prefix "$static_prefix" >/dev/null
static_libdir=$(find_libdir "$static_prefix")
check_common_layout "$static_prefix" "$static_libdir"
[[ -f $static_libdir/libketvo_ibbe_provider.a ]] || fail "missing the static archive"
[[ -f $static_libdir/pkgconfig/ketvo_ibbe_provider-static.pc ]] ||
  fail "missing the archive's pkg-config module ketvo_ibbe_provider-static.pc"
if compgen -G "$static_libdir/libketvo_ibbe_provider.so*" >/dev/null; then
  fail "a static build installs a shared library"
fi
grep -q 'LINK_ONLY:OpenSSL::Crypto' \
  "$static_libdir"/cmake/ketvo_ibbe_provider/ketvo_ibbe_provider-static-targets.cmake ||
  fail "the exported archive does not link OpenSSL"
grep -q 'LINK_ONLY:PkgConfig::GMP' \
  "$static_libdir"/cmake/ketvo_ibbe_provider/ketvo_ibbe_provider-static-targets.cmake ||
  fail "the exported archive does not link GMP"
# The archive defines the same ten functions as the shared library.
exported=$(nm -g --defined-only "$static_libdir/libketvo_ibbe_provider.a" 2>/dev/null |
  awk '$2 == "T" {print $3}' | grep -c '^ketvo_ibbe_provider_')
[[ $exported == 10 ]] || fail "the archive defines $exported ketvo_ibbe_provider_ functions"

step "static archive: C host with pkg-config --static"
libs=$(c_host c-host-static "$static_libdir" --static)
[[ $libs == *-lcrypto* && $libs == *-lgmp* ]] ||
  fail "pkg-config --static leaves out libcrypto or GMP: $libs"
! links_shared_library "$work/c-host-static" || fail "the static C host loads a shared library"
[[ $libs != *stdc++* ]] || fail "pkg-config --static passes the C++ runtime on: $libs"
# A sanitizer runtime in the hosts' flags brings its own C++ dependencies.
if [[ "${CFLAGS:-} ${LDFLAGS:-}" != *-fsanitize=* ]] &&
  readelf -d "$work/c-host-static" | grep NEEDED | grep -E 'libstdc\+\+|libgcc_s' >/dev/null; then
  fail "the static C host needs the C++ runtime"
fi

step "static archive: a C host that runs a broadcast in its own start-up code"
# The archive runs nothing at load time, so a host's constructor that runs
# before everything else may already use it.
cflags=$(PKG_CONFIG_PATH=$static_libdir/pkgconfig pkg-config --cflags ketvo_ibbe_provider)
# shellcheck disable=SC2086  # flag lists split on purpose
"${CC:-cc}" -std=c11 $strict_flags ${CFLAGS:-} $cflags "$root/tests/consumers/c/start_up_consumer.c" \
  -o "$work/start-up-host-static" $libs ${LDFLAGS:-}
"$work/start-up-host-static" >&2

step "static archive: C++ host with find_package"
cxx_host cxx-host-static "$static_prefix"
! links_shared_library "$work/cxx-host-static/cxx_consumer" ||
  fail "the static C++ host loads a shared library"
"$static_prefix/bin/ketvo-ibbe" self-test

step "both kinds in one prefix: the shared library by default, the archive on request"
cmake --install "$static_build" --prefix "$prefix" >/dev/null
[[ -f $libdir/libketvo_ibbe_provider.a && -f $libdir/libketvo_ibbe_provider.so.27.0.0 ]] ||
  fail "the prefix does not hold both kinds"
cxx_host cxx-host-both "$prefix"
links_shared_library "$work/cxx-host-both/cxx_consumer" ||
  fail "the package does not choose the shared library by default"
cxx_host cxx-host-both-static "$prefix" -Dketvo_ibbe_provider_USE_STATIC_LIBS=ON
! links_shared_library "$work/cxx-host-both-static/cxx_consumer" ||
  fail "ketvo_ibbe_provider_USE_STATIC_LIBS=ON does not choose the archive"
# pkg-config: -lketvo_ibbe_provider finds the shared library here, even with
# --static; the archive's own module names the archive.
c_host c-host-both-static "$libdir" --static >/dev/null
links_shared_library "$work/c-host-both-static" ||
  fail "pkg-config --static ketvo_ibbe_provider links the archive beside the shared library"
for option in "" --static; do
  libs=$(c_host "c-host-both-archive$option" "$libdir" "$option" ketvo_ibbe_provider-static)
  [[ $libs == *-lcrypto* && $libs == *-lgmp* ]] ||
    fail "pkg-config ${option:+$option }ketvo_ibbe_provider-static leaves out libcrypto or GMP: $libs"
  ! links_shared_library "$work/c-host-both-archive$option" ||
    fail "pkg-config ${option:+$option }ketvo_ibbe_provider-static links the shared library"
done

# ---- add_subdirectory -------------------------------------------------------------

step "C++ host that adds the source tree with add_subdirectory"
# The host's flags reach the library too, so the host gets none of CXXFLAGS
# and LDFLAGS.
sub=$work/subdirectory
library_cmake -S "$root/tests/consumers/subdirectory" -B "$sub" -DKETVO_IBBE_SOURCE_DIR="$root" \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  --no-warn-unused-cli -DCMAKE_CXX_FLAGS="$strict_flags" >/dev/null
targets=$(cmake --build "$sub" --target help)
for unwanted in ketvo-ibbe ketvo-ibbe-demo cpp_api_test; do
  if grep -qE "^\.\.\. $unwanted( |$)" <<<"$targets"; then
    fail "add_subdirectory builds $unwanted, not only the library"
  fi
done
cmake --build "$sub" -j"$jobs" >/dev/null
"$sub/subdirectory_consumer"

step "install check passed"
