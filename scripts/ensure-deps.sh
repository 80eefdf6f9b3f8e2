#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ensure-deps.sh PACKAGE... : make sure the named Debian packages are installed.
# As root, installs what is missing; otherwise prints the exact apt-get line
# and fails, so that nothing is built half-way.
set -euo pipefail
case "${1:-}" in
  -h | --help)
    cat <<'TEXT'
Usage: scripts/ensure-deps.sh PACKAGE...

Make sure the named Debian packages are installed. As root, installs the
missing ones with apt-get; otherwise prints the exact apt-get line and fails.
The other scripts call it with exactly the packages their run needs.
TEXT
    exit 0
    ;;
esac

missing=()
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "installing missing packages: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
