#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""bench_table.py RESULTS.json : the table of an ibbe_bench run.

Reads Google Benchmark's JSON output and prints, per operation and label count,
the median time per label over the repetitions and its ratio to the floor, and
the thread scaling on one shared handle. Where a run carries its own floor
(the counters floor_ns_per_label and floor_ratio, from the floor run right
after each call), the ratio is taken from it; otherwise from the stand-alone
floor run.
"""
import json
import statistics
import sys
from collections import defaultdict

FLOOR = "floor"
OPERATIONS = ["extract", "prepare_context", "encapsulate", "decapsulate"]
THREADED = ["encapsulate_threads", "decapsulate_threads"]
REFERENCE_LABELS = 4096  # the label count against which linearity is read


def load_runs(path):
    """Per (name, labels, threads): the ns per label of every repetition, and
    the paired floor's ns per label and ratio where the run has them."""
    with open(path, encoding="utf-8") as f:
        results = json.load(f)
    runs = defaultdict(list)
    paired = defaultdict(list)
    controls = defaultdict(list)
    six = defaultdict(list)
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/")[0]
        key = (name, int(b["labels"]), int(b["threads"]))
        runs[key].append(b["per_label"] * 1e9)
        if "floor_ratio" in b:
            paired[key].append((b["floor_ns_per_label"], b["floor_ratio"]))
        if "control_ns" in b:
            controls[key].append(b["control_ns"])
        if "six_ratio" in b:
            six[key].append(b["six_ratio"])
    return results["context"], runs, paired, controls, six


def median(runs, name, labels, threads=1):
    values = runs.get((name, labels, threads))
    return statistics.median(values) if values else None


def spread(values):
    """Largest relative distance of a repetition from the smallest one."""
    return max(values) / min(values) - 1.0 if len(values) > 1 else 0.0


