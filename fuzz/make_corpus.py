#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Write the seed corpus of the fuzz targets to fuzz/corpus/<target>/.

Each seed is named for the case it starts from; the input layouts are the
ones described at the top of each fuzz_*.cpp. Run it again after changing a
layout: it rewrites every seed and removes none of libFuzzer's own files,
since the committed corpus holds only these.
"""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def blob(labels):
    """The labels blob of |labels|, in the order given."""
    out = struct.pack(">I", len(labels))
    for label in labels:
        out += struct.pack(">H", len(label)) + label
    return out


def field(data):
    """A short field: one length byte, then the bytes."""
    assert len(data) < 256
    return bytes([len(data)]) + data


ABG = blob([b"alpha", b"beta", b"gamma"])

# fuzz_labels_blob: one byte of max_labels (255 = no bound), then the blob.
LABELS_BLOB = {
    "three_labels": bytes([64]) + ABG,
    "three_labels_bound_exact": bytes([3]) + ABG,
    "three_labels_bound_short": bytes([2]) + ABG,
    "zero_count": bytes([255]) + blob([]),
    "zero_count_trailing": bytes([255]) + blob([]) + b"\x00",
    "short": bytes([255]) + b"\x00\x00\x01",
    "truncated_length": bytes([255]) + b"\x00\x00\x00\x02\x00\x01a",
    "truncated_bytes": bytes([255]) + b"\x00\x00\x00\x01\x00\x03ab",
    "empty_label": bytes([255]) + b"\x00\x00\x00\x01\x00\x00",
    "prefix_order": bytes([255]) + blob([b"alph", b"alpha"]),
    "not_canonical_then_trailing": bytes([255]) + blob([b"b", b"a"]) + b"x",
    "unsigned_bytes": bytes([255]) + blob([b"\x7f", b"\x80"]),
    "zero_bytes_inside": bytes([255]) + blob([b"\x00", b"\x00\x00", b"a\x00b"]),
    "huge_count": bytes([255]) + b"\xff\xff\xff\xff\x00\x01a",
}

# fuzz_labels_reader: the blob alone; the same blobs, each once.
LABELS_READER = {name: data[1:] for name, data in LABELS_BLOB.items()
                 if not name.startswith("three_labels_bound")}


def road(master, seed, outsider, labels):
    return field(master) + field(seed) + field(outsider) + b"".join(map(field, labels))


# fuzz_broadcast_road: master seed, encapsulation seed, outsider, labels.
BROADCAST_ROAD = {
    "three_members": road(b"master-seed", b"seed", b"delta", [b"alpha", b"beta", b"gamma"]),
    "one_member": road(b"m", b"", b"outsider", [b"solo"]),
    "unsorted_duplicates": road(b"seed-2", b"\x00\x01", b"b", [b"c", b"a", b"c", b"", b"a\x00"]),
    "outsider_is_member": road(b"k", b"k", b"x", [b"x", b"y"]),
    "no_labels": road(b"master", b"seed", b"", []),
    "empty_master": road(b"", b"seed", b"a", [b"a"]),
    "binary_labels": road(bytes(range(32)), bytes(range(200, 256)), b"\xff",
                          [bytes([i]) * (i % 7 + 1) for i in range(0, 256, 17)]),
}

DECAP = 0x01
BUILT = 0x02
PIVOT_IN = 0x04
GENUINE_KEY = 0x08
GENUINE_HEADER = 0x10
FLIP_KEY = 0x20
FLIP_HEADER = 0x40


def kem(mode, nulls=0, cap1=64, cap2=32, flip=0, label=b"beta", key=b"", header=b"",
        seed=b"seed", rest=b""):
    return (bytes([mode, nulls, cap1, cap2, flip]) + field(label) + field(key) + field(header) +
            field(seed) + rest)


def labels_rest(labels):
    return b"".join(map(field, labels))


MEMBERS = labels_rest([b"alpha", b"gamma"])
GENUINE = DECAP | BUILT | PIVOT_IN | GENUINE_KEY | GENUINE_HEADER

# fuzz_kem_inputs: see the layout in fuzz_kem_inputs.cpp.
KEM_INPUTS = {
    "encap_raw_blob": kem(0, rest=ABG),
    "encap_built_blob": kem(BUILT | PIVOT_IN, rest=MEMBERS),
    "encap_zero_count": kem(0, rest=blob([])),
    "encap_header_query": kem(0, nulls=0x80 | 0x08, rest=ABG),
    "encap_secret_short": kem(0, cap2=31, rest=ABG),
    "encap_null_seed": kem(0, nulls=0x80 | 0x04, seed=b"", rest=ABG),
    "decap_genuine": kem(GENUINE, cap1=32, rest=MEMBERS),
    "decap_genuine_only_member": kem(GENUINE, cap1=40, rest=b""),
    "decap_flip_d": kem(GENUINE | FLIP_KEY, cap1=32, flip=40, rest=MEMBERS),
    "decap_flip_x": kem(GENUINE | FLIP_KEY, cap1=32, flip=3, rest=MEMBERS),
    "decap_flip_c1": kem(GENUINE | FLIP_HEADER, cap1=32, flip=7, rest=MEMBERS),
    "decap_not_member": kem(DECAP | BUILT | GENUINE_KEY | GENUINE_HEADER, cap1=32, rest=MEMBERS),
    "decap_raw": kem(DECAP, cap1=32, key=bytes(64), header=bytes(64), rest=ABG),
    "decap_bad_key_len": kem(DECAP, cap1=32, key=bytes(63), header=bytes(64), rest=ABG),
    "decap_secret_query": kem(GENUINE, nulls=0x80 | 0x20, rest=b"\x01"),
    "decap_secret_short": kem(GENUINE, cap1=31, rest=MEMBERS),
}


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    write("fuzz_labels_blob", LABELS_BLOB)
    write("fuzz_labels_reader", LABELS_READER)
    write("fuzz_broadcast_road", BROADCAST_ROAD)
    write("fuzz_kem_inputs", KEM_INPUTS)


if __name__ == "__main__":
    main()
