#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Check a file of `ketvo-ibbe-conform --write-vectors` with the independent model.

Every broadcast case and every call made with all pointers given and buffers
large enough is worked out again by tests/vectors/ibbe_model.py, which shares
no code with the library: the status, the message and every output byte
must match what the file records as the reference's answer.

    check_written_vectors.py FILE MODEL_DIR
"""
import json
import sys

REQUIRED = {"out_key": 64, "out_header": 64, "out_secret": 32}


def main(argv):
    path, model_dir = argv
    sys.path.insert(0, model_dir)
    import ibbe_model as model

    with open(path, encoding="ascii") as handle:
        document = json.load(handle)
    assert document["format"] == "ketvo-ibbe-calls-v1", document["format"]
    failures = []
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

    for index, call in enumerate(document["calls"]):
        answer = model_answer(model, call)
        if answer is None:
            continue
        checked += 1
        status, message, outputs = answer
        recorded = (call["status"], call.get("message"), call["outputs"])
        if recorded != (status, message, outputs):
            failures.append("call %d (%s): file %r, model %r" %
                            (index, call["call"], recorded, (status, message, outputs)))

    for failure in failures[:20]:
        print("FAIL:", failure)
    print("%d checks, %d failures" % (checked, len(failures)))
    return 1 if failures or checked == 0 else 0


def model_answer(model, call):
    """(status, message, outputs) as the model works them out, or None for a
    call the model does not cover (a null pointer or a buffer too small)."""
    if call["null"]:
        return None
    for name, capacity in call["capacity"].items():
        if int(capacity) < REQUIRED.get(name, 0):
            return None
    fn = call["call"]
    if fn == "prepare_context" and int(call["capacity"]["out_blob"]) < len(call["blob"]) // 2:
        return None
    try:
        if fn == "new":
            model.derive_gamma(bytes.fromhex(call["master_seed"]))
            return ("0", None, {})
        gamma = model.derive_gamma(bytes.fromhex(call["master_seed"]))
        if fn == "extract_user_key":
            key = model.extract_user_key(gamma, bytes.fromhex(call["label"]))
            return ("0", None, {"out_key": key.hex()})
        if fn == "prepare_context":
            blob = bytes.fromhex(call["blob"])
            count = len(model.parse_labels_blob(blob))
            if count == 0:
                raise model.ModelError("empty context")
            if count > int(call["max_labels"]):
                raise model.ModelError("too many labels")
            return ("0", None, {"out_blob": blob.hex(),
                                "out_digest": model.context_digest(blob).hex()})
        if fn == "encapsulate_seeded":
            header, secret = model.encapsulate(gamma, bytes.fromhex(call["context"]),
                                               bytes.fromhex(call["seed"]))
            return ("0", None, {"out_header": header.hex(), "out_secret": secret.hex()})
        if fn == "decapsulate_label":
            secret = model.decapsulate(gamma, bytes.fromhex(call["label"]),
                                       bytes.fromhex(call["user_key"]),
                                       bytes.fromhex(call["context"]),
                                       bytes.fromhex(call["header"]))
            return ("0", None, {"out_secret": secret.hex()})
    except model.ModelError as err:
        message = str(err)
        if message == "master seed must not be empty":
            message = "invalid args"
        return ("-1", message, {})
    return None


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
