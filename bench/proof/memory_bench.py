#!/usr/bin/env python3
"""Resident memory (VmRSS) of the headless runner: after start-up over vaults
of several sizes (with the start-up time and a one-letter search, which
matches nearly every page), and across 10,000 searches and 1,000 page writes after a
warm-up (the run that tests/proof/memory_test.py checks, here on the disk
and with a larger vault).

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/proof/memory_bench.py
    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/proof/memory_bench.py --vault DIR [--runner PATH]

With --vault, the runner starts instead over a copy of an existing vault (for
example one written by bench/index's generator; the copy is made because
start-up lays out and seeds the vault), and the script gives its memory after
start-up (VmRSS, its anonymous part RssAnon, and PSS) and after ten `list_tree`
calls, with one-letter and common-word search times. --runner names another
build's `velmor-headless`, to compare two builds on the same vault.
"""

import argparse

import os
import shutil
import statistics
import tempfile
import time

from velmor_test.headless import Runner
from velmor_test.vault_edits import make_vault, measure_memory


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


def status_kib(pid):
    """VmRSS, RssAnon and PSS of a process, in KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon"):
                out[key] = int(value.split()[0])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                out["Pss"] = int(line.split()[1])
    return out


def existing_vault(source, runner, queries):
    tmp = tempfile.mkdtemp(prefix="velmor-bench-mem-")
    try:
        vault = os.path.join(tmp, "vault")
        shutil.copytree(source, vault, symlinks=True)
        t = time.monotonic()
        with Runner(vault, binary=runner) as app:
            app.ok("recording_state")
            elapsed = time.monotonic() - t
            started = status_kib(app.proc.pid)
            times = {}
            for q in queries:
                app.ok("search", {"query": q})  # warm
                runs = []
                for _ in range(7):
                    t = time.monotonic()
                    app.ok("search", {"query": q})
                    runs.append(time.monotonic() - t)
                times[q] = statistics.median(runs)
            for _ in range(10):
                app.ok("list_tree")
            listed = status_kib(app.proc.pid)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    mib = lambda d: " / ".join(f"{d[k] / 1024:.1f}" for k in ("VmRSS", "RssAnon", "Pss"))
    print(f"vault {source}")
    print(f"  start-up to first reply: {elapsed:.2f} s")
    print(f"  after start-up, VmRSS / RssAnon / PSS: {mib(started)} MiB")
    print(f"  after 10 list_tree calls: {mib(listed)} MiB")
    for q, median in times.items():
        print(f"  search {q!r}, median of 7: {median * 1000:.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vault")
    parser.add_argument("--runner")
    parser.add_argument("--queries", default="a,c,p,m,ba,de,pu,ôl")
    args = parser.parse_args()
    if args.vault:
        existing_vault(args.vault, args.runner, args.queries.split(","))
        return
    print("vault pages | start-up to first reply | VmRSS after start-up | "
          "one-letter search, median / max of 8")
    for pages in (0, 1_000, 10_000, 50_000):
        elapsed, rss, median, worst = startup(pages)
        print(f"{pages:>11,} | {elapsed * 1000:>8.0f} ms | {rss / 1024:.1f} MiB | "
              f"{median * 1000:.1f} / {worst * 1000:.1f} ms")
    tmp = tempfile.mkdtemp(prefix="velmor-bench-mem-")
    try:
        samples = measure_memory(tmp, pages=1_000, body_words=200)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("1,000 pages; warm-up of 1,000 searches and 100 writes, then 10,000 searches "
          "and 1,000 writes:")
    for label, kib in samples:
        print(f"  {label}: {kib / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
