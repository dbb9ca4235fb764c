#!/usr/bin/env python3
"""A second, independent writer of the canonical JSON that financial commits are hashed over,
written from the rules alone, and checked against every fixture the C++ tests use.

Rules: parse strict JSON keeping every number as written; write without white space; object members
in ascending byte order of their UTF-8 keys, a repeated key taking its last value; strings with
their escapes resolved and written with \\" \\\\ \\n \\r \\t \\b \\f, other characters below U+0020 as
\\u00xx, < > & U+2028 U+2029 as \\u003c \\u003e \\u0026 \\u2028 \\u2029, each byte that does not start
valid UTF-8 as \\ufffd, and everything else raw. A \\u escape that is an unpaired surrogate reads as
U+FFFD. The commit hash is SHA-256 over the nine-member object (previousCommitHash in lower case).

Usage: canonical_json_check.py <cases.json>; exits 0 when every fixture agrees.
"""
import hashlib
import json
import re
import sys

WS = b" \t\n\r"
NUMBER = re.compile(rb"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")


class Bad(Exception):
    pass


def utf8_length(data, i):
    """Length of the valid UTF-8 sequence starting at data[i], 0 when none starts there."""
    b0 = data[i]
    if b0 < 0x80:
        return 1
    if 0xC2 <= b0 <= 0xDF:
        ranges = [(0x80, 0xBF)]
    elif 0xE0 <= b0 <= 0xEF:
        ranges = [(0xA0 if b0 == 0xE0 else 0x80, 0x9F if b0 == 0xED else 0xBF), (0x80, 0xBF)]
    elif 0xF0 <= b0 <= 0xF4:
        ranges = [(0x90 if b0 == 0xF0 else 0x80, 0x8F if b0 == 0xF4 else 0xBF), (0x80, 0xBF), (0x80, 0xBF)]
    else:
        return 0
    for k, (lo, hi) in enumerate(ranges, start=1):
        if i + k >= len(data) or not lo <= data[i + k] <= hi:
            return 0
    return len(ranges) + 1


class Reader:
    """Values: ("num", bytes) ("str", bytes) ("lit", b"true"...) ("arr", [..]) ("obj", [(key, v), ..])."""

    def __init__(self, data):
        self.d, self.i = data, 0

    def space(self):
        while self.i < len(self.d) and self.d[self.i] in WS:
            self.i += 1

    def document(self):
        self.space()
        v = self.value()
        self.space()
        if self.i != len(self.d):
            raise Bad("trailing data")
        return v

    def value(self):
        if self.i >= len(self.d):
            raise Bad("end of input")
        c = self.d[self.i:self.i + 1]
        if c == b"{":
            self.i += 1
            members = []
            self.space()
            if self.d[self.i:self.i + 1] == b"}":
                self.i += 1
                return ("obj", members)
            while True:
                self.space()
                if self.d[self.i:self.i + 1] != b'"':
                    raise Bad("key expected")
                key = self.string()
                self.space()
                if self.d[self.i:self.i + 1] != b":":
                    raise Bad("colon expected")
                self.i += 1
                self.space()
                members.append((key, self.value()))
                self.space()
                c = self.d[self.i:self.i + 1]
                self.i += 1
                if c == b"}":
                    return ("obj", members)
                if c != b",":
                    raise Bad("comma expected")
        if c == b"[":
            self.i += 1
            items = []
            self.space()
            if self.d[self.i:self.i + 1] == b"]":
                self.i += 1
                return ("arr", items)
            while True:
                self.space()
                items.append(self.value())
                self.space()
                c = self.d[self.i:self.i + 1]
                self.i += 1
                if c == b"]":
                    return ("arr", items)
                if c != b",":
                    raise Bad("comma expected")
        if c == b'"':
            return ("str", self.string())
        for word in (b"true", b"false", b"null"):
            if self.d.startswith(word, self.i):
                self.i += len(word)
                return ("lit", word)
        m = NUMBER.match(self.d, self.i)
        if not m:
            raise Bad("unexpected character")
        self.i = m.end()
        return ("num", m.group(0))

    def hex4(self, at):
        h = self.d[at:at + 4]
        if len(h) != 4 or not all(ch in b"0123456789abcdefABCDEF" for ch in h):
            return None
        return int(h, 16)

    def string(self):
        """The string's bytes with escapes resolved (as UTF-8); other bytes kept as they are."""
        self.i += 1
        out = bytearray()
        simple = {b'"': b'"', b"\\": b"\\", b"/": b"/", b"b": b"\b", b"f": b"\f", b"n": b"\n", b"r": b"\r",
                  b"t": b"\t"}
        while True:
            if self.i >= len(self.d):
                raise Bad("unterminated string")
            c = self.d[self.i]
            if c == 0x22:
                self.i += 1
                return bytes(out)
            if c < 0x20:
                raise Bad("control character")
            if c != 0x5C:
                out.append(c)
                self.i += 1
                continue
            e = self.d[self.i + 1:self.i + 2]
            if e in simple:
                out += simple[e]
                self.i += 2
                continue
            if e != b"u":
                raise Bad("bad escape")
            unit = self.hex4(self.i + 2)
            if unit is None:
                raise Bad("bad \\u escape")
            self.i += 6
            if 0xD800 <= unit <= 0xDBFF and self.d[self.i:self.i + 2] == b"\\u":
                low = self.hex4(self.i + 2)
                if low is not None and 0xDC00 <= low <= 0xDFFF:
                    self.i += 6
                    out += chr(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)).encode()
                    continue
            out += ("\ufffd" if 0xD800 <= unit <= 0xDFFF else chr(unit)).encode()


