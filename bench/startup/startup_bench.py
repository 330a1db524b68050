#!/usr/bin/env python3
"""Start-up benchmark of the desktop program: time from process start to the
page's first contentful paint, with an empty vault and with a 10,000-page
vault, and the memory (PSS) of all of the app's processes once the page has
painted.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/startup/startup_bench.py [--runs N] [--pages N]

Needs DISPLAY (an Xvfb server) and WebKitWebDriver; each run starts a fresh
app through the end-to-end harness. The process start comes from
/proc/<pid>/stat (clock-tick resolution, 10 ms), the paint from the page's
Paint Timing entry on the same wall clock.
"""

import argparse
import os
import statistics
import tempfile
import time

from velmor_test.processes import app_processes, comm, process_start_epoch, pss_kib
from velmor_test.webdriver import App


def make_vault(root, pages):
    body = ("Notas de reunião sobre o projeto, com decisões e próximos passos. " * 30)[:2000]
    os.makedirs(os.path.join(root, "pages"), exist_ok=True)
    for i in range(pages):
        with open(os.path.join(root, "pages", f"pagina-{i:05d}.md"), "w") as f:
            f.write(f"---\nid: 01J{i:023d}\ntitle: Página {i}\n---\n{body}\n")


def one_run(vault):
    with App(vault=vault) as app:
        app.wait_until(lambda: app.js("return performance.getEntriesByType('paint').length") > 0, timeout=60)
        origin, paint = app.js("""const p = performance.getEntriesByType('paint');
            const fcp = p.find((e) => e.name === 'first-contentful-paint') || p[0];
            return [performance.timeOrigin, fcp.startTime];""")
        pids = app_processes(app.driver.pid)
        start = min(process_start_epoch(p) for p in pids if comm(p).startswith("velmor-local"))
        time.sleep(1.0)  # let the page settle before measuring memory
        memory = {p: (comm(p), pss_kib(p)) for p in pids}
        return (origin + paint) / 1000.0 - start, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pages", type=int, default=10000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="velmor-bench-") as tmp:
        big = os.path.join(tmp, "big")
        make_vault(big, args.pages)
        for name, vault_of in (("empty vault", lambda i: os.path.join(tmp, f"empty-{i}")),
                               (f"{args.pages:,}-page vault", lambda i: big)):
            times, totals, last = [], [], None
            for i in range(args.runs):
                seconds, memory = one_run(vault_of(i))
                times.append(seconds)
                totals.append(sum(kib for _, kib in memory.values()))
                last = memory
            print(f"{name}: first paint {statistics.median(times):.2f} s median "
                  f"(min {min(times):.2f}, max {max(times):.2f}, {args.runs} runs); "
                  f"PSS {statistics.median(totals) / 1024:.0f} MiB median")
            for pid, (command, kib) in sorted(last.items()):
                print(f"    {command:<24} {kib / 1024:7.1f} MiB")


if __name__ == "__main__":
    main()
