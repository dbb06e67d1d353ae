#!/usr/bin/env python3
"""Writes the decoder's seed corpus (fuzz/corpus/) from the worked examples.

Each file is one selector byte (read size and decoder side, see
fuzz_decoder.cpp) followed by a stream. Run from anywhere; the package path
is the build default and may be given as the first argument.
"""
import os
import struct
import sys

PKG = sys.argv[1] if len(sys.argv) > 1 else "github.com/zelwick/zel-proc/types"
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def u(v):
    if v < 128:
        return bytes([v])
    b = v.to_bytes((v.bit_length() + 7) // 8, "big")
    return bytes([256 - len(b)]) + b


def i(v):
    return u(v << 1 if v >= 0 else ((~v) << 1) | 1)


def t(s):
    s = s.encode() if isinstance(s, str) else s
    return u(len(s)) + s


def f(v):
    return u(int.from_bytes(struct.pack("<d", v), "big"))


def msg(body):
    return u(len(body)) + body


def common(name, n):
    return u(1) + t(name) + u(1) + i(n) + u(0)


def record_def(n, name, fields):
    s = i(-n) + u(3) + u(1) + common(name, n)
    if fields:
        s += u(1) + u(len(fields))
        for fname, fid in fields:
            s += u(1) + t(fname) + u(1) + i(fid) + u(0)
    return s + u(0) + u(0)


def list_def(n, name, elem):
    return i(-n) + u(2) + u(1) + common(name, n) + u(1) + i(elem) + u(0) + u(0)


def head(name):
    return bytes([0x10, 0x00]) + t(name)


def split(name, defs, n, content):
    s = msg(head(name) + defs[0])
    for d in defs[1:]:
        s += msg(d)
    return s + msg(i(n) + u(len(content)) + content)


def single(name, n, content):
    return msg(head(name) + i(n) + u(len(content)) + content)


VERSION = PKG + ".GetVersionArgs"
BINDINGS = PKG + ".GetProcessBindingsArgs"
ARGS_FIELDS = [("Pid", 2), ("Ppid", 2), ("NameForLog", 6), ("SortBinds", 1)]
ARGS = u(1) + i(1234) + u(1) + i(1) + u(1) + t("ab") + u(1) + u(1) + u(0)

requests = {
    "version": split(VERSION, [record_def(65, "GetVersionArgs", [])], 65, b"\x00")
    + single(VERSION, 65, b"\x00"),
    "bindings": split(BINDINGS, [record_def(65, "GetProcessBindingsArgs", ARGS_FIELDS)], 65, ARGS)
    + single(BINDINGS, 65, ARGS),
    "empty": msg(bytes([0x10, 0x00, 0x00])),
    "extra_fields": split(
        BINDINGS,
        [
            record_def(65, "GetProcessBindingsArgs",
                       [("Inner", 66), ("Pid", 2), ("Items", 67), ("Any", 8), ("SortBinds", 1)]),
            record_def(66, "Inner", [("A", 2), ("B", 6)]),
            list_def(67, "[]Inner", 66),
        ],
        65,
        u(1) + u(1) + i(-3) + u(0) + u(1) + i(7) + u(1) + u(1) + u(0)
        + u(1) + t("int") + i(2) + u(2) + u(0) + i(9) + u(1) + u(1) + u(0),
    ),
    "builtins": single("int64", 2, u(0) + i(-7)) + single("float64", 4, u(0) + f(0.5))
    + split("[]string", [list_def(65, "[]string", 6)], 65, u(0) + u(2) + t("a") + t("")),
}

answers = {
    "version_answer": msg(record_def(65, "GetVersionResponse", [("Version", 6), ("BuildVersion", 6)]))
    + msg(i(65) + u(1) + t("1.9.124") + u(1) + t("x") + u(0)),
    "bindings_answer": msg(record_def(65, "GetProcessBindingsResponse", [("Bind", 66), ("Namespace", 6)]))
    + msg(list_def(66, "[]string", 6))
    + msg(i(65) + u(1) + u(1) + t("127.0.0.1:80") + u(0)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in requests.items():
    for sel, tag in ((0x04, "4096"), (0x00, "1"), (0x03, "7")):
        with open(os.path.join(OUT, f"{name}_{tag}"), "wb") as fh:
            fh.write(bytes([sel]) + data)
for name, data in answers.items():
    side = 1 if name.startswith("version") else 2
    with open(os.path.join(OUT, name), "wb") as fh:
        fh.write(bytes([(side << 3) | 4]) + data)
