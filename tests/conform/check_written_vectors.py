#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Check a file of `ketvo-ibbe-conform --write-vectors` with the independent model.

Every broadcast case and every call is worked out again: the calling
convention (null pointers, the size query, buffers too small, which lengths
change) here, written from the file's documented rules, and the scheme by
tests/vectors/ibbe_model.py, which shares no code with the library. The
status, the message, every length and every output byte must match what the
file records as the reference's answer; so must the answer of the call that
primed the error text before each call.

    check_written_vectors.py FILE MODEL_DIR [--min-random-calls N]

With --min-random-calls the file must hold at least N calls of random cases
(--random), all checked like the others.
"""
import json
import sys

# The outputs of each call, in argument order, and which have a length.
OUTPUTS = {
    "new": ["out_provider"],
    "prepare_context": ["out_blob", "out_digest"],
    "extract_user_key": ["out_key"],
    "encapsulate_seeded": ["out_header", "out_secret"],
    "decapsulate_label": ["out_secret"],
}
INPUTS = {
    "new": ["master_seed"],
    "prepare_context": ["blob"],
    "extract_user_key": ["label"],
    "encapsulate_seeded": ["context", "seed"],
    "decapsulate_label": ["label", "user_key", "context", "header"],
}
WITHOUT_LENGTH = {"out_provider", "out_digest"}
SIZES = {"out_key": 64, "out_header": 64, "out_secret": 32, "out_digest": 32}


class Answer(Exception):
    """An answer settled before the scheme's own work: a size query."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer


def expected(model, call):
    """(status, message, lengths, outputs) that the call must give."""
    fn = call["call"]
    null = set(call["null"])
    capacity = {name: int(value) for name, value in call["capacity"].items()}
    start = {name + "_len": capacity[name] for name in OUTPUTS[fn]
             if name not in WITHOUT_LENGTH and name + "_len" not in null}

    def answer(status, message=None, lengths=None, outputs=None):
        final = dict(start)
        final.update(lengths or {})
        return (status, message, {k: str(v) for k, v in final.items()}, outputs or {})

    def size(name, required):
        # A null buffer reports its size; a short one refuses without a message.
        if name in null:
            raise Answer(answer("1", lengths={name + "_len": required}))
        if capacity[name] < required:
            raise Answer(answer("-1", lengths={name + "_len": required}))

    required = INPUTS[fn] + [name + "_len" for name in OUTPUTS[fn] if name not in WITHOUT_LENGTH]
    required += [name for name in OUTPUTS[fn] if name in WITHOUT_LENGTH]
    if fn != "new":
        required.append("provider")
    if null & set(required):
        return answer("-1", "invalid args")
    value = {name: bytes.fromhex(call.get(name, "")) for name in INPUTS[fn]}
    if fn == "new":
        value["master_seed"] = bytes.fromhex(call["master_seed"])
        return answer("0") if value["master_seed"] else answer("-1", "invalid args")
    gamma = model.derive_gamma(bytes.fromhex(call["master_seed"]))
    try:
        if fn == "prepare_context":
            blob = value["blob"]
            count = len(model.parse_labels_blob(blob))
            if count == 0:
                raise model.ModelError("empty context")
            if count > int(call["max_labels"]):
                raise model.ModelError("too many labels")
            size("out_blob", len(blob))
            return answer("0", lengths={"out_blob_len": len(blob)},
                          outputs={"out_blob": blob.hex(),
                                   "out_digest": model.context_digest(blob).hex()})
        if fn == "extract_user_key":
            size("out_key", 64)
            key = model.extract_user_key(gamma, value["label"])
            return answer("0", lengths={"out_key_len": 64}, outputs={"out_key": key.hex()})
        if fn == "encapsulate_seeded":
            size("out_header", 64)
            size("out_secret", 32)
            header, secret = model.encapsulate(gamma, value["context"], value["seed"])
            return answer("0", lengths={"out_header_len": 64, "out_secret_len": 32},
                          outputs={"out_header": header.hex(), "out_secret": secret.hex()})
        if fn == "decapsulate_label":
            # The lengths of key and header are checked before the size query.
            if len(value["user_key"]) != 64 or len(value["header"]) != 64:
                raise model.ModelError("bad key or header length")
            size("out_secret", 32)
            secret = model.decapsulate(gamma, value["label"], value["user_key"],
                                       value["context"], value["header"])
            return answer("0", lengths={"out_secret_len": 32},
                          outputs={"out_secret": secret.hex()})
    except Answer as settled:
        return settled.answer
    except model.ModelError as err:
        return answer("-1", str(err))
    raise ValueError("unknown call " + fn)


def recorded(call):
    return (call["status"], call.get("message"), call["lengths"], call["outputs"])


def check_cases(model, document, failures):
    checked = 0
    for case in document["cases"]:
        gamma = model.derive_gamma(bytes.fromhex(case["master_seed"]))
        labels = [bytes.fromhex(label) for label in case["labels"]]
        blob = model.encode_labels_blob(labels)
        header, secret = model.encapsulate(gamma, blob, bytes.fromhex(case["encap_seed"]))
        want = {"blob": blob.hex(), "context_digest": model.context_digest(blob).hex(),
                "header": header.hex(), "secret": secret.hex()}
        for key, value in want.items():
            checked += 1
            if case[key] != value:
                failures.append("case %s: %s" % (case["name"], key))
        for entry in case["user_keys"]:
            checked += 1
            key = model.extract_user_key(gamma, bytes.fromhex(entry["label"]))
            if entry["user_key"] != key.hex():
                failures.append("case %s: user key of %s" % (case["name"], entry["label"][:16]))
    return checked


def check_calls(model, calls, failures):
    for index, call in enumerate(calls):
        want = expected(model, call)
        if recorded(call) != want:
            failures.append("call %d (%s): file %r, model %r" %
                            (index, call["call"], recorded(call), want))
        prime = call.get("prime")
        if prime is not None:
            # The prime fails with its message, which the call then starts from.
            got = expected(model, prime)[:2]
            if (prime["status"], prime.get("message")) != got or got[0] != "-1":
                failures.append("call %d: prime %r, model %r" %
                                (index, (prime["status"], prime.get("message")), got))
    return len(calls)


def main(argv):
    min_random = 0
    if len(argv) == 4 and argv[2] == "--min-random-calls":
        min_random = int(argv[3])
        argv = argv[:2]
    path, model_dir = argv
    sys.path.insert(0, model_dir)
    import ibbe_model as model

    with open(path, encoding="utf-8") as handle:
        document = json.load(handle)
    assert document["format"] == "ketvo-ibbe-calls-v1", document["format"]
    failures = []
    checked = check_cases(model, document, failures)
    checked += check_calls(model, document["calls"], failures)
    random_calls = sum(1 for call in document["calls"] if "random_case" in call)
    if random_calls < min_random:
        failures.append("%d random calls, fewer than %d" % (random_calls, min_random))

    for failure in failures[:20]:
        print("FAIL:", failure)
    print("%d checks (%d calls of random cases), %d failures" %
          (checked, random_calls, len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
