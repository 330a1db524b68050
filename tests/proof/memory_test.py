#!/usr/bin/env python3
"""Resident memory of the headless runner stays flat: after a warm-up, 10,000
searches and 1,000 page writes (each re-indexed by the watcher) leave its
VmRSS within a generous margin of where it was. The figures themselves are
measured by bench/proof/memory_bench.py with the same run."""

import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scratch_fs  # noqa: E402
from headless_client import Runner  # noqa: E402
from vault_edits import FILLER, make_vault, word  # noqa: E402

MARGIN_KIB = 20 * 1024


def churn(app, rng, pages, searches, writes, batch=200):
    """`searches` searches and `writes` page writes, interleaved and pipelined
    `batch` requests at a time; every reply must be a success."""
    paths = sorted(pages)
    plan = ["search"] * searches + ["write"] * writes
    rng.shuffle(plan)
    for start in range(0, len(plan), batch):
        ids = []
        for op in plan[start:start + batch]:
            if op == "search":
                q = rng.random()
                query = (word(rng.randrange(len(paths))) if q < 0.7 else
                         rng.choice(FILLER) if q < 0.85 else
                         rng.choice(FILLER)[:2] if q < 0.95 else
                         '"NOT" OR -x* ' + rng.choice(FILLER))
                ids.append(app.send("search", {"query": query}))
            else:
                rel = rng.choice(paths)
                body = " ".join(rng.choice(FILLER) for _ in range(rng.randint(10, 400)))
                ids.append(app.send("write_page", {
                    "relPath": rel, "body": f"{body}\n\nPalavra única: {pages[rel]}.\n"}))
        for rid in ids:
            line = app.reply(rid)
            if "ok" not in line:
                raise AssertionError(f"request failed: {line}")


def measure(tmp, pages=300, searches=10_000, writes=1_000, seed=3, body_words=100):
    """Samples (label, VmRSS KiB) over one run: start, after the warm-up,
    after the churn and once the watcher has caught up."""
    vault = os.path.join(tmp, "vault")
    made = make_vault(vault, pages, seed, body_words)
    rng = random.Random(seed)
    samples = []
    with Runner(vault) as app:
        app.ok("list_tree")
        samples.append(("started", app.rss_kib()))
        churn(app, rng, made, searches // 10, writes // 10)
        app.wait_quiet(quiet=1.0)
        samples.append(("warmed up", app.rss_kib()))
        churn(app, rng, made, searches, writes)
        samples.append(("after churn", app.rss_kib()))
        app.wait_quiet(quiet=1.0)
        samples.append(("settled", app.rss_kib()))
        rc = app.close()
    if rc != 0:
        raise AssertionError(f"runner exited with {rc}")
    return samples


class Memory(unittest.TestCase):
    def test_rss_stays_flat(self):
        tmp = tempfile.mkdtemp(prefix="velmor-proof-memory-")
        vault = os.path.join(tmp, "vault")
        os.makedirs(vault)
        # A memory file system where permitted: the page writes then cost no
        # disk flushes, and the run stays short.
        mounted = scratch_fs.mount_tmpfs(vault, "256m") is None
        try:
            samples = measure(tmp)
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
