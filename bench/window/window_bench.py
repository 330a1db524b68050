#!/usr/bin/env python3
"""Large-vault benchmark of the desktop program in its real window, through the end-to-end
harness (WebKitWebDriver under Xvfb). For each vault size, each run starts a fresh app and
measures:

- first paint: from the process's start (/proc, 10 ms resolution) to the page's first
  contentful paint (Paint Timing, same wall clock); beside it the start-up of the headless
  runner on the same vault, from its start to its answer to a first command: the same
  start-up (the index rebuild above all) without a window;
- tree visible: from that paint to the moment a page row entered the sidebar (a mutation
  observer from when the harness gets the page; the row is drawn in the next frame), 0 when
  the row was there before that paint, so that the first paint shows the tree; when the rows
  are there at the first look, the figure is an upper bound;
- PSS of the app and every WebKit process it started, and the page's DOM element count, one
  second after the tree is visible;
- click → text: from a click on a page in the sidebar (timed in the page, at the click) to
  the first frame whose editor shows a line of that page's body; "first" is the first page
  opened after start-up (the editor's code loads then), "later" another page after it;
- palette: from the keydown of a query's last character in the search palette to the first
  frame that lists its hits (the palette's 150 ms pause included), beside the search
  command's own time through the bridge (median of three calls made just before); the query
  is a common word of the vault (the one found in most of 300 sampled pages) or --query;
- typing: one key every 100 ms for 15 s at the end of the open page; the longest gap
  between two keydowns reaching the page, how many gaps were over 250 ms, and whether every
  typed character reached the page file (waited for up to 180 s after the last key). Typing
  without a pause never lets the 800 ms autosave run, so a second pass types the same 150 keys
  in bursts of 20 with 1.2 s between bursts: each burst's save, and the tree and database
  reload that its vault change causes, land while the next burst is typed; its gaps are
  those inside the bursts.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/window/window_bench.py \\
        [--pages 0,10000,50000] [--runs 3] [--body-bytes 3900] [--vaults DIR] [--type-seconds 15] \\
        [--empty small|generated] [--query WORD]

Vaults come from bench/index's generator (build/bench/index/velmor_gen_vault, seed 1), with
bodies of about --body-bytes bytes; 30 % of the generated pages are database rows, the rest
the page tree. Size 0 is a fresh vault per run holding two short pages (or, with --empty
generated, three generated pages with bodies of --body-bytes). --vaults keeps the
generated vaults in DIR and reuses them on the next invocation; they are only read: the runs
of one size work on a copy of its vault (the app writes the meetings database into it and the
typing writes pages), made in a temporary folder beside DIR. Needs DISPLAY (an Xvfb server)
and WebKitWebDriver.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from velmor_test.headless import Runner
from velmor_test.processes import app_processes, comm, process_start_epoch, pss_kib
from velmor_test.ui import CTRL, END, ESCAPE, chord, element, ref
from velmor_test.webdriver import App

GAP_MS = 250
# Typing with saves: bursts of 20 keys (2 s) with 1.2 s between them, past the 800 ms autosave
# delay, so that each save and the reload its vault change causes come while typing goes on.
SAVE_BURST = 20
SAVE_PAUSE = 1.2
# How long after the last key the typed text may take to reach the file.
SAVE_WAIT = 180
TYPED = "velmorbench"

# A row of the page tree: its toggle carries one of these tooltips.
ROW_CSS = 'aside button[title="Colapsar"], aside button[title="Expandir"]'

# The tree is visible from the frame after its first row entered the DOM (a mutation observer
# gives that moment): 0 when the row was there before the first contentful paint, that is when
# the first paint shows the tree. When the row is there at the first look the figure is the
# time of that look, an upper bound.
TREE_VISIBLE = """const [rowCss, done] = arguments;
    const paint = () => {
      const p = performance.getEntriesByType('paint');
      const fcp = p.find((e) => e.name === 'first-contentful-paint') || p[0];
      return fcp ? fcp.startTime : null;
    };
    let rowAt = null;
    const look = () => { if (rowAt === null && document.querySelector(rowCss)) rowAt = performance.now(); };
    look();
    const firstLook = rowAt !== null;
    const observer = new MutationObserver(look);
    observer.observe(document, {subtree: true, childList: true});
    const poll = () => {
      look();
      if (rowAt !== null && paint() !== null) {
        observer.disconnect();
        done({at: Math.max(0, rowAt - paint()), firstLook});
        return;
      }
      requestAnimationFrame(poll);
    };
    poll();"""

# Starts timing at the click (capture phase, before the app sees it) and stops at the first
# animation frame whose editor shows the text.
TIME_OPEN = """const [button, text, done] = arguments;
    let t0 = null;
    const poll = () => {
      const editor = document.querySelector('.bn-editor');
      if (t0 !== null && editor && editor.textContent.includes(text)) done(performance.now() - t0);
      else requestAnimationFrame(poll);
    };
    button.addEventListener('click', () => { t0 = performance.now(); requestAnimationFrame(poll); },
                            {capture: true, once: true});
    button.click();"""

SEARCH = """const [query, done] = arguments;
    const t0 = performance.now();
    window.webkit.messageHandlers.velmor.postMessage(JSON.stringify({cmd: 'search', args: {query}}))
      .then((text) => done({ms: performance.now() - t0, hits: JSON.parse(text).map((h) => h.rel_path)}),
            (e) => done({ms: performance.now() - t0, error: String(e && e.message || e)}));"""

# Records the last keydown in the palette's field and the first frame after it that lists the
# expected hits.
WATCH_PALETTE = """const [field, want] = arguments;
    window.__palette = {lastKey: null, shown: null};
    field.addEventListener('keydown', () => { window.__palette.lastKey = performance.now(); window.__palette.shown = null; },
                           {capture: true});
    const hits = () => [...document.querySelectorAll('.fixed button .font-mono')].map((e) => e.textContent);
    const poll = () => {
      const w = window.__palette;
      if (w.lastKey !== null && w.shown === null && field.value === want.query
          && JSON.stringify(hits()) === JSON.stringify(want.hits)) w.shown = performance.now();
      requestAnimationFrame(poll);
    };
    poll();"""

WATCH_KEYS = """window.__keys = [];
    document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.__keys.push(performance.now()); },
                              {capture: true});"""


def generate(build, folder, pages, body_bytes):
    if os.path.isdir(os.path.join(folder, "pages")):
        return
    tool = os.path.join(build, "bench", "index", "velmor_gen_vault")
    tmp = folder + ".part"
    subprocess.run(["rm", "-rf", tmp], check=True)
    subprocess.run([tool, tmp, str(pages), "1", str(body_bytes)], check=True, stdout=subprocess.DEVNULL)
    os.rename(tmp, folder)


def headless_startup(build, vault, timeout):
    """Seconds from starting the headless runner on `vault` to its answer to a first command."""
    with tempfile.TemporaryDirectory(prefix="velmor-window-bench-home-") as home:
        start = time.monotonic()
        runner = Runner(vault, home=home, binary=os.path.abspath(os.path.join(build, "velmor-headless")))
        try:
            runner.ok("recording_state", wait=timeout)
            return time.monotonic() - start
        finally:
            runner.close(wait=timeout)


def small_vault(folder):
    os.makedirs(os.path.join(folder, "pages"), exist_ok=True)
    with open(os.path.join(folder, "pages", "uma.md"), "w", encoding="utf-8") as f:
        f.write("---\nid: 01J0000000000000000000000U\ntitle: Uma página\n---\n# Uma página\n\n"
                "Notas curtas sobre o projeto e os próximos passos.\n")
    with open(os.path.join(folder, "pages", "outra.md"), "w", encoding="utf-8") as f:
        f.write("---\nid: 01J0000000000000000000000V\ntitle: Outra página\n---\n# Outra página\n\n"
                "Decisões da reunião de planejamento do trimestre.\n")


def body_of(text):
    return text[text.index("\n---\n", 3) + 5:] if text.startswith("---\n") else text


def body_line(path):
    """A line of the page's body that the editor shows as written: the first paragraph or list
    item after the title heading, cut to 40 characters."""
    with open(path, encoding="utf-8") as f:
        text = body_of(f.read())
    for line in text.split("\n")[1:]:
        line = line.strip()
        if line and not line.startswith("#"):
            return line[2:42] if line.startswith("- ") else line[:40]
    raise ValueError(path)


def pages_to_open(app, vault, count, skip):
    """Top-level pages near the top of the tree (so drawn without scrolling), with a string
    title and a body line each: (title, rel_path, line)."""
    tree = app.invoke("list_tree")["ok"]
    found = []
    for node in tree[skip:]:
        title = node["title"]
        path = os.path.join(vault, node["rel_path"])
        if not title or "'" in title or '"' in title:
            continue
        try:
            found.append((title, node["rel_path"], body_line(path)))
        except (OSError, ValueError):
            continue
        if len(found) == count:
            break
    return found, count_nodes(tree)


def count_nodes(nodes):
    return sum(1 + count_nodes(n["children"]) for n in nodes)


def row_button(app, title):
    return app.wait_for(f'aside button[title="{title}"]', timeout=120)


def time_click(app, title, line):
    return app.js_async(TIME_OPEN, ref(row_button(app, title)), line) / 1000.0


def common_word(vault, sample=300):
    """A common word of the vault, as the palette's query: of the words of four letters or more,
    the one found in most of the first `sample` page files (in walking order)."""
    counts = {}
    seen = 0
    for folder, _, files in sorted(os.walk(vault)):
        for name in sorted(files):
            if not name.endswith(".md") or name.startswith("_") or seen == sample:
                continue
            seen += 1
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                words = {w.strip(",.?;:!'\"").lower() for w in body_of(f.read()).split()}
            for w in words:
                if len(w) >= 4 and w.isalpha():
                    counts[w] = counts.get(w, 0) + 1
    return max(sorted(counts), key=lambda w: counts[w])


def measure_palette(app, query):
    natives = []
    hits = None
    for _ in range(3):
        answer = app.js_async(SEARCH, query)
        if "error" in answer:
            raise RuntimeError(answer["error"])
        natives.append(answer["ms"] / 1000.0)
        hits = answer["hits"]
    chord(app, CTRL, "k")
    field = app.wait_for("input[placeholder='Buscar no vault…']")
    app.js(WATCH_PALETTE, ref(field), {"query": query, "hits": hits})
    app.type(field, query)
    app.wait_until(lambda: app.js("return window.__palette.shown !== null"), timeout=120)
    shown = app.js("return window.__palette.shown - window.__palette.lastKey") / 1000.0
    app.keys(ESCAPE)
    app.wait_until(lambda: not app.find_all("input[placeholder='Buscar no vault…']"))
    return shown, statistics.median(natives), len(hits)


def measure_typing(app, file_path, seconds, burst=None, pause=0.0):
    """Types one key every 100 ms at the end of the open page for `seconds` of typing; with
    `burst`, stops for `pause` seconds after every `burst` keys, long enough for the autosave,
    its write and the vault change it raises to land while the next burst is typed. Returns the
    longest gap between two keys of one burst reaching the page, how many such gaps were over
    GAP_MS, their number, and how long after the last key the file held every typed key (None
    when it did not within SAVE_WAIT seconds)."""
    app.click(element(app.js(
        "const blocks = [...document.querySelectorAll('.bn-editor .bn-block-content')]"
        ".filter((b) => b.textContent.trim() !== '');"
        "return blocks[blocks.length - 1].querySelector('.bn-inline-content') || blocks[blocks.length - 1];")))
    # Ctrl+End: the end of the document (End alone stops at the end of a wrapped line).
    chord(app, CTRL, END)
    app.js(WATCH_KEYS)
    count = int(seconds * 10)
    # A text no earlier run typed: runs on a kept vault type into the same pages.
    stamp, tag = time.time_ns() // 1000, ""
    while stamp:
        stamp, digit = divmod(stamp, 26)
        tag += chr(ord("a") + digit)
    typed = ((tag + TYPED) * (count // len(TYPED) + 1))[:count]
    start = time.monotonic()
    for i, ch in enumerate(typed):
        due = start + i * 0.1 + (i // burst * pause if burst else 0)
        delay = due - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        app.keys(ch)
    last = time.monotonic()
    app.wait_until(lambda: app.js("return window.__keys.length") >= count, timeout=120)
    keys = app.js("return window.__keys")
    gaps = [(keys[i] - keys[i - 1]) / 1000.0 for i in range(1, count) if not burst or i % burst]
    saved = None
    deadline = last + SAVE_WAIT
    while time.monotonic() < deadline:
        with open(file_path, encoding="utf-8") as f:
            if typed in f.read():
                saved = time.monotonic() - last
                break
        time.sleep(0.05)
    return max(gaps), sum(g > GAP_MS / 1000.0 for g in gaps), len(gaps), saved


def one_run(build, vault, run, type_seconds, timeout, query):
    figures = {"start-up without window": headless_startup(build, vault, timeout)}
    with App(vault=vault, timeout=timeout) as app:
        app._s("/timeouts", {"script": timeout * 1000})
        visible = app.js_async(TREE_VISIBLE, ROW_CSS)
        origin, paint = app.js("""const p = performance.getEntriesByType('paint');
            const fcp = p.find((e) => e.name === 'first-contentful-paint') || p[0];
            return [performance.timeOrigin, fcp.startTime];""")
        pids = app_processes(app.driver.pid)
        start = min(process_start_epoch(p) for p in pids if comm(p).startswith("velmor-local"))
        figures["first paint"] = (origin + paint) / 1000.0 - start
        figures["tree visible after paint"] = visible["at"] / 1000.0
        figures["tree at first look"] = visible["firstLook"]
        time.sleep(1.0)
        figures["PSS MiB"] = sum(pss_kib(p) for p in app_processes(app.driver.pid)) / 1024.0
        figures["web process MiB"] = sum(pss_kib(p) for p in app_processes(app.driver.pid)
                                         if comm(p).startswith("WebKitWebProces")) / 1024.0
        figures["DOM elements"] = app.js("return document.getElementsByTagName('*').length")

        pages, nodes = pages_to_open(app, vault, 2, skip=2 * run)
        figures["tree nodes"] = nodes
        # The harness's own listing above hands the whole tree to the page and back; let the
        # web process settle so that the click does not pay for it.
        time.sleep(1.0)
        (first_title, _, first_line), (later_title, later_path, later_line) = pages
        figures["click → text, first"] = time_click(app, first_title, first_line)
        figures["click → text, later"] = time_click(app, later_title, later_line)

        shown, native, hits = measure_palette(app, query or common_word(vault))
        figures["palette hits shown"] = shown
        figures["search command"] = native
        figures["palette hits"] = hits

        for name, burst in (("typing", None), ("typing with saves", SAVE_BURST)):
            gap, over, count, saved = measure_typing(app, os.path.join(vault, later_path), type_seconds,
                                                     burst, SAVE_PAUSE)
            figures[f"{name}: longest gap"] = gap
            figures[f"{name}: gaps over {GAP_MS} ms"] = f"{over} of {count}"
            figures[f"{name}: in the file after last key"] = saved if saved is not None else f"not in {SAVE_WAIT} s"
    return figures


def show(value):
    if isinstance(value, bool) or isinstance(value, str):
        return str(value)
    if isinstance(value, int):
        return f"{value:,}"
    return f"{value:.3f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", default="0,10000,50000", help="vault sizes, comma-separated")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--body-bytes", type=int, default=3900)
    parser.add_argument("--vaults", help="folder that keeps the generated vaults between invocations")
    parser.add_argument("--type-seconds", type=float, default=15)
    parser.add_argument("--timeout", type=int, default=300, help="seconds any one wait may take")
    parser.add_argument("--empty", choices=["small", "generated"], default="small",
                        help="size 0: two short pages, or three generated pages of --body-bytes, so "
                             "that opening a page there costs what opening one of the large vaults' does")
    parser.add_argument("--query", help="the palette's query (default: a common word of the vault)")
    args = parser.parse_args()
    # Stopped from outside, the run still closes its app, driver and bus.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = os.environ.get("VELMOR_BUILD_DIR", "build")
    store = args.vaults
    if store:
        os.makedirs(store, exist_ok=True)
    # Beside the kept vaults, so that their copies stay on the same disk.
    with tempfile.TemporaryDirectory(prefix="velmor-window-bench-", dir=os.path.dirname(os.path.abspath(store))
                                     if store else None) as tmp:
        store = store or tmp
        with open("/proc/loadavg") as f:
            print(f"load at start: {f.read().split()[:3]}", flush=True)
        for pages in [int(p) for p in args.pages.split(",")]:
            runs = []
            for run in range(args.runs):
                if pages == 0 and args.empty == "generated":
                    vault = os.path.join(tmp, f"small-{run}")
                    generate(build, vault, 3, args.body_bytes)
                elif pages == 0:
                    vault = os.path.join(tmp, f"small-{run}")
                    small_vault(vault)
                elif run == 0:
                    kept = os.path.join(store, f"vault-{pages}-{args.body_bytes}")
                    generate(build, kept, pages, args.body_bytes)
                    vault = os.path.join(tmp, f"copy-{pages}")
                    subprocess.run(["cp", "-a", kept, vault], check=True)
                figures = one_run(build, vault, run if pages else 0, args.type_seconds, args.timeout, args.query)
                with open("/proc/loadavg") as f:
                    figures["load"] = float(f.read().split()[0])
                runs.append(figures)
                print(f"{pages:,} pages, run {run + 1}: " + json.dumps(figures, ensure_ascii=False), flush=True)
            if pages:
                subprocess.run(["rm", "-rf", vault], check=True)
            print(f"== {pages:,} pages ({args.runs} runs, {runs[0]['tree nodes']:,} tree nodes)")
            for name in runs[0]:
                values = [r[name] for r in runs]
                numbers = [v for v in values if isinstance(v, (int, float)) and not isinstance(v, bool)]
                if len(numbers) == len(values):
                    print(f"   {name:<30} median {show(statistics.median(values))}"
                          f"  (min {show(min(values))}, max {show(max(values))})")
                else:
                    print(f"   {name:<30} " + ", ".join(show(v) for v in values))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
