#!/usr/bin/env python3
"""Quit benchmark of the desktop program: the time from the window's close request (or a
SIGTERM) to the process's exit, with an unsaved edit in the open page (the page writes it first)
and with nothing unsaved.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/quit/quit_bench.py [--runs N]

Needs DISPLAY (an Xvfb server) and WebKitWebDriver; each run starts a fresh app through the
end-to-end harness, types into a page, asks the program to end and polls /proc every 2 ms until
the process has gone.
"""

import argparse
import os
import signal
import statistics
import tempfile
import time

from velmor_test.processes import has_ended
from velmor_test.ui import wait_title
from velmor_test.webdriver import App
from velmor_test.xwindows import send_close_request


def one_run(way, edited):
    vault = tempfile.mkdtemp(prefix="velmor-quit-bench-")
    os.makedirs(os.path.join(vault, "pages"))
    with open(os.path.join(vault, "pages", "nota.md"), "w") as f:
        f.write("---\ntitle: Nota\n---\nprimeira linha\n")
    with App(vault=vault) as app:
        app.click(wait_title(app, "Nota"))
        app.wait_for(".bn-editor")
        app.wait_until(lambda: "primeira linha" in app.js("return document.body.innerText"))
        if edited:
            app.click(".bn-editor .bn-inline-content")
            app.keys(" palavra")
        [pid] = app.app_pids()
        start = time.monotonic()
        if way == "close":
            send_close_request(pid)
        else:
            os.kill(pid, signal.SIGTERM)
        while not has_ended(pid):
            time.sleep(0.002)
        took = time.monotonic() - start
    with open(os.path.join(vault, "pages", "nota.md")) as f:
        kept = "palavra" in f.read()
    return took, kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    print(f"load before: {os.getloadavg()}")
    for way in ("close", "SIGTERM"):
        for edited in (True, False):
            times, kept = [], []
            for _ in range(args.runs):
                t, k = one_run(way, edited)
                times.append(t * 1000)
                kept.append(k)
            label = f"{way}, {'unsaved edit' if edited else 'nothing unsaved'}"
            print(f"{label}: median {statistics.median(times):.0f} ms, max {max(times):.0f} ms"
                  + (f", edit in the file {sum(kept)}/{len(kept)}" if edited else ""))
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
