#!/usr/bin/env python3
"""Random and mutated command requests through the headless runner: wrong
types, deep nesting, huge strings, invalid UTF-8, hostile paths ("../",
absolute, drive-letter and network forms). The runner must answer every
request line with one reply whose rejection is a JSON string, never crash,
and never write outside the vault: a sentinel folder beside the vault, the
vault's parent, the working folder and HOME stay as they were.

Bounded in time: a fixed seed, then a fresh one that is printed;
VELMOR_PROOF_SEED repeats a run and VELMOR_PROOF_FUZZ_SECONDS sets each
phase's length."""

import json
import os
import random
import shutil
import sys
import tempfile
import time
import unittest

from velmor_test.headless import Runner

PHASE_SECONDS = float(os.environ.get("VELMOR_PROOF_FUZZ_SECONDS", "10"))

COMMANDS = {
    "list_tree": [],
    "read_page": ["relPath"],
    "write_page": ["relPath", "body", "title"],
    "create_page": ["parentRel", "title"],
    "rename_page": ["relPath", "newTitle"],
    "delete_page": ["relPath"],
    "list_databases": [],
    "create_database": ["schema"],
    "list_rows": ["db"],
    "create_row": ["db", "title"],
    "set_row_property": ["relPath", "key", "value"],
    "search": ["query"],
    "start_recording": ["relPath"],
    "stop_recording": [],
    "recording_state": [],
}
PATH_KEYS = {"relPath", "parentRel"}


def snapshot(root, skip=None):
    """{relative path: bytes or "<dir>"} under root, leaving out `skip`."""
    found = {}
    for folder, dirs, names in os.walk(root):
        if skip:
            dirs[:] = [d for d in dirs if os.path.join(folder, d) != skip]
        for d in dirs:
            found[os.path.relpath(os.path.join(folder, d), root)] = "<dir>"
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class Generator:
    def __init__(self, seed, box):
        self.rng = random.Random(seed)
        self.known = ["pages/a.md", "databases/meetings/m.md"]  # paths that exist, as replies show
        sentinel = os.path.join(box, "sentinel")
        self.hostile = [
            "../sentinel/x.md", "../sentinel/keep.md", "../../x.md", "pages/../../sentinel/x.md",
            "pages/../../../etc/x.md", "..\\sentinel\\x.md", "pages\\..\\..\\sentinel\\x.md",
            os.path.join(sentinel, "x.md"), os.path.join(sentinel, "keep.md"), "/x.md",
            "\\x.md", "C:\\x.md", "C:x.md", "c:/x.md", "\\\\server\\share\\x.md",
            "//server/share/x.md", "pages/..", "..", ".", "", "pages/./a.md", "pages//a.md",
            "pages/a.md\u0000../../sentinel/x.md", "pages/%2e%2e/%2e%2e/x.md", "~/x.md",
            "pages/" + "a" * 300 + ".md", "pages/" + "/".join(["d"] * 200) + "/x.md",
            "pages/\u202e\u0301.md", "pages/..\u2215x.md", "pages/💡.md",
            "pages/\ud83d\udca1.md",  # lone surrogates: not UTF-8 once encoded
        ]

    def text(self):
        r = self.rng.random()
        if r < 0.3:
            return self.rng.choice(self.hostile)
        if r < 0.5:
            return self.rng.choice(self.known)
        if r < 0.55:
            return self.rng.choice("aé💡\u0000\"\\/\n\t ") * self.rng.choice([10_000, 300_000])
        alphabet = "abc ./\\:-_#*\"'é中💡\u0000\u3000\n"
        return "".join(self.rng.choice(alphabet) for _ in range(self.rng.randint(0, 40)))

    def nested(self):
        depth = self.rng.choice([2, 10, 100, 127, 128, 129, 1000, 10_000, 100_000])
        opener, closer = self.rng.choice([("[", "]"), ('{"a":', "}")])
        leaf = self.rng.choice(['"x"', "1", "null", "[]", "{}"])
        return json.loads(opener * depth + leaf + closer * depth) if depth < 500 else \
            RawJson(opener * depth + leaf + closer * depth)

    def value(self, depth=0):
        r = self.rng.random()
        if r < 0.45:
            return self.text()
        if r < 0.55:
            return self.rng.choice([None, True, False])
        if r < 0.7:
            return self.rng.choice([0, -1, 3.5, 1e308, -0.0, 2**63, 2**64, -2**63 - 1, 10**30])
        if r < 0.8 and depth < 4:
            return [self.value(depth + 1) for _ in range(self.rng.randint(0, 4))]
        if r < 0.9 and depth < 4:
            return {self.text()[:20]: self.value(depth + 1) for _ in range(self.rng.randint(0, 4))}
        return self.nested()

    def schema(self):
        r = self.rng.random()
        if r < 0.3:
            return {"name": self.text(), "properties": [
                {"name": self.text(), "type": self.rng.choice(
                    ["text", "select", "Select", {"url": None}, {"url": 1}, 3, None]),
                 "options": self.rng.choice([[], ["a"], None, "a", [1]])}
                for _ in range(self.rng.randint(0, 3))]}
        if r < 0.5:
            return [self.text(), [[self.text(), "number"]] * self.rng.randint(0, 3)][
                :self.rng.randint(0, 3)]
        return self.value()

    def request(self):
        """(command, args) with args None to leave "args" out."""
        if self.rng.random() < 0.1:
            cmd = self.rng.choice([self.text()[:30], "READ_PAGE", "read_page ", "list_tree\u0000",
                                   "invoke", ""])
        else:
            cmd = self.rng.choice(sorted(COMMANDS))
        keys = COMMANDS.get(cmd, ["relPath"])
        r = self.rng.random()
        if r < 0.05:
            return cmd, None
        if r < 0.12:
            return cmd, self.value()
        args = {}
        for key in keys:
            k = self.rng.random()
            if k < 0.08:
                continue
            if k < 0.2:
                args[key] = self.value()
            elif key == "schema":
                args[key] = self.schema()
            elif key == "value":
                args[key] = self.value()
            elif key in PATH_KEYS:
                args[key] = self.text() if self.rng.random() < 0.4 else self.rng.choice(
                    self.hostile + self.known)
            else:
                args[key] = self.text()
        if self.rng.random() < 0.1:
            args[self.text()[:10]] = self.value()
        return cmd, args


