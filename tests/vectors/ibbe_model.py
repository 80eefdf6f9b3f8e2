#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Independent model of the exact IBBE backend, and known-answer generator.

This script recomputes, with plain Python integers and hashlib only, what
the library must produce for the family ibbe_delerablee_bls12_381_mcl_v1:
the identity hash, the labels blob, the context digest, user keys x||d,
headers c1||c2 with their secret k, and the secret as decapsulated by each
member of a context.  It shares no code with the C++ library, so the vector
file it writes is a check from outside the code under test.

Before writing anything it checks itself: the expander against published
RFC 9380 vectors, hash_to_fr against a fixed answer, the labels blob against
the documented 24-byte example, and every member's decapsulation against k.

Usage:
    python3 tests/vectors/ibbe_model.py --out tests/vectors/ibbe_kat.json
The output is the same bytes on every run.
"""

import argparse
import hashlib
import json
import sys

# The prime order of the BLS12-381 scalar field Fr.
R = 0x73EDA753299D7D483339D80809A1D80553BDA402FFFE5BFEFFFFFFFF00000001

FAMILY_ID = b"ibbe_delerablee_bls12_381_mcl_v1"
FORMAT_ID = "ketvo-ibbe-kat-v1"

GAMMA_TAG = b"KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/GAMMA/v27"
H_ID_TAG = b"KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/H-ID/v27"
ENCAP_TAG = b"KETVO-RN400/IBBE-Delerablee/BLS12-381/MCL/ENCAP/v27"

FR_BYTES = 32
USER_KEY_BYTES = 64
HEADER_BYTES = 64
UNIFORM_BYTES = 64  # L = 64 bytes per field element, not the RFC's 48
MAX_LABEL_LEN = 0xFFFF


class ModelError(Exception):
    """An operation the library would refuse, or a failed self-check."""


# ---------------------------------------------------------------------------
# Hashing to Fr
# ---------------------------------------------------------------------------

def expand_message_xmd(msg, dst, len_in_bytes):
    """RFC 9380 section 5.3.1 with SHA-256, for any permitted output length.

    The library only ever asks for 64 bytes; the length is a parameter here
    so that the published 32- and 128-byte vectors can test the same code.
    """
    b_in_bytes = 32
    s_in_bytes = 64
    ell = -(-len_in_bytes // b_in_bytes)
    if ell > 255 or len_in_bytes > 65535 or len(dst) > 255:
        raise ModelError("expand_message_xmd: parameters out of range")
    dst_prime = dst + bytes([len(dst)])
    z_pad = bytes(s_in_bytes)
    l_i_b_str = len_in_bytes.to_bytes(2, "big")
    b_0 = hashlib.sha256(z_pad + msg + l_i_b_str + b"\x00" + dst_prime).digest()
    b_i = hashlib.sha256(b_0 + b"\x01" + dst_prime).digest()
    out = [b_i]
    for i in range(2, ell + 1):
        chained = bytes(x ^ y for x, y in zip(b_0, b_i))
        b_i = hashlib.sha256(chained + bytes([i]) + dst_prime).digest()
        out.append(b_i)
    return b"".join(out)[:len_in_bytes]


def hash_to_fr_uniform(msg, tag):
    """The 64 uniform bytes that hash_to_fr reduces; exposed for self-checks."""
    return expand_message_xmd(msg, tag, UNIFORM_BYTES)


def hash_to_fr(msg, tag):
    """hash_to_field with count 1: 64 uniform bytes, big-endian, mod r.

    Zero is returned like any other value; the callers that cannot use a
    zero (gamma, k) replace it themselves.
    """
    return int.from_bytes(hash_to_fr_uniform(msg, tag), "big") % R


def identity_hash(label):
    """H(L): the identity hash of a label, shared by keys, headers, secrets."""
    return hash_to_fr(label, H_ID_TAG)


def fr_to_bytes(value):
    """Fixed-width encoding of an Fr element: 32 bytes big-endian."""
    return value.to_bytes(FR_BYTES, "big")


def fr_from_bytes(data):
    """Read 32 bytes back without reducing them, as decapsulation does."""
    if len(data) != FR_BYTES:
        raise ModelError("field element must be 32 bytes")
    return int.from_bytes(data, "big")


# ---------------------------------------------------------------------------
# Labels blob and context digest
# ---------------------------------------------------------------------------

def canonical_labels(labels):
    """Sort labels into blob order and refuse what no blob can hold.

    Python orders bytes by unsigned byte value with a proper prefix first,
    which is exactly the memcmp-then-shorter-first rule of the blob.
    """
    ordered = sorted(labels)
    for label in ordered:
        if not 1 <= len(label) <= MAX_LABEL_LEN:
            raise ModelError("label length must be 1..65535")
    for prev, cur in zip(ordered, ordered[1:]):
        if prev == cur:
            raise ModelError("duplicate label")
    return ordered


def encode_labels_blob(labels):
    """Count (u32 BE), then per label its length (u16 BE) and its bytes."""
    ordered = canonical_labels(labels)
    parts = [len(ordered).to_bytes(4, "big")]
    for label in ordered:
        parts.append(len(label).to_bytes(2, "big"))
        parts.append(label)
    return b"".join(parts)


def parse_labels_blob(blob):
    """Strict parser: the labels in blob order, or ModelError.

    Used by the model's encapsulation and decapsulation so that both read
    the context the way the library does, from the blob alone.
    """
    if len(blob) < 4:
        raise ModelError("short labels blob")
    count = int.from_bytes(blob[0:4], "big")
    pos = 4
    labels = []
    for _ in range(count):
        if pos + 2 > len(blob):
            raise ModelError("truncated label length")
        length = int.from_bytes(blob[pos:pos + 2], "big")
        if pos + 2 + length > len(blob):
            raise ModelError("truncated label bytes")
        label = blob[pos + 2:pos + 2 + length]
        if length == 0:
            raise ModelError("empty label")
        if labels and not labels[-1] < label:
            raise ModelError("labels blob not canonical")
        labels.append(label)
        pos += 2 + length
    if pos != len(blob):
        raise ModelError("trailing bytes in labels blob")
    return labels


def context_digest(blob):
    """SHA-256 over the family id, one zero byte and the raw blob.

    No key material enters, so a blob has one digest under every provider.
    """
    return hashlib.sha256(FAMILY_ID + b"\x00" + blob).digest()


# ---------------------------------------------------------------------------
# The scheme, over exponents in Fr
# ---------------------------------------------------------------------------

def derive_gamma(master_seed):
    """Master exponent from the seed; a zero would break every inverse."""
    if len(master_seed) == 0:
        raise ModelError("master seed must not be empty")
    gamma = hash_to_fr(master_seed, GAMMA_TAG)
    return gamma if gamma != 0 else 1


def extract_user_key(gamma, label):
    """x||d with x = H(label) and d = (gamma + x)^-1 mod r."""
    x = identity_hash(label)
    total = (gamma + x) % R
    if total == 0:
        raise ModelError("gamma + x = 0")
    d = pow(total, -1, R)
    return fr_to_bytes(x) + fr_to_bytes(d)


def encapsulate(gamma, blob, seed):
    """Header c1||c2 and secret k for a blob and a caller's seed.

    k depends on the blob and seed only; gamma enters the header alone.
    A blob without labels is allowed: its product is 1, so c2 equals k.
    """
    labels = parse_labels_blob(blob)
    k = hash_to_fr(context_digest(blob) + seed, ENCAP_TAG)
    if k == 0:
        k = 1
    p_gamma = 1
    for label in labels:
        p_gamma = p_gamma * ((gamma + identity_hash(label)) % R) % R
    c1 = (-k * gamma) % R
    c2 = k * p_gamma % R
    return fr_to_bytes(c1) + fr_to_bytes(c2), fr_to_bytes(k)


def decapsulate(gamma, pivot, user_key, blob, header):
    """The secret as the pivot label computes it from its key and the header.

    Mirrors the library's formula rather than just returning k, so that a
    vector also pins down the decapsulation arithmetic:
        delta  = prod H(L)           over labels L != pivot
        fgamma = prod (gamma + H(L)) over the same labels
        secret = (c1 * (fgamma - delta) * gamma^-1 + d * c2) * delta^-1
    """
    if len(user_key) != USER_KEY_BYTES or len(header) != HEADER_BYTES:
        raise ModelError("bad key or header length")
    labels = parse_labels_blob(blob)
    x = fr_from_bytes(user_key[:FR_BYTES])
    d = fr_from_bytes(user_key[FR_BYTES:])
    c1 = fr_from_bytes(header[:FR_BYTES])
    c2 = fr_from_bytes(header[FR_BYTES:])

    pivot_hash = identity_hash(pivot)
    if pivot_hash != x:  # x is compared unreduced, as read
        raise ModelError("pivot/user_key mismatch")

    matches = 0
    delta = 1
    fgamma = 1
    for label in labels:
        h = identity_hash(label)
        if h == pivot_hash and label == pivot:
            matches += 1
            continue
        delta = delta * h % R
        fgamma = fgamma * ((gamma + h) % R) % R
    if matches != 1:
        raise ModelError("pivot not authorized in context")
    if delta == 0:
        raise ModelError("delta zero")

    num = (fgamma - delta) % R
    p_gamma = num * pow(gamma, -1, R) % R
    t1 = c1 * p_gamma % R
    t2 = d * c2 % R
    exp = (t1 + t2) % R
    secret = exp * pow(delta, -1, R) % R
    return fr_to_bytes(secret)


# ---------------------------------------------------------------------------
# Self-checks against answers from outside this model
# ---------------------------------------------------------------------------

_K1_DST = b"QUUX-V01-CS02-with-expander-SHA256-128"

# RFC 9380 appendix K.1, expand_message_xmd with SHA-256.
_K1_VECTORS = [
    (b"", 32,
     "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235"),
    (b"abc", 32,
     "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615"),
    (b"abcdef0123456789", 32,
     "eff31487c770a893cfb36f912fbfcbff40d5661771ca4b2cb4eafe524333f5c1"),
    (b"q128_" + b"q" * 128, 32,
     "b23a1d2b4d97b2ef7785562a7e8bac7eed54ed6e97e29aa51bfe3f12ddad1ff9"),
    (b"a512_" + b"a" * 512, 32,
     "4623227bcc01293b8c130bf771da8c298dede7383243dc0993d2d94823958c4c"),
    (b"", 128,
     "af84c27ccfd45d41914fdff5df25293e221afc53d8ad2ac06d5e3e29485dadbe"
     "e0d121587713a3e0dd4d5e69e93eb7cd4f5df4cd103e188cf60cb02edc3edf18"
     "eda8576c412b18ffb658e3dd6ec849469b979d444cf7b26911a08e63cf31f9dc"
     "c541708d3491184472c2c29bb749d4286b004ceb5ee6b9a7fa5b646c993f0ced"),
    (b"abc", 128,
     "abba86a6129e366fc877aab32fc4ffc70120d8996c88aee2fe4b32d6c7b6437a"
     "647e6c3163d40b76a73cf6a5674ef1d890f95b664ee0afa5359a5c4e07985635"
     "bbecbac65d747d3d2da7ec2b8221b17b0ca9dc8a1ac1c07ea6a1e60583e2cb00"
     "058e77b7b72a298425cd1b941ad4ec65e8afc50303a22c0f99b0509b4c895f40"),
    (b"a512_" + b"a" * 512, 128,
     "546aff5444b5b79aa6148bd81728704c32decb73a3ba76e9e75885cad9def1d0"
     "6d6792f8a7d12794e90efed817d96920d728896a4510864370c207f99bd4a608"
     "ea121700ef01ed879745ee3e4ceef777eda6d9e5e38b90c86ea6fb0b36504ba4"
     "a45d22e86f6db5dd43d98a294bebb9125d5b794e9d2a81181066eb954966a487"),
]

# The identity hash of "abc": the uniform bytes and the reduced element.
_ABC_UNIFORM = (
    "e85b507fba408544a8577bc47d2d5ddd73e88be370e1541fc46accda4e809537"
    "5ac1eca90f7bd3618d5b7bf3f7c5bdbbbf661618613d26c0cb1033f360a87111")
_ABC_FR = "0585d135fb857ac6f258e33912fa623fbf2e3c477af241efd143675b3cedb087"

# The documented blob of the context "alpha", "beta", "gamma".
_ALPHA_BETA_GAMMA_BLOB = "00000003" "0005616c706861" "000462657461" "000567616d6d61"


def _require(condition, what):
    if not condition:
        raise ModelError("self-check failed: " + what)


def check_expander():
    for msg, length, expected in _K1_VECTORS:
        got = expand_message_xmd(msg, _K1_DST, length).hex()
        _require(got == expected,
                 "RFC 9380 K.1 vector len=%d msg_len=%d" % (length, len(msg)))


def check_hash_to_fr():
    _require(hash_to_fr_uniform(b"abc", H_ID_TAG).hex() == _ABC_UNIFORM,
             "uniform bytes of 'abc' under the H-ID tag")
    _require(fr_to_bytes(identity_hash(b"abc")).hex() == _ABC_FR,
             "identity hash of 'abc'")


def check_labels_blob():
    blob = encode_labels_blob([b"gamma", b"alpha", b"beta"])
    _require(blob.hex() == _ALPHA_BETA_GAMMA_BLOB, "alpha/beta/gamma blob")
    _require(parse_labels_blob(blob) == [b"alpha", b"beta", b"gamma"],
             "alpha/beta/gamma parse")
    # The ordering rule that sorted() must agree with.
    _require(canonical_labels([b"alpha", b"alph"]) == [b"alph", b"alpha"],
             "proper prefix sorts first")
    _require(canonical_labels([b"\x80", b"\x7f"]) == [b"\x7f", b"\x80"],
             "bytes compare unsigned")


def check_case(case_inputs, case):
    """Re-derive one generated case and every member's decapsulation."""
    gamma = derive_gamma(case_inputs["master_seed"])
    blob = case["blob"]
    _require(parse_labels_blob(blob) == case["labels"], "blob round trip")
    header, secret = case["header"], case["secret"]
    _require(header[:FR_BYTES] != bytes(FR_BYTES), "c1 is never zero")
    if not case["labels"]:
        _require(header[FR_BYTES:] == secret, "empty context: c2 equals k")
    for label, user_key in case["user_keys"]:
        x = fr_from_bytes(user_key[:FR_BYTES])
        d = fr_from_bytes(user_key[FR_BYTES:])
        _require((gamma + x) * d % R == 1, "(gamma + x) * d = 1")
        got = decapsulate(gamma, label, user_key, blob, header)
        _require(got == secret, "member decapsulates to k")
        # A wrong d half must change the result rather than pass silently.
        bad_key = user_key[:FR_BYTES] + fr_to_bytes((d + 1) % R)
        _require(decapsulate(gamma, label, bad_key, blob, header) != secret,
                 "tampered d half changes the secret")


