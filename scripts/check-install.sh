#!/usr/bin/env bash
# check-install.sh : install the library into a temporary prefix, check what
# lands there, then build and run two hosts against that install and nothing
# else: a C host compiled with the flags of pkg-config and a C++ host found
# with find_package. Fails on the first step that breaks.
#
#   scripts/check-install.sh                   configure and build a fresh tree
#   scripts/check-install.sh --build-dir DIR   install DIR, a tree already built
#
# CC, CXX, CFLAGS, CXXFLAGS and LDFLAGS apply to the consumers (ctest passes
# its compilers and sanitizer flags this way); KETVO_IBBE_WERROR=1 builds the
# fresh tree with warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_dir=""
case "${1:-}" in
  "") ;;
  --build-dir)
    [[ $# == 2 ]] || { echo "usage: $0 [--build-dir DIR]" >&2; exit 2; }
    build_dir=$(cd "$2" && pwd)
    ;;
  *) echo "usage: $0 [--build-dir DIR]" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/ketvo-ibbe-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
step() { printf '== %s\n' "$*"; }
fail() {
  echo "check-install: $*" >&2
  exit 1
}
strict_flags="-Wall -Wextra -Wpedantic -Werror"

if [[ -z $build_dir ]]; then
  "$root/scripts/ensure-deps.sh" cmake make g++ libssl-dev libgmp-dev pkg-config binutils
  step "build a fresh tree"
  build_dir=$work/build
  cmake -S "$root" -B "$build_dir" -DKETVO_IBBE_BUILD_TESTS=OFF -DKETVO_IBBE_BUILD_EXAMPLES=OFF \
    -DKETVO_IBBE_WARNINGS_AS_ERRORS="${KETVO_IBBE_WERROR:-OFF}" >/dev/null
  cmake --build "$build_dir" -j"$(nproc)" >/dev/null
fi

step "install into $work/prefix"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

step "installed layout"
pc=$(find "$prefix" -path '*/pkgconfig/ketvo_ibbe_provider.pc' -print -quit)
[[ -n $pc ]] || fail "no pkgconfig/ketvo_ibbe_provider.pc under the prefix"
libdir=$(dirname "$(dirname "$pc")")
package_dir=$libdir/cmake/ketvo_ibbe_provider
for file in "$prefix/include/ketvo_ibbe_provider.h" "$prefix/include/ketvo_ibbe_provider.hpp" \
  "$libdir/libketvo_ibbe_provider.so.27.0.0" "$package_dir/ketvo_ibbe_providerConfig.cmake" \
  "$package_dir/ketvo_ibbe_providerConfigVersion.cmake" "$prefix/bin/ketvo-ibbe"; do
  [[ -f $file ]] || fail "missing ${file#"$prefix"/}"
done
# The development link and the run-time name both lead to the real file.
[[ $(readlink "$libdir/libketvo_ibbe_provider.so") == libketvo_ibbe_provider.so.27 ]] ||
  fail "libketvo_ibbe_provider.so does not link to the .so.27"
[[ $(readlink "$libdir/libketvo_ibbe_provider.so.27") == libketvo_ibbe_provider.so.27.0.0 ]] ||
  fail "libketvo_ibbe_provider.so.27 does not link to the .so.27.0.0"
soname=$(readelf -d "$libdir/libketvo_ibbe_provider.so.27.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libketvo_ibbe_provider.so.27 ]] || fail "SONAME is '$soname'"
# Consumers must not inherit OpenSSL or GMP, nor any path of the source or
# build tree.
if grep -qi openssl "$package_dir"/ketvo_ibbe_providerTargets*.cmake; then
  fail "the exported target passes OpenSSL on to consumers"
fi
if grep -qi gmp "$package_dir"/ketvo_ibbe_providerTargets*.cmake; then
  fail "the exported target passes GMP on to consumers"
fi
if grep -qF -e "$root" -e "$build_dir" "$pc" "$package_dir"/*.cmake; then
  fail "the installed package points into the source or build tree"
fi

step "package version: 27.x is compatible, 26 and 28 are not"
cat >"$work/version.cmake" <<'EOF'
include(${VERSION_FILE})
message(STATUS "compatible: ${PACKAGE_VERSION_COMPATIBLE}")
EOF
for want in 27 27.0 28 26; do
  compatible=$(cmake -DPACKAGE_FIND_VERSION="$want" -DPACKAGE_FIND_VERSION_MAJOR="${want%%.*}" \
    -DVERSION_FILE="$package_dir/ketvo_ibbe_providerConfigVersion.cmake" \
    -P "$work/version.cmake" 2>&1)
  case $want in
    27*) [[ $compatible == *TRUE* ]] || fail "version 27 request refused: $compatible" ;;
    *) [[ $compatible != *TRUE* ]] || fail "version $want request accepted" ;;
  esac
done

step "C consumer with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cflags=$(pkg-config --cflags ketvo_ibbe_provider)
libs=$(pkg-config --libs ketvo_ibbe_provider)
pc_libdir=$(pkg-config --variable=libdir ketvo_ibbe_provider)
[[ $cflags != *ssl* && $libs != *crypto* ]] || fail "pkg-config passes OpenSSL on: $cflags $libs"
[[ $libs != *gmp* ]] || fail "pkg-config passes GMP on: $libs"
# shellcheck disable=SC2086  # flag lists split on purpose
"${CC:-cc}" -std=c11 $strict_flags ${CFLAGS:-} $cflags "$root/tests/consumers/c/consumer.c" \
  -o "$work/c-consumer" $libs -Wl,-rpath,"$pc_libdir" ${LDFLAGS:-}
"$work/c-consumer"

step "C++ consumer with find_package"
cmake -S "$root/tests/consumers/cxx" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="$strict_flags ${CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
  >/dev/null
found=$(sed -n 's/^ketvo_ibbe_provider_DIR:PATH=//p' "$work/cxx/CMakeCache.txt")
[[ $found == "$package_dir" ]] || fail "find_package found '$found', not $package_dir"
cmake --build "$work/cxx" >/dev/null
link_line=$(cat "$work"/cxx/CMakeFiles/cxx_consumer.dir/link.txt)
[[ $link_line != *gmp* && $link_line != *crypto* ]] ||
  fail "the C++ consumer links GMP or OpenSSL: $link_line"
"$work/cxx/cxx_consumer"

step "installed tool"
# The tool finds the installed library through its own run path.
ldd "$prefix/bin/ketvo-ibbe" | grep libketvo_ibbe_provider.so.27 | grep -qF "=> $prefix/" ||
  fail "the installed tool does not load the installed library"
"$prefix/bin/ketvo-ibbe" self-test

step "installed conformance tool on the installed library"
# With no --reference it must find the installed library beside itself.
"$prefix/bin/ketvo-ibbe-conform" "$libdir/libketvo_ibbe_provider.so.27" >"$work/conform.out" ||
  { cat "$work/conform.out"; fail "ketvo-ibbe-conform does not pass the installed library"; }
# The tool shows a path under the current directory relative to it.
reference=$(realpath -s --relative-base="$(pwd -P)" "$(cd "$libdir" && pwd -P)/libketvo_ibbe_provider.so.27")
grep -qF "reference $reference," "$work/conform.out" ||
  fail "ketvo-ibbe-conform did not take the installed library as its reference"

step "install check passed"
