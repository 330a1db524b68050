#!/usr/bin/env python3
"""The headless runner over a vault holding what users' vaults really hold:
a FIFO and a link to /dev/zero named like pages, dangling links, unreadable
pages, a folder link that leads outside the vault. Start-up answers, the
listings list every other page and the search index stays inside."""

import os
import shutil
import tempfile
import unittest

from velmor_test.headless import Runner
from velmor_test.pages import write


class OddEntries(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-proof-odd-")
        self.vault = os.path.join(self.tmp, "vault")
        self.outside = os.path.join(self.tmp, "elsewhere")
        self.app = None

    def tearDown(self):
        if self.app:
            rc = self.app.close()
            self.assertEqual(rc, 0, self.app.stderr())
        shutil.rmtree(self.tmp, ignore_errors=True)

    def at(self, rel):
        return os.path.join(self.vault, rel)

    def test_start_up_and_listings_over_odd_entries(self):
        write(self.at("pages/plano.md"), "---\ntitle: Plano\n---\nfarol\n")
        write(self.at("pages/quebrada.md"), "---\ntitle: [\n---\nfarol\n")
        write(self.at("pages/latin1.md"), b"farol \xe3\n")
        os.mkfifo(self.at("pages/fila.md"))
        os.symlink("/dev/zero", self.at("pages/zero.md"))
        os.symlink(self.at("pages/nada.md"), self.at("pages/pendente.md"))
        write(self.at("databases/meetings/_schema.yaml"), "name: Meetings\nproperties: []\n")
        write(self.at("databases/meetings/kickoff.md"), "---\ntitle: Kickoff\n---\nfarol\n")
        os.mkfifo(self.at("databases/meetings/fila.md"))
        write(os.path.join(self.outside, "segredo.md"), "farol lá fora\n")
        os.symlink(self.outside, self.at("stuff"))

        app = self.app = Runner(self.vault)
        tree = app.ok("list_tree")
        self.assertEqual([(n["rel_path"], n["title"]) for n in tree],
                         [("pages/latin1.md", "latin1"), ("pages/plano.md", "Plano"),
                          ("pages/quebrada.md", "quebrada")])
        rows = app.ok("list_rows", {"db": "meetings"})
        self.assertEqual([r["rel_path"] for r in rows], ["databases/meetings/kickoff.md"])
        self.assertEqual([d["row_count"] for d in app.ok("list_databases")], [1])
        hits = sorted(h["rel_path"] for h in app.ok("search", {"query": "farol"}))
        self.assertEqual(hits, ["databases/meetings/kickoff.md", "pages/plano.md"])
        for rel in ("pages/fila.md", "pages/zero.md", "pages/pendente.md"):
            with self.subTest(rel=rel):
                self.assertEqual(app.err("read_page", {"relPath": rel}), f"not found: {rel}")

        # Made while running, a FIFO named like a page is reported and
        # passed over; the index and the listings keep answering.
        seen = len(app.events("vault-changed"))
        os.mkfifo(self.at("pages/nova.md"))
        app.wait_event("vault-changed", lambda paths: "pages/nova.md" in paths, after=seen)
        self.assertEqual(len(app.ok("list_tree")), 3)
        self.assertEqual(len(app.ok("search", {"query": "farol"})), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
