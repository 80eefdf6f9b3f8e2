#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""sha256_table.py RESULTS.json : the table of a sha256_bench run.

Per SHA-256 path and lane count, the median over the repetitions of the
compression's time per block of one stream and of the labels' expansion per
label, each also as a ratio to six serial SHA256_Transform per label taken in
the same iterations (ratio_to_x6; for the compression, per block times six).
"""
import json
import statistics
import sys
from collections import defaultdict


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        results = json.load(f)
    rows = defaultdict(list)
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        parts = b["run_name"].split("/")
        if parts[0] == "sha256_x6_serial":
            rows[("x6",)].append((b["per_label"] * 1e9, 1.0))
        elif parts[0] in ("compress", "label_expand"):
            rows[(parts[0], parts[1], int(parts[3]))].append(
                (b["per_label"] * 1e9, b["ratio_to_x6"]))
    x6 = rows.get(("x6",))
    if x6:
        x6_ns = statistics.median(v[0] for v in x6)
        print(f"six serial SHA256_Transform: {x6_ns:.1f} ns per label, {x6_ns / 6:.1f} ns per block")
    print(f"{'path':<16}{'lanes':>6}{'ns/block':>10}{'block x6':>10}{'ns/label':>10}{'label x6':>10}")
    paths = sorted({k[1] for k in rows if len(k) == 3})
    for path in paths:
        lanes = sorted({k[2] for k in rows if len(k) == 3 and k[1] == path})
        for n in lanes:
            cells = []
            for kind, per in (("compress", 6), ("label_expand", 1)):
                values = rows.get((kind, path, n))
                if not values:
                    cells.append(f"{'-':>10}{'-':>10}")
                    continue
                ns = statistics.median(v[0] for v in values) / per
                ratio = statistics.median(v[1] for v in values)
                cells.append(f"{ns:>10.1f}{ratio:>10.2f}")
            print(f"{path:<16}{n:>6}{''.join(cells)}")


if __name__ == "__main__":
    main()
