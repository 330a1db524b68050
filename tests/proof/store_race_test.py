#!/usr/bin/env python3
"""Two headless runners on one vault, each retitling its own pages to one
title at once, then each creating pages of one title at once: every call
succeeds, every page keeps its own file and its own text."""

import glob
import os
import shutil
import tempfile
import threading
import unittest

from velmor_test.headless import Runner

EACH = 150


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class TwoRunners(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-proof-race-")
        self.vault = os.path.join(self.tmp, "vault")
        self.apps = []

    def tearDown(self):
        for app in self.apps:
            self.assertEqual(app.close(), 0, app.stderr())
        shutil.rmtree(self.tmp, ignore_errors=True)

    def at_once(self, calls):
        """Sends each runner's requests, pipelined, from threads started
        together; returns each runner's reply lines in request order."""
        start = threading.Barrier(len(calls))
        replies = [None] * len(calls)

        def run(i, app, requests):
            start.wait()
            ids = [app.send(cmd, args) for cmd, args in requests]
            replies[i] = [app.reply(rid) for rid in ids]

        threads = [threading.Thread(target=run, args=(i, app, reqs))
                   for i, (app, reqs) in enumerate(calls)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return replies

    def test_same_title_from_two_programs(self):
        self.apps = [Runner(self.vault), Runner(self.vault)]
        mine = {}  # rel_path -> body, per runner
        for n, app in enumerate(self.apps):
            pages = {}
            for i in range(EACH):
                rel = app.ok("create_page", {"title": f"Runner {n} page {i}"})["rel_path"]
                body = f"Texto {n}.{i} que não pode sumir.\n"
                app.ok("write_page", {"relPath": rel, "body": body})
                pages[rel] = body
            mine[n] = pages

        replies = self.at_once([(app, [("rename_page", {"relPath": rel, "newTitle": "Same"})
                                       for rel in mine[n]])
                                for n, app in enumerate(self.apps)])
        moved = {}
        for n, lines in enumerate(replies):
            for rel, line in zip(mine[n], lines):
                self.assertIn("ok", line, line)
                self.assertNotIn(line["ok"]["rel_path"], moved)
                self.assertEqual(line["ok"]["body"], mine[n][rel])
                moved[line["ok"]["rel_path"]] = mine[n][rel]
        files = sorted(glob.glob(os.path.join(self.vault, "pages", "*.md")))
        self.assertEqual(len(files), 2 * EACH)
        for rel, body in moved.items():
            self.assertTrue(read(os.path.join(self.vault, rel)).endswith("---\n" + body), rel)

        replies = self.at_once([(app, [("create_page", {"title": "Same"})] * EACH)
                                for app in self.apps])
        made = [line["ok"] for lines in replies for line in lines]
        self.assertEqual(len({page["rel_path"] for page in made}), 2 * EACH)
        self.assertEqual(len(glob.glob(os.path.join(self.vault, "pages", "*.md"))), 4 * EACH)
        ids = {self.apps[0].ok("read_page", {"relPath": page["rel_path"]})["id"] for page in made}
        self.assertEqual(ids, {page["id"] for page in made})
        self.assertEqual(len(ids), 2 * EACH)
        # The retitled pages were not touched by the creations.
        for rel, body in moved.items():
            self.assertEqual(self.apps[1].ok("read_page", {"relPath": rel})["body"], body)


if __name__ == "__main__":
    unittest.main(verbosity=2)
