#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# openssl_imports_test.sh LIBRARY : the library's imports from OpenSSL are
# the SHA-256 functions and OPENSSL_cleanse alone, none of which queues an
# error, so the library never touches the calling thread's error queue. A new
# import is a choice to review: whether it can queue an error, and what then
# keeps the host's queue as it was.
set -euo pipefail
allowed='^(SHA256_Init|SHA256_Update|SHA256_Final|SHA256_Transform|OPENSSL_cleanse)$'
imports=$(nm -D --undefined-only "$1" | awk '{print $NF}' | grep '@OPENSSL_' | sed 's/@.*//' || true)
if ! grep -q '^SHA256_' <<<"$imports"; then
  echo "no SHA-256 import from OpenSSL found in $1" >&2
  exit 1
fi
other=$(grep -Ev "$allowed" <<<"$imports" || true)
if [[ -n $other ]]; then
  echo "imports from OpenSSL beyond SHA-256 and OPENSSL_cleanse:" >&2
  echo "$other" >&2
  exit 1
fi
echo "OpenSSL imports: $(tr '\n' ' ' <<<"$imports")"
