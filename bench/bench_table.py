#!/usr/bin/env python3
"""bench_table.py RESULTS.json : the table of an ibbe_bench run.

Reads Google Benchmark's JSON output and prints, per operation and label count,
the median time per label over the repetitions, its ratio to the floor measured
in the same run, and the thread scaling on one shared handle.
"""
import json
import statistics
import sys
from collections import defaultdict

FLOOR = "floor"
FLOOR_ZPAD_CONST = "floor_zpad_const"
OPERATIONS = ["extract", "prepare_context", "encapsulate", "decapsulate"]
THREADED = ["encapsulate_threads", "decapsulate_threads"]
REFERENCE_LABELS = 4096  # the label count against which linearity is read


def load_runs(path):
    """Per (name, labels, threads): the ns per label of every repetition."""
    with open(path, encoding="utf-8") as f:
        results = json.load(f)
    runs = defaultdict(list)
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"].split("/")[0]
        key = (name, int(b["labels"]), int(b["threads"]))
        runs[key].append(b["per_label"] * 1e9)
    return results["context"], runs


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


def print_baselines(runs, floor, floor_zc):
    print("\nBaselines, per label (4096 labels per iteration)")
    print(f"{'baseline':<26}{'ns/label':>10}{'ratio to floor':>16}")
    names = sorted({k[0] for k in runs if k[0] not in OPERATIONS + THREADED})
    for name in names:
        value = median(runs, name, REFERENCE_LABELS)
        if value is not None:
            print(f"{name:<26}{value:>10.1f}{value / floor:>16.2f}")
    if floor_zc is not None:
        print(f"(floor = three SHA-256 digests, one 512-bit reduction, one quick addition and "
              f"one Montgomery multiplication; floor_zpad_const starts b_0 from the state after "
              f"the zero pad)")


def print_operations(runs, floor, floor_zc):
    print("\nOperations, per label (median of the repetitions; spread = max/min - 1)")
    print(f"{'operation':<17}{'n':>9}{'ns/label':>11}{'us/call':>12}{'ratio to floor':>16}"
          f"{'ratio zpad_c':>14}{'vs n=4096':>11}{'spread':>8}")
    for name in OPERATIONS:
        labels = sorted(k[1] for k in runs if k[0] == name and k[2] == 1)
        reference = median(runs, name, REFERENCE_LABELS)
        for n in labels:
            values = runs[(name, n, 1)]
            value = statistics.median(values)
            zc = f"{value / floor_zc:>14.2f}" if floor_zc else f"{'-':>14}"
            linear = f"{value / reference:>11.3f}" if reference else f"{'-':>11}"
            print(f"{name:<17}{n:>9}{value:>11.1f}{value * n / 1000:>12.1f}"
                  f"{value / floor:>16.2f}{zc}{linear}{spread(values):>8.1%}")


def print_threads(runs, floor):
    print(f"\nThread scaling on one shared handle, n = {REFERENCE_LABELS} "
          "(ns/label of all threads' work together per wall-clock time)")
    print(f"{'operation':<21}{'threads':>8}{'ns/label':>11}{'ratio to floor':>16}"
          f"{'speedup':>9}{'of linear':>11}")
    for name in THREADED:
        single = median(runs, name, REFERENCE_LABELS, 1)
        if single is None:
            continue
        counts = sorted(k[2] for k in runs if k[0] == name)
        for t in counts:
            value = median(runs, name, REFERENCE_LABELS, t)
            speedup = single / value
            print(f"{name:<21}{t:>8}{value:>11.1f}{value / floor:>16.2f}{speedup:>9.2f}"
                  f"{speedup / t:>11.0%}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    context, runs = load_runs(sys.argv[1])
    floor = median(runs, FLOOR, REFERENCE_LABELS)
    if floor is None:
        sys.exit("the results hold no floor run; run ibbe_bench without a filter")
    floor_zc = median(runs, FLOOR_ZPAD_CONST, REFERENCE_LABELS)
    print_context(context)
    print_baselines(runs, floor, floor_zc)
    print_operations(runs, floor, floor_zc)
    print_threads(runs, floor)


if __name__ == "__main__":
    main()
