#!/usr/bin/env python3
"""Resident memory of the headless runner stays flat: after a warm-up, 10,000
searches and 1,000 page writes (each re-indexed by the watcher) leave its
VmRSS within a generous margin of where it was. The figures themselves are
measured by bench/proof/memory_bench.py with the same run."""

import os
import shutil
import sys
import tempfile
import unittest

from velmor_test import scratch_fs
from velmor_test.vault_edits import measure_memory

MARGIN_KIB = 20 * 1024


class Memory(unittest.TestCase):
    def test_rss_stays_flat(self):
        tmp = tempfile.mkdtemp(prefix="velmor-proof-memory-")
        vault = os.path.join(tmp, "vault")
        os.makedirs(vault)
        # A memory file system where permitted: the page writes then cost no
        # disk flushes, and the run stays short.
        mounted = scratch_fs.mount_tmpfs(vault, "256m") is None
        try:
            samples = measure_memory(tmp)
        finally:
            if mounted:
                scratch_fs.unmount(vault)
            shutil.rmtree(tmp, ignore_errors=True)
        print("VmRSS: " + ", ".join(f"{label} {kib / 1024:.1f} MiB" for label, kib in samples),
              file=sys.stderr)
        rss = dict(samples)
        self.assertLess(rss["settled"] - rss["warmed up"], MARGIN_KIB)
        self.assertLess(rss["after churn"] - rss["warmed up"], MARGIN_KIB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