def print_context(context):
    load = ", ".join(f"{x:.1f}" for x in context.get("load_avg", []))
    print(f"{context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"load average {load}")


def print_baselines(runs, floor):
    print("\nBaselines, per label (4096 labels per iteration)")
    print(f"{'baseline':<26}{'ns/label':>10}{'ratio to floor':>16}")
    names = sorted({k[0] for k in runs if k[0] not in OPERATIONS + THREADED})
    for name in names:
        value = median(runs, name, REFERENCE_LABELS)
        if value is not None:
            print(f"{name:<26}{value:>10.1f}{value / floor:>16.2f}")
    print("(floor: three SHA-256 digests, one 512-bit reduction, one quick addition and one\n"
          " Montgomery multiplication; *_zpad_const start b_0 from the state after the zero pad;\n"
          " part_*: one step alone, mod_mul_fresh_ctx as the first design made it; limit: six\n"
          " SHA256_Transform and four Montgomery products, what one label needs at the least;\n"
          " call_frame*: per call, a size query of extraction, the frame every call shares, on an\n"
          " empty OpenSSL error queue and on one with 15 host entries)")


def ratio_to_floor(runs, paired, floor, key):
    """The median ratio of the run |key| to its paired floor, or to the
    stand-alone floor; and the floor's ns per label it was taken against."""
    pairs = paired.get(key)
    if pairs:
        return (statistics.median(p[1] for p in pairs),
                statistics.median(p[0] for p in pairs), True)
    return statistics.median(runs[key]) / floor, floor, False


def print_operations(runs, paired, six, floor, limit):
    print("\nOperations, per label (median of the repetitions; floor ns = the floor run after "
          "each call,\n'*' = the stand-alone floor; vs n=4096 = ratio to floor over that at "
          "4096 labels;\nspread = max/min - 1 of ns/label over the repetitions; to limit = ratio "
          "to floor times\nthe stand-alone floor over the stand-alone limit; to 6 SHA = the call over "
          "six serial\nSHA256_Transform compressions per label run around it, the unit of the "
          "per-label goals)")
    print(f"{'operation':<17}{'n':>9}{'ns/label':>11}{'us/call':>13}{'floor ns':>10}"
          f"{'ratio to floor':>16}{'vs n=4096':>11}{'spread':>8}{'to limit':>10}{'to 6 SHA':>10}")
    for name in OPERATIONS:
        labels = sorted(k[1] for k in runs if k[0] == name and k[2] == 1)
        reference = None
        if (name, REFERENCE_LABELS, 1) in runs:
            reference = ratio_to_floor(runs, paired, floor, (name, REFERENCE_LABELS, 1))[0]
        for n in labels:
            values = runs[(name, n, 1)]
            value = statistics.median(values)
            ratio, floor_ns, own = ratio_to_floor(runs, paired, floor, (name, n, 1))
            floor_text = f"{floor_ns:>10.1f}" if own else f"{floor_ns:>9.1f}*"
            linear = f"{ratio / reference:>11.3f}" if reference else f"{'-':>11}"
            to_limit = f"{ratio * floor / limit:>10.2f}" if limit else f"{'-':>10}"
            sixes = six.get((name, n, 1))
            to_six = f"{statistics.median(sixes):>10.2f}" if sixes else f"{'-':>10}"
            print(f"{name:<17}{n:>9}{value:>11.1f}{value * n / 1000:>13.1f}{floor_text}"
                  f"{ratio:>16.2f}{linear}{spread(values):>8.1%}{to_limit}{to_six}")


def print_threads(runs, paired, controls, floor):
    print(f"\nThread scaling on one shared handle, n = {REFERENCE_LABELS}: ns/label of the work of "
          "all threads together;\nspeedup and of linear (the raw scaling) from ns/label; paired = "
          "ratio to floor at one thread over that\nat k threads, each thread running its own floor "
          "around its calls (1.00 = no cost from sharing);\ncontrol = the register-only loop's "
          "time at one thread over that at k threads, run in the same\niterations (what the "
          "machine gives each thread); raw/control = of linear over control")
    print(f"{'operation':<21}{'threads':>8}{'ns/label':>11}{'speedup':>9}{'of linear':>11}"
          f"{'ratio to floor':>16}{'paired':>8}{'control':>9}{'raw/control':>13}")
    for name in THREADED:
        key_one = (name, REFERENCE_LABELS, 1)
        if key_one not in runs:
            continue
        single = statistics.median(runs[key_one])
        single_ratio = ratio_to_floor(runs, paired, floor, key_one)[0]
        for t in sorted(k[2] for k in runs if k[0] == name):
            key = (name, REFERENCE_LABELS, t)
            value = statistics.median(runs[key])
            ratio = ratio_to_floor(runs, paired, floor, key)[0]
            speedup = single / value
            control_text = f"{'-':>9}{'-':>13}"
            if controls.get(key) and controls.get(key_one):
                control = statistics.median(controls[key_one]) / statistics.median(controls[key])
                control_text = f"{control:>9.2f}{speedup / t / control:>13.2f}"
            print(f"{name:<21}{t:>8}{value:>11.1f}{speedup:>9.2f}{speedup / t:>11.0%}"
                  f"{ratio:>16.2f}{single_ratio / ratio:>8.2f}{control_text}")


def print_goals(runs, six, controls):
    """The ratios in which the goals are stated, each from this one run."""
    print("\nGoals, from this run")
    for name in ("encapsulate", "decapsulate"):
        for n in (REFERENCE_LABELS, 65536):
            sixes = six.get((name, n, 1))
            if sixes:
                print(f"  {name} per label at {n} labels, in six serial compressions: "
                      f"{statistics.median(sixes):.2f}")
    hash_ns = median(runs, "sha256_x3_zpad_const", REFERENCE_LABELS)
    inverse_ns = median(runs, "part_gmp_gcdext_inverse", REFERENCE_LABELS)
    extract_ns = median(runs, "extract", REFERENCE_LABELS)
    single_ns = median(runs, "decapsulate", 1)
    if hash_ns and inverse_ns:
        if extract_ns:
            print(f"  extraction of a new member, in one identity hash + one inversion: "
                  f"{extract_ns / (hash_ns + inverse_ns):.2f}")
        if single_ns:
            print(f"  decapsulation of one label, in two identity hashes + one inversion: "
                  f"{single_ns / (2 * hash_ns + inverse_ns):.2f}")
    for name in THREADED:
        one = median(runs, name, REFERENCE_LABELS, 1)
        eight = median(runs, name, REFERENCE_LABELS, 8)
        if one and eight:
            text = f"  {name} raw scaling at 8 threads, of linear: {one / eight / 8:.2f}"
            c1 = controls.get((name, REFERENCE_LABELS, 1))
            c8 = controls.get((name, REFERENCE_LABELS, 8))
            if c1 and c8:
                text += f" (control {statistics.median(c1) / statistics.median(c8):.2f})"
            print(text)
    print("  (identity hash: sha256_x3_zpad_const; inversion: part_gmp_gcdext_inverse)")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    context, runs, paired, controls, six = load_runs(sys.argv[1])
    floor = median(runs, FLOOR, REFERENCE_LABELS)
    if floor is None:
        sys.exit("the results hold no floor run; run ibbe_bench without a filter")
    print_context(context)
    print_baselines(runs, floor)
    print_operations(runs, paired, six, floor, median(runs, "limit", REFERENCE_LABELS))
    print_threads(runs, paired, controls, floor)
    print_goals(runs, six, controls)


if __name__ == "__main__":
    main()
