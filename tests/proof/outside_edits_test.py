#!/usr/bin/env python3
"""Outside edits under load: while the headless runner serves a vault of
1,000 pages, another process creates, rewrites (in place and by
write-then-rename), renames and deletes 200 pages in bursts, and a search
runs every 50 ms. Afterwards every page on disk is found by its own word and
by nothing else, no word that left the vault is found, no search failed and
every changed path came in some "vault-changed" batch."""

import os
import random
import shutil
import sys
import tempfile
import unittest

from velmor_test.vault_edits import run_load


class OutsideEdits(unittest.TestCase):
    def check(self, seed):
        print(f"outside edits: seed {seed}", file=sys.stderr, flush=True)
        tmp = tempfile.mkdtemp(prefix="velmor-proof-load-")
        try:
            report = run_load(tmp, pages=1000, changes=200, seed=seed)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        print(f"{report['searches']} searches, {report['batches']} batches, "
              f"{report['counts']}", file=sys.stderr)
        self.assertEqual(report["editor_rc"], 0)
        self.assertEqual(report["runner_rc"], 0)
        self.assertEqual(report["bad_lines"], [])
        self.assertEqual(report["failed_searches"], [])
        self.assertGreater(report["searches"], 0)
        self.assertEqual(report["wrong"][:10], [], f"{len(report['wrong'])} words wrongly found")
        self.assertEqual(report["unreported"], [])

    def test_edits_under_load(self):
        # A fresh seed each run, printed; VELMOR_PROOF_SEED repeats one.
        seed = int(os.environ.get("VELMOR_PROOF_SEED") or random.SystemRandom().randrange(1 << 30))
        self.check(seed)


if __name__ == "__main__":
    unittest.main()
