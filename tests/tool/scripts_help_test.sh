#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts_help_test.sh SCRIPT... : every script explains itself with --help
# ("Usage: " first) and stops there, before it installs or builds anything.
set -uo pipefail
for script in "$@"; do
  out=$("$script" --help) || {
    echo "FAIL: $script --help failed" >&2
    exit 1
  }
  case $out in
    "Usage: "*) ;;
    *)
      echo "FAIL: $script --help: $out" >&2
      exit 1
      ;;
  esac
done