def quote(raw):
    out = ['"']
    i = 0
    short = {0x22: '\\"', 0x5C: "\\\\", 0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x08: "\\b", 0x0C: "\\f",
             0x3C: "\\u003c", 0x3E: "\\u003e", 0x26: "\\u0026"}
    while i < len(raw):
        n = utf8_length(raw, i)
        if n == 0:
            out.append("\\ufffd")
            i += 1
            continue
        ch = raw[i:i + n].decode("utf-8")
        i += n
        if ord(ch) in short:
            out.append(short[ord(ch)])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        elif ch in "\u2028\u2029":
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def write(v):
    kind, body = v
    if kind in ("num", "lit"):
        return body.decode("ascii")
    if kind == "str":
        return quote(body)
    if kind == "arr":
        return "[" + ",".join(write(x) for x in body) + "]"
    last = {}
    for key, value in body:
        last[key] = value
    return "{" + ",".join(quote(k) + ":" + write(last[k]) for k in sorted(last)) + "}"


def canonical(data):
    return write(Reader(data).document()).encode("utf-8")


def commit_canonical(c):
    payload = Reader(c["payload"].encode("utf-8")).document()
    members = [("businessDate", ("str", c["businessDate"].encode())), ("commitId", ("str", c["commitId"].encode())),
               ("eventType", ("str", c["eventType"].encode())),
               ("idempotencyKey", ("str", c["idempotencyKey"].encode())),
               ("occurredAt", ("str", c["occurredAt"].encode())),
               ("originDeviceSequence", ("num", str(c["originDeviceSequence"]).encode())), ("payload", payload),
               ("previousCommitHash", ("str", c["previousCommitHash"].lower().encode())),
               ("schemaVersion", ("num", str(c["schemaVersion"]).encode()))]
    return write(("obj", [(k.encode(), v) for k, v in members])).encode("utf-8")


def main(path):
    with open(path, encoding="utf-8") as f:
        fixtures = json.load(f)
    failures = 0
    for case in fixtures["payloads"]:
        data = bytes.fromhex(case["inputHex"]) if "inputHex" in case else case["input"].encode("utf-8")
        try:
            got = canonical(data)
        except (Bad, RecursionError):
            got = None
        want = None if case.get("error") else case["canonical"].encode("utf-8")
        if got != want:
            failures += 1
            print("FAIL %s: got %r, want %r" % (case["name"], got, want))
    for case in fixtures["commits"]:
        got = commit_canonical(case["commit"])
        digest = hashlib.sha256(got).hexdigest()
        if got != case["canonical"].encode("utf-8") or digest != case["hash"]:
            failures += 1
            print("FAIL %s: got %r (%s)" % (case["name"], got, digest))
    total = len(fixtures["payloads"]) + len(fixtures["commits"])
    print("%d fixtures, %d failed" % (total, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