def run_self_checks():
    check_expander()
    check_hash_to_fr()
    check_labels_blob()


# ---------------------------------------------------------------------------
# Deterministic inputs
# ---------------------------------------------------------------------------

def det_bytes(purpose, length):
    """SHA-256 in counter mode over a fixed purpose string.

    Gives arbitrary-looking but fixed inputs without any randomness, so the
    vector file is byte-identical on every run.
    """
    out = []
    counter = 0
    while sum(len(p) for p in out) < length:
        block = b"ibbe-kat-input/" + purpose + b"/" + counter.to_bytes(4, "big")
        out.append(hashlib.sha256(block).digest())
        counter += 1
    return b"".join(out)[:length]


def forty_labels():
    """40 distinct labels: printable names and binary strings of 1..24 bytes."""
    labels = [b"member-%02d" % i for i in range(20)]
    for i in range(20):
        length = 1 + det_bytes(b"forty/len/%d" % i, 1)[0] % 24
        labels.append(det_bytes(b"forty/label/%d" % i, length))
    _require(len(set(labels)) == 40, "forty labels are distinct")
    return labels


def case_inputs():
    """The named inputs of every case, in file order."""
    abg = [b"alpha", b"beta", b"gamma"]
    return [
        dict(name="three-labels", master_seed=b"kat-seed1",
             labels=abg, encap_seed=b"seed"),
        dict(name="single-label", master_seed=b"kat-seed1",
             labels=[b"alice"], encap_seed=b"\x00\x00\x00\x01"),
        dict(name="two-labels", master_seed=b"kat-seed2",
             labels=[b"bob", b"alice"], encap_seed=b"two"),
        dict(name="binary-labels", master_seed=b"kat-seed3",
             labels=[b"\x00", b"\x00\x00", b"a\x00b", b"\x7f", b"\x80",
                     b"\xff", b"\xff\x00\xff"],
             encap_seed=b"\xff\x00\x80\x7f"),
        dict(name="prefix-labels", master_seed=b"kat-seed4",
             labels=[b"alpha", b"alph", b"alphabet"], encap_seed=b"prefix"),
        dict(name="empty-encap-seed", master_seed=b"kat-seed1",
             labels=abg, encap_seed=b""),
        dict(name="long-encap-seed", master_seed=b"kat-seed1",
             labels=abg, encap_seed=det_bytes(b"long-encap-seed", 1000)),
        dict(name="long-master-seed",
             master_seed=det_bytes(b"long-master-seed", 5000),
             labels=abg, encap_seed=b"seed"),
        dict(name="one-byte-master-seed", master_seed=b"\x01",
             labels=abg, encap_seed=b"seed"),
        dict(name="zero-labels", master_seed=b"kat-seed1",
             labels=[], encap_seed=b"nobody"),
        dict(name="forty-labels", master_seed=b"kat-seed5",
             labels=forty_labels(), encap_seed=b"forty"),
        dict(name="long-label", master_seed=b"kat-seed6",
             labels=[det_bytes(b"long-label", 3000), b"short"],
             encap_seed=b"long"),
    ]