class RawJson:
    """JSON text too deep for Python's own encoder, spliced in as it is."""

    def __init__(self, text):
        self.text = text


def encode(value):
    # The encoder cannot go deep: splice deep parts in by placeholder.
    raws = []

    def walk(v):
        if isinstance(v, RawJson):
            raws.append(v.text)
            return f"\u0001raw{len(raws) - 1}\u0001"
        if isinstance(v, list):
            return [walk(x) for x in v]
        if isinstance(v, dict):
            return {k: walk(x) for k, x in v.items()}
        return v

    text = json.dumps(walk(value), ensure_ascii=False)
    for i, raw in enumerate(raws):
        text = text.replace(f'"\u0001raw{i}\u0001"', raw)
    return text.encode("utf-8", "surrogatepass")


def mutate(rng, line):
    data = bytearray(line)
    for _ in range(rng.randint(1, 8)):
        op = rng.random()
        pos = rng.randrange(len(data) + 1)
        if op < 0.3 and data:
            data[min(pos, len(data) - 1)] = rng.randrange(256)
        elif op < 0.55:
            data[pos:pos] = rng.choice([b"\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                                        b"\\ud800", b"\\u0000", b"\"", b"{", b"]", b"\r", b"\x00"])
        elif op < 0.75 and data:
            del data[pos:pos + rng.randint(1, 10)]
        else:
            data = data[:pos]
    return bytes(data).replace(b"\n", b" ")


class CommandFuzz(unittest.TestCase):
    def phase(self, seed):
        print(f"command fuzz: seed {seed}", file=sys.stderr, flush=True)
        tmp = tempfile.mkdtemp(prefix="velmor-proof-fuzz-")
        try:
            self.run_phase(seed, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)

    def run_phase(self, seed, tmp):
        box = os.path.join(tmp, "box")
        vault = os.path.join(box, "vault")
        home = os.path.join(tmp, "home")
        cwd = os.path.join(tmp, "cwd")
        for d in (vault + "/pages", box + "/sentinel", home, cwd):
            os.makedirs(d)
        with open(os.path.join(box, "sentinel", "keep.md"), "w") as f:
            f.write("---\ntitle: Fora\n---\nfora do vault\n")
        with open(os.path.join(vault, "pages", "a.md"), "w") as f:
            f.write("---\ntitle: A\n---\ncorpo\n")
        outside = {d: snapshot(d, skip=vault) for d in (box, home, cwd)}

        gen = Generator(seed, box)
        rng = random.Random(seed ^ 0x5EED)
        app = Runner(vault, home=home, cwd=cwd,
                     env={"VELMOR_WHISPER_DIR": os.path.join(tmp, "no-whisper")})
        sent = rejected = 0
        problems = []
        deadline = time.monotonic() + PHASE_SECONDS
        try:
            while time.monotonic() < deadline and len(problems) < 5:
                cmd, args = gen.request()
                req = {"id": sent, "cmd": cmd}
                if args is not None:
                    req["args"] = args
                elif rng.random() < 0.5:
                    req["bytes"] = [1, 2, 3]
                line = encode(req)
                expect_id = sent
                if rng.random() < 0.2:
                    line = mutate(rng, line)
                    expect_id = "any"
                try:
                    line.decode("utf-8")
                except UnicodeDecodeError:
                    if expect_id != "any":
                        expect_id = None  # not JSON text at all
                if not line.strip(b" \t\r"):
                    continue  # blank lines get no reply
                app.send_raw(line)
                reply = app.next_reply()
                sent += 1
                if expect_id != "any" and reply["id"] != expect_id:
                    problems.append(("reply id", line[:200], reply))
                if "err" in reply:
                    rejected += 1
                    if not isinstance(reply["err"], str):
                        problems.append(("rejection not a string", line[:200], reply))
                elif cmd in ("read_page", "write_page", "create_page", "rename_page",
                             "create_row") and isinstance(reply.get("ok"), dict):
                    rel = reply["ok"].get("rel_path")
                    if isinstance(rel, str) and rel not in gen.known:
                        gen.known.append(rel)
            alive = app.proc.poll() is None
            bad = app.bad_lines()
        finally:
            rc = app.close()
        print(f"command fuzz: {sent} requests, {rejected} rejected", file=sys.stderr)
        self.assertTrue(alive, app.stderr()[-2000:])
        self.assertEqual(rc, 0, app.stderr()[-2000:])
        self.assertEqual(bad, [])
        self.assertEqual(problems, [])
        self.assertGreater(sent, 100)
        for d, before in outside.items():
            self.assertEqual(snapshot(d, skip=vault), before, f"{d} changed")

    def test_fixed_seed(self):
        self.phase(20261216)

    def test_fresh_seed(self):
        self.phase(int(os.environ.get("VELMOR_PROOF_SEED") or
                       random.SystemRandom().randrange(1 << 30)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
