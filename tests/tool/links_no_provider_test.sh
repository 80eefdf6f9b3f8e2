#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# links_no_provider_test.sh PROGRAM : a host that loads providers by path
# keeps them out of its global scope: it links none and defines none of the
# ten names itself.
set -euo pipefail
if readelf -d "$1" | grep NEEDED | grep ketvo_ibbe; then
  echo "FAIL: $1 links a provider" >&2
  exit 1
fi
if nm -D --defined-only "$1" | grep ketvo_ibbe_provider_; then
  echo "FAIL: $1 defines provider functions" >&2
  exit 1
fi