# ---------------------------------------------------------------------------
# Vector file
# ---------------------------------------------------------------------------

def build_case(inputs):
    """Compute every output of one case from its inputs (bytes throughout)."""
    gamma = derive_gamma(inputs["master_seed"])
    blob = encode_labels_blob(inputs["labels"])
    labels = parse_labels_blob(blob)
    header, secret = encapsulate(gamma, blob, inputs["encap_seed"])
    return {
        "labels": labels,
        "blob": blob,
        "context_digest": context_digest(blob),
        "header": header,
        "secret": secret,
        "user_keys": [(label, extract_user_key(gamma, label))
                      for label in labels],
    }


def case_to_json(inputs, case):
    """One case as a flat JSON object of lower-case hex strings."""
    return {
        "name": inputs["name"],
        "master_seed": inputs["master_seed"].hex(),
        "labels": [label.hex() for label in case["labels"]],
        "blob": case["blob"].hex(),
        "context_digest": case["context_digest"].hex(),
        "encap_seed": inputs["encap_seed"].hex(),
        "header": case["header"].hex(),
        "secret": case["secret"].hex(),
        "user_keys": [{"label": label.hex(), "user_key": key.hex()}
                      for label, key in case["user_keys"]],
    }


def build_vector_file():
    cases = []
    names = set()
    for inputs in case_inputs():
        _require(inputs["name"] not in names, "case names are unique")
        names.add(inputs["name"])
        case = build_case(inputs)
        check_case(inputs, case)
        cases.append(case_to_json(inputs, case))
    return {
        "format": FORMAT_ID,
        "family_id": FAMILY_ID.decode("ascii"),
        "cases": cases,
    }


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True,
                        help="path of the JSON vector file to write")
    args = parser.parse_args(argv)
    try:
        run_self_checks()
        document = build_vector_file()
    except ModelError as err:
        print("ibbe_model: %s" % err, file=sys.stderr)
        return 1
    text = json.dumps(document, indent=1) + "\n"
    with open(args.out, "w", encoding="ascii", newline="\n") as handle:
        handle.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
