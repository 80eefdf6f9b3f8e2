#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Fingerprint of the label-length sweep, worked out with the independent model.

The sweep is a label of every length from 0 to 300 and of every length from
k*64 - 9 to k*64 + 1 (k = 5, 6, ...) up to 65535, in increasing order. The
label of length n is BASE[n % 256 : n % 256 + n], where BASE[j] is
(131 * j + 7) % 251. The fingerprint is SHA-256 over the 64 uniform bytes of
every label under the H-ID tag (expand_message_xmd of ibbe_model.py),
concatenated in sweep order. tests/label_expansion_test.cpp hashes the same
sweep with the library on every SHA-256 path and lane count and compares.

Usage:
    python3 tests/vectors/label_sweep.py --out tests/vectors/label_sweep.txt
    python3 tests/vectors/label_sweep.py --check tests/vectors/label_sweep.txt
"""

import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ibbe_model as model  # noqa: E402

MAX_LABEL_LEN = 65535


def sweep_lengths():
    lengths = set(range(0, 301))
    k = 1
    while k * 64 - 9 <= MAX_LABEL_LEN:
        lengths.update(n for n in range(k * 64 - 9, k * 64 + 2) if n <= MAX_LABEL_LEN)
        k += 1
    return sorted(lengths)


def sweep_text():
    base = bytes((131 * j + 7) % 251 for j in range(MAX_LABEL_LEN + 256))
    lengths = sweep_lengths()
    fingerprint = hashlib.sha256()
    for n in lengths:
        label = base[n % 256:n % 256 + n]
        fingerprint.update(model.expand_message_xmd(label, model.H_ID_TAG, 64))
    return ("# Written by tests/vectors/label_sweep.py from ibbe_model.py; do not edit.\n"
            "labels %d\n"
            "uniform_sha256 %s\n" % (len(lengths), fingerprint.hexdigest()))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out", help="write the fingerprint file here")
    group.add_argument("--check", help="compare the fingerprint file here with the model")
    args = parser.parse_args(argv)
    model.run_self_checks()
    text = sweep_text()
    if args.out:
        with open(args.out, "w", encoding="ascii", newline="\n") as handle:
            handle.write(text)
        return 0
    with open(args.check, encoding="ascii") as handle:
        if handle.read() != text:
            print("label_sweep: %s differs from the model's sweep:\n%s" % (args.check, text),
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
