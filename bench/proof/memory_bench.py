#!/usr/bin/env python3
"""Resident memory (VmRSS) of the headless runner: after start-up over vaults
of several sizes (with the start-up time and a one-letter search, which
matches nearly every page), and across 10,000 searches and 1,000 page writes after a
warm-up (the run that tests/proof/memory_test.py checks, here on the disk
and with a larger vault).

    VELMOR_BUILD_DIR=build python3 bench/proof/memory_bench.py
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "proof"))
from headless_client import Runner  # noqa: E402
from memory_test import measure  # noqa: E402
from vault_edits import make_vault  # noqa: E402


def startup(pages):
    tmp = tempfile.mkdtemp(prefix="velmor-bench-mem-")
    try:
        make_vault(os.path.join(tmp, "vault"), pages)
        t = time.monotonic()
        with Runner(os.path.join(tmp, "vault")) as app:
            app.ok("recording_state")
            elapsed = time.monotonic() - t
            rss = app.rss_kib()
            letter = []
            for q in "aeioprst":
                t = time.monotonic()
                app.ok("search", {"query": q})
                letter.append(time.monotonic() - t)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return elapsed, rss, statistics.median(letter), max(letter)


def main():
    print("vault pages | start-up to first reply | VmRSS after start-up | "
          "one-letter search, median / max of 8")
    for pages in (0, 1_000, 10_000, 50_000):
        elapsed, rss, median, worst = startup(pages)
        print(f"{pages:>11,} | {elapsed * 1000:>8.0f} ms | {rss / 1024:.1f} MiB | "
              f"{median * 1000:.1f} / {worst * 1000:.1f} ms")
    tmp = tempfile.mkdtemp(prefix="velmor-bench-mem-")
    try:
        samples = measure(tmp, pages=1_000, body_words=200)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("1,000 pages; warm-up of 1,000 searches and 100 writes, then 10,000 searches "
          "and 1,000 writes:")
    for label, kib in samples:
        print(f"  {label}: {kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
