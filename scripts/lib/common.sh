# SPDX-License-Identifier: Apache-2.0
# Sourced by the scripts in scripts/ (and .ci/run): how they refuse a wrong
# argument or setting, read JOBS, and keep one build tree per compiler.
# Each script sets `script` (how it is called, for messages) first.

# usage_error MESSAGE...: name what is wrong, point to --help, exit 2.
usage_error() {
  echo "$script: $*" >&2
  echo "Try '$script --help'." >&2
  exit 2
}

# no_arguments ARG...: refuse any argument, naming the first.
no_arguments() {
  [[ $# == 0 ]] || usage_error "unexpected argument '$1'"
}

# read_jobs: set `jobs` from JOBS (default: the number of processors),
# which must be a whole number of 1 or more.
read_jobs() {
  jobs=${JOBS:-$(nproc)}
  [[ $jobs =~ ^[1-9][0-9]*$ ]] ||
    usage_error "JOBS must be a whole number of 1 or more, not '$jobs'"
}

# compiler_packages CXX: the Debian packages of that compiler, for
# ensure-deps.sh (none for a compiler the script does not know).
compiler_packages() {
  case "${1##*/}" in
    clang*) echo clang ;;
    g++* | c++) echo g++ ;;
  esac
}

# find_compilers CC CXX: set `cc_path` and `cxx_path`, or stop naming the one
# that is missing.
find_compilers() {
  cc_path=$(command -v "$1") || { echo "$script: no compiler $1" >&2; exit 1; }
  cxx_path=$(command -v "$2") || { echo "$script: no compiler $2" >&2; exit 1; }
}

# tree_for_compiler BUILD_DIR CXX_PATH: CMake keeps the compiler of a tree's
# first configuration, so a tree made with another one starts over, and a run
# always uses the compiler it names.
tree_for_compiler() {
  local cache=$1/CMakeCache.txt cached
  [[ -f $cache ]] || return 0
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  if [[ $(realpath "$cached" 2>/dev/null) != $(realpath "$2") ]]; then
    echo "$script: $1 was configured for $cached; configuring it afresh for $2" >&2
    rm -rf "$cache" "$1/CMakeFiles"
  fi
}

# compiler_line CXX_PATH: the compiler and its version, for the log.
compiler_line() { echo "$1 ($("$1" --version | head -n 1))"; }
