#!/usr/bin/env python3
"""Outside edits at full size: the headless runner over 10,000 pages while
another process makes 2,000 changes in bursts (creations, rewrites in place
and by write-then-rename, renames, deletions) and a search runs every 50 ms.
Prints the start-up time, the search latencies under load, how long the
watcher took to settle after the last change, resident memory and the
correctness findings (which must all be empty).

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/proof/outside_edits_bench.py [pages] [changes] [seed]
"""

import json
import shutil
import sys
import tempfile

from velmor_test.vault_edits import run_load


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    changes = int(sys.argv[2]) if len(sys.argv) > 2 else 2_000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    tmp = tempfile.mkdtemp(prefix="velmor-bench-load-")
    try:
        r = run_load(tmp, pages, changes, seed)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"pages {pages}, changes {changes} ({json.dumps(r['counts'])}), seed {seed}")
    print(f"start-up to first reply (index of every page): {r['startup_s'] * 1000:.0f} ms")
    print(f"edits took {r['edit_s']:.1f} s; {r['batches']} vault-changed batches; "
          f"last batch {r['settle_s'] * 1000:.0f} ms after the editor ended")
    print(f"{r['searches']} searches during the edits: median {r['search_median_ms']:.2f} ms, "
          f"95th percentile {r['search_p95_ms']:.2f} ms, max {r['search_max_ms']:.2f} ms")
    print(f"VmRSS {r['rss_start_kib'] / 1024:.1f} MiB after start-up, "
          f"{r['rss_end_kib'] / 1024:.1f} MiB at the end")
    problems = {k: r[k] for k in ("failed_searches", "wrong", "unreported", "bad_lines") if r[k]}
    print(f"pages on disk {r['pages_on_disk']}; problems: {len(problems)} kinds")
    for kind, items in problems.items():
        print(f"  {kind}: {len(items)}, first: {items[:3]}")
    return 1 if problems or r["runner_rc"] or r["editor_rc"] else 0


if __name__ == "__main__":
    sys.exit(main())
