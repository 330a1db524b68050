#!/usr/bin/env python3
"""Through the headless runner: two programs on one vault, whose read-modify-writes of one page
at the same moment each see the other's result, so no value either one set is lost; a page gone
from under a save written back inside the vault only; and the program's own temporary files left
by a killed write removed at the next start, nothing else."""

import json
import os
import shutil
import tempfile
import threading
import time
import unittest

from velmor_test.headless import WAIT, Runner


def start(vault):
    """A runner on vault whose HOME is the folder holding the vault."""
    return Runner(vault, home=os.path.dirname(os.path.abspath(vault)))


def pipelined(runner, requests):
    """Writes every request at once and returns the replies, in order."""
    lines = []
    for i, (cmd, args) in enumerate(requests):
        lines.append(json.dumps({"id": 1000 + i, "cmd": cmd, "args": args}))
    runner.send_raw("\n".join(lines).encode())
    return [runner.reply(1000 + i) for i in range(len(requests))]


def front_matter(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    head, _, body = text[4:].partition("\n---\n")
    keys = dict(line.split(": ", 1) for line in head.split("\n") if ": " in line and not line.startswith(" "))
    return keys, body


class TwoProgramsOnOneVault(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velmor-two-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.vault = os.path.join(self.dir, "vault")
        self.runners = []

    def runner(self):
        r = start(self.vault)
        self.runners.append(r)
        self.addCleanup(r.__exit__, None, None, None)
        return r

    def test_property_sets_of_one_row_from_two_programs_lose_nothing(self):
        # The second starts on the vault the first has laid out and seeded.
        a = self.runner()
        row = a.call("create_row", {"db": "meetings", "title": "Kickoff"})["ok"]["rel_path"]
        b = self.runner()
        b.call("list_tree")
        path = os.path.join(self.vault, row)
        for case in ("properties", "body against properties"):
            with self.subTest(case=case):
                if case == "properties":
                    first = [("set_row_property", {"relPath": row, "key": f"a{i}", "value": f"va{i}"})
                             for i in range(200)]
                    second = [("set_row_property", {"relPath": row, "key": f"b{i}", "value": f"vb{i}"})
                              for i in range(200)]
                    wanted = {f"a{i}" for i in range(200)} | {f"b{i}" for i in range(200)}
                else:
                    first = [("write_page", {"relPath": row, "body": f"corpo {i}\n", "title": None})
                             for i in range(100)]
                    second = [("set_row_property", {"relPath": row, "key": f"c{i}", "value": i})
                              for i in range(100)]
                    wanted = {f"c{i}" for i in range(100)}
                # Both programs start their runs within a few milliseconds of each other.
                replies = {}
                threads = [threading.Thread(target=lambda r=r, q=q: replies.__setitem__(id(r), pipelined(r, q)))
                           for r, q in ((a, first), (b, second))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                for got in replies.values():
                    self.assertEqual([r for r in got if "ok" not in r], [])
                keys, body = front_matter(path)
                self.assertEqual(sorted(wanted - set(keys)), [])
                if case != "properties":
                    self.assertEqual(body, "corpo 99\n")


class GonePages(unittest.TestCase):
    def test_a_page_gone_is_written_back_inside_the_vault_only(self):
        root = tempfile.mkdtemp(prefix="velmor-gone-")
        self.addCleanup(shutil.rmtree, root, True)
        vault = os.path.join(root, "vault")
        outside = os.path.join(root, "outside")
        os.makedirs(outside)
        r = start(vault)
        try:
            meta = {"id": "01J0000000000000000000000A", "title": "Sub", "tags": ["a", "b"]}
            # Its folders gone too: made again.
            got = r.call("restore_page", {"relPath": "pages/pai/sub.md", "meta": meta, "body": "corpo\n",
                                          "title": None})
            self.assertEqual(got["ok"]["body"], "corpo\n")
            self.assertEqual(got["ok"]["meta"]["id"], meta["id"])
            self.assertEqual(got["ok"]["meta"]["tags"], ["a", "b"])
            self.assertTrue(os.path.isfile(os.path.join(vault, "pages", "pai", "sub.md")))
            # Never over a file that is there.
            again = r.call("restore_page", {"relPath": "pages/pai/sub.md", "meta": meta, "body": "outro\n",
                                            "title": "Novo"})
            self.assertIn("err", again)
            with open(os.path.join(vault, "pages", "pai", "sub.md")) as f:
                self.assertIn("corpo", f.read())
            # A link on the way out of the vault: refused, nothing made outside.
            os.symlink(outside, os.path.join(vault, "pages", "fora"))
            refused = r.call("restore_page", {"relPath": "pages/fora/novo/x.md", "meta": meta, "body": "x\n",
                                              "title": None})
            self.assertIn("err", refused)
            self.assertEqual(os.listdir(outside), [])
        finally:
            r.close()


class StaleTemporaryFiles(unittest.TestCase):
    def test_only_the_programs_own_old_temporary_files_go(self):
        root = tempfile.mkdtemp(prefix="velmor-stale-")
        self.addCleanup(shutil.rmtree, root, True)
        vault = os.path.join(root, "vault")
        outside = os.path.join(root, "outside")
        os.makedirs(os.path.join(vault, "pages", "ideias"))
        os.makedirs(os.path.join(vault, "databases", "meetings"))
        os.makedirs(outside)
        old = time.time() - 3600
        removed = ["pages/.ideias.md.0A1B2C.tmp", "pages/ideias/.sub.md.ZZZZZZ.tmp",
                   "databases/meetings/._schema.yaml.ABCDEF.tmp", "pages/." + "x" * 200 + ".0A1B2C.tmp"]
        kept = ["pages/.ideias.md.0a1b2c.tmp",    # not the writer's letters
                "pages/.ideias.md.0A1B2.tmp",     # five letters
                "pages/.ideias.md.0A1B2CD.tmp",   # seven
                "pages/ideias.md.0A1B2C.tmp",     # no leading dot
                "pages/.ideias.md.0A1B2C.tmp.bak",
                "pages/.notas.txt.0A1B2C.tmp",    # not a file the program writes
                "pages/.md.0A1B2C.tmp",
                "pages/.ideias.md.0AIB2C.tmp",    # "I" is no letter of the alphabet
                "pages/ideias.md"]
        for rel in removed + kept:
            with open(os.path.join(vault, rel), "w") as f:
                f.write("x")
            os.utime(os.path.join(vault, rel), (old, old))
        # A temporary file of the right form written after the start is no leftover.
        fresh = os.path.join(vault, "pages", ".fresh.md.0A1B2C.tmp")
        # A folder and a link of that name, and a file reached through a link, stay.
        os.makedirs(os.path.join(vault, "pages", ".pasta.md.0A1B2C.tmp"))
        target = os.path.join(outside, ".fora.md.0A1B2C.tmp")
        with open(target, "w") as f:
            f.write("x")
        os.utime(target, (old, old))
        os.symlink(target, os.path.join(vault, "pages", ".link.md.0A1B2C.tmp"))
        os.symlink(outside, os.path.join(vault, "pages", "fora"))
        with open(fresh, "w") as f:
            f.write("x")
        os.utime(fresh, (time.time() + 3600, time.time() + 3600))

        r = start(vault)
        try:
            r.call("list_tree")
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline and any(os.path.exists(os.path.join(vault, p)) for p in removed):
                time.sleep(0.05)
            self.assertEqual([p for p in removed if os.path.exists(os.path.join(vault, p))], [])
            self.assertEqual([p for p in kept if not os.path.exists(os.path.join(vault, p))], [])
            self.assertTrue(os.path.exists(fresh))
            self.assertTrue(os.path.isdir(os.path.join(vault, "pages", ".pasta.md.0A1B2C.tmp")))
            self.assertTrue(os.path.islink(os.path.join(vault, "pages", ".link.md.0A1B2C.tmp")))
            self.assertTrue(os.path.exists(target))
        finally:
            r.close()


if __name__ == "__main__":
    unittest.main()
