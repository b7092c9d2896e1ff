#!/usr/bin/env python3
"""Prints a TOML file as JSON, read by Python's own TOML reader.

With --many, reads every file named after it and prints one JSON line per
file: {"ok": true, "doc": ...} or {"ok": false, "error": "..."}; one start of
the interpreter then serves a whole batch.
"""
import json
import sys
import tomllib


def load(path):
    with open(path, "rb") as f:
        return tomllib.load(f)


if sys.argv[1] == "--many":
    for path in sys.argv[2:]:
        try:
            line = {"ok": True, "doc": load(path)}
        except tomllib.TOMLDecodeError as e:
            line = {"ok": False, "error": str(e)}
        print(json.dumps(line, default=str))
    sys.exit(0)

try:
    doc = load(sys.argv[1])
except tomllib.TOMLDecodeError as e:
    print(e)
    sys.exit(1)
json.dump(doc, sys.stdout, default=str)
