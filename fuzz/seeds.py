#!/usr/bin/env python3
"""Writes the string literals of C++ test sources as a libFuzzer seed corpus.

    seeds.py OUT_DIR [--prefix HEX] FILE...

Adjacent literals are joined, as the compiler does; each distinct text of at
least two bytes becomes one file, named by its SHA-1, with the optional
prefix bytes in front (for targets that read options from the first bytes).
"""
import hashlib
import pathlib
import re
import sys

SIMPLE = {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0", "\\": b"\\", '"': b'"', "'": b"'",
          "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v", "?": b"?"}
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\((.*?)\)\1"|"((?:[^"\\\n]|\\.)*)"'
                   r"|'(?:[^'\\\n]|\\.)+'|(\s+)|(.)", re.S)


def unescape(body):
    out, i = bytearray(), 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(int(m.group(0), 16) & 0xFF)
            i += 2 + len(m.group(0))
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        else:
            out += SIMPLE.get(e, e.encode())
            i += 2
    return bytes(out)


def literals(source):
    current = None
    for m in TOKEN.finditer(source):
        if m.group(2) is not None or m.group(3) is not None:
            text = m.group(2).encode() if m.group(2) is not None else unescape(m.group(3))
            current = text if current is None else current + text
        elif m.group(4) is not None or m.group(0).startswith("/"):
            continue  # whitespace and comments may sit between joined literals
        else:
            if current is not None:
                yield current
            current = None
    if current is not None:
        yield current


def main(argv):
    out = pathlib.Path(argv[1])
    files, prefix = argv[2:], b""
    if files[:1] == ["--prefix"]:
        prefix, files = bytes.fromhex(files[1]), files[2:]
    out.mkdir(parents=True, exist_ok=True)
    count = 0
    for name in files:
        source = pathlib.Path(name).read_text(encoding="utf-8", errors="surrogateescape")
        for lit in literals(source):
            if len(lit) < 2:
                continue
            data = prefix + lit
            (out / hashlib.sha1(data).hexdigest()).write_bytes(data)
            count += 1
    print(f"{out}: {len(list(out.iterdir()))} seeds from {count} literals")


if __name__ == "__main__":
    main(sys.argv)
