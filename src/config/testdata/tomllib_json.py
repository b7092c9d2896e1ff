#!/usr/bin/env python3
"""Prints a TOML file as JSON, read by Python's own TOML reader."""
import json
import sys
import tomllib

try:
    with open(sys.argv[1], "rb") as f:
        doc = tomllib.load(f)
except tomllib.TOMLDecodeError as e:
    print(e)
    sys.exit(1)
json.dump(doc, sys.stdout, default=str)
