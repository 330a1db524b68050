#!/usr/bin/env python3
"""Large pages in the real window: how long a click on a page of 100 KB, 300 KB, 1 MB or 5 MB
takes to show its text, the longest frames during and after the open, typing in the page, its
save, and the web process's memory, each beside a 4 KB page opened the same way in the same
run (the editor already loaded by a first open).

Pages are built from real markdown documents (the READMEs and docs under ui/node_modules and
the Node.js and npm documentation of the machine, or --corpus folders), concatenated in a fixed
order without repeats; each page starts with a title heading and a line naming it, the line
the open waits for.

For each page, in one app:
- click → text: from the click on its row (timed in the page, at the click) to the end of the
  first frame whose editor holds that line (the next animation frame after the one that saw it:
  the frame that lays out and paints the text);
- the page load's own spans ("velmor:parse", "velmor:show", ...) from the page's timeline;
- frames: the longest gap between two animation frames from the click until the page has been
  quiet for 2 s, and the longest after the text was shown;
- typing (--type-pages): 30 keys, one per 100 ms, into the first paragraph on screen, then the
  800 ms pause and its save: the longest time from a keydown to the next frame, the longest
  frame gap while typing and during the save, and whether the keys reached the file;
- web process PSS once the page has settled.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/window/large_page_bench.py [--sizes 100,300,1000,5000]
        [--type-pages 1000,5000] [--corpus DIR,...] [--runs 1]

Needs DISPLAY (an Xvfb server) and WebKitWebDriver.
"""

import argparse
import glob
import hashlib
import json
import os
import signal
import sys
import tempfile
import time

from velmor_test.paths import SOURCE
from velmor_test.processes import app_processes, comm, pss_kib
from velmor_test.ui import END, element, ref
from velmor_test.webdriver import App

SMALL_KB = 4
CORPUS = [os.path.join(SOURCE, "ui", "node_modules"), "/usr/share/doc/nodejs", "/usr/lib/node_modules/npm/docs"]

# Frames from now on: every animation frame's time, kept in window.__frames.
WATCH_FRAMES = """if (window.__frames) { window.__frames.length = 0; return; }
    window.__frames = [];
    const tick = (t) => { window.__frames.push(performance.now()); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);"""

# From the click (capture phase, before the app sees it) to the frame after the first one whose
# editor holds the text.
TIME_OPEN = """const [button, text, done] = arguments;
    performance.clearMeasures();
    let t0 = null;
    let seen = null;
    const poll = () => {
      const editor = document.querySelector('.bn-editor');
      if (seen !== null) { done({shown: performance.now() - t0, seen: seen - t0, t0}); return; }
      if (t0 !== null && editor && editor.textContent.includes(text)) seen = performance.now();
      requestAnimationFrame(poll);
    };
    button.addEventListener('click', () => { t0 = performance.now(); requestAnimationFrame(poll); },
                            {capture: true, once: true});
    button.click();"""

SPANS = """const out = {};
    for (const m of performance.getEntriesByType('measure')) {
      if (!m.name.startsWith('velmor:')) continue;
      const name = m.name.slice(7);
      const s = out[name] || (out[name] = {total: 0, longest: 0, count: 0});
      s.total += m.duration; s.longest = Math.max(s.longest, m.duration); s.count += 1;
    }
    return out;"""

WATCH_KEYS = """window.__keys = [];
    document.addEventListener('keydown', (e) => { if (e.key.length === 1) window.__keys.push(performance.now()); },
                              {capture: true});"""

TITLE_LINE = "Esta página de {kb} reúne documentos reais."


def corpus_files(folders):
    seen = set()
    files = []
    for folder in folders:
        for path in sorted(glob.glob(os.path.join(folder, "**", "*.md"), recursive=True)):
            try:
                if os.path.getsize(path) < 2048:
                    continue
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except (OSError, UnicodeDecodeError):
                continue
            digest = hashlib.sha1(text.encode()).hexdigest()
            if digest in seen:
                continue
            seen.add(digest)
            files.append(strip_front_matter(text).replace("\r\n", "\n"))
    return files


def strip_front_matter(text):
    if text.startswith("---\n"):
        end = text.find("\n---\n", 4)
        if end >= 0:
            return text[end + 5:]
    return text


def page_body(files, kb):
    """A body of about `kb` KB: the title heading and line, then whole documents in order (the
    last one cut at a line)."""
    want = kb * 1024
    parts = [f"# Página de {kb} KB\n\n{TITLE_LINE.format(kb=f'{kb} KB')}\n\n"]
    size = len(parts[0].encode())
    for text in files:
        if size >= want:
            break
        data = text.encode()
        if size + len(data) > want:
            cut = data[: want - size].decode("utf-8", "ignore")
            text = cut[: cut.rfind("\n") + 1] if "\n" in cut else cut
        text = text.rstrip("\n") + "\n\n"
        parts.append(text)
        size += len(text.encode())
    if size < want * 0.95:
        raise SystemExit(f"the corpus holds {size} bytes, not enough for a {kb} KB page: add --corpus folders")
    return "".join(parts)


def write_page(vault, name, title, body, serial):
    ident = f"01J{serial:023d}"
    with open(os.path.join(vault, "pages", name), "w", encoding="utf-8") as f:
        f.write(f"---\nid: {ident}\ntitle: {title}\n---\n{body}")


def web_pss_mib(app):
    return sum(pss_kib(p) for p in app_processes(app.driver.pid) if comm(p).startswith("WebKitWebProces")) / 1024.0


def frames_between(frames, start, end=None):
    """The longest gap between two frames from `start` to `end` (page clock, ms)."""
    times = [t for t in frames if t >= start and (end is None or t <= end)]
    if not times:
        return None
    gaps = [b - a for a, b in zip(times, times[1:])]
    first = times[0] - start
    return max([first] + gaps)


def settle(app, quiet=2.0, limit=600):
    """Waits until the page's spans have stopped growing for `quiet` seconds."""
    start = time.monotonic()
    last = None
    since = time.monotonic()
    while time.monotonic() - start < limit:
        now = json.dumps(app.js(SPANS), sort_keys=True)
        if now != last:
            last = now
            since = time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        time.sleep(0.25)


def open_page(app, title, line):
    app.js(WATCH_FRAMES)
    button = app.wait_for(f'aside button[title="{title}"]', timeout=120)
    timing = app.js_async(TIME_OPEN, ref(button), line)
    settle(app)
    frames = app.js("return window.__frames")
    spans = app.js(SPANS)
    return {
        "click → text": timing["shown"] / 1000.0,
        "longest frame": frames_between(frames, timing["t0"]) / 1000.0,
        "longest frame after text": (frames_between(frames, timing["t0"] + timing["shown"]) or 0) / 1000.0,
        "spans": {k: round(v["total"]) for k, v in spans.items()},
        "longest span": {k: round(v["longest"]) for k, v in spans.items()},
        "span count": {k: v["count"] for k, v in spans.items()},
    }


def type_in(app, path, keys=30):
    """Types into the first paragraph with text on screen, then waits through the save."""
    app.js(WATCH_KEYS)
    target = app.js("""const blocks = [...document.querySelectorAll('.bn-editor .bn-block-content[data-content-type=paragraph]')];
        const b = blocks.find((b) => b.textContent.trim().length > 20 && b.getBoundingClientRect().top > 0
                                    && b.getBoundingClientRect().bottom < innerHeight);
        return b.querySelector('.bn-inline-content') || b;""")
    app.click(element(target))
    app.keys(END)  # the end of the line clicked
    app.js(WATCH_FRAMES)
    typed = "".join("velmortecla"[i % 11] for i in range(keys))
    start = time.monotonic()
    for i, ch in enumerate(typed):
        delay = start + i * 0.1 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        app.keys(ch)
    app.wait_until(lambda: app.js("return window.__keys.length") >= keys, timeout=120)
    last_key = app.js("return window.__keys[window.__keys.length - 1]")
    saved = None
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8") as f:
            if typed in f.read():
                saved = True
                break
        time.sleep(0.1)
    time.sleep(1.0)
    keys_at = app.js("return window.__keys")
    frames = app.js("return window.__frames")
    spans = app.js(SPANS)
    to_frame = []
    for k in keys_at:
        after = [t for t in frames if t > k]
        if after:
            to_frame.append(after[0] - k)
    return {
        "key → frame, longest": max(to_frame) / 1000.0,
        "key → frame, median": sorted(to_frame)[len(to_frame) // 2] / 1000.0,
        "frame while typing, longest": frames_between(frames, keys_at[0], last_key) / 1000.0,
        "frame after typing (the save), longest": frames_between(frames, last_key) / 1000.0,
        "save body ms": round(spans.get("save body", {}).get("longest", 0)),
        "keys in the file": bool(saved),
    }


def one_run(build, sizes, type_pages, files, timeout):
    with tempfile.TemporaryDirectory(prefix="velmor-large-page-bench-") as tmp:
        vault = os.path.join(tmp, "vault")
        os.makedirs(os.path.join(vault, "pages"))
        small = page_body(files[::-1], SMALL_KB)
        write_page(vault, "primeira.md", "Primeira", small.replace(f"{SMALL_KB} KB", "abertura"), 1)
        write_page(vault, "pequena-a.md", "Pequena A", small.replace(f"{SMALL_KB} KB", "4 KB A"), 2)
        write_page(vault, "pequena-b.md", "Pequena B", small.replace(f"{SMALL_KB} KB", "4 KB B"), 3)
        for i, kb in enumerate(sizes):
            write_page(vault, f"grande-{kb}.md", f"Grande {kb}", page_body(files, kb), 10 + i)
        results = {}
        with App(vault=vault, timeout=timeout) as app:
            app._s("/timeouts", {"script": timeout * 1000})
            app.wait_for("aside")
            open_page(app, "Primeira", TITLE_LINE.format(kb="abertura"))
            for kb in sizes:
                # The small page opened just before, the same way: the row's baseline.
                flip = "A" if kb % 2 else "B"
                base = open_page(app, f"Pequena {flip}", TITLE_LINE.format(kb=f"4 KB {flip}"))
                base_pss = web_pss_mib(app)
                big = open_page(app, f"Grande {kb}", TITLE_LINE.format(kb=f"{kb} KB"))
                big["web process MiB"] = web_pss_mib(app)
                big["small: click → text"] = base["click → text"]
                big["small: longest frame"] = base["longest frame"]
                big["small: web process MiB"] = base_pss
                if kb in type_pages:
                    big["typing"] = type_in(app, os.path.join(vault, "pages", f"grande-{kb}.md"))
                with open("/proc/loadavg") as f:
                    big["load"] = float(f.read().split()[0])
                results[kb] = big
                print(f"{kb} KB: " + json.dumps(big, ensure_ascii=False), flush=True)
        return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="100,300,1000,5000", help="page sizes in KB, comma-separated")
    parser.add_argument("--type-pages", default="1000,5000", help="sizes to type in")
    parser.add_argument("--corpus", help="folders of markdown documents, comma-separated")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--timeout", type=int, default=600)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    build = os.environ.get("VELMOR_BUILD_DIR", "build")
    files = corpus_files(args.corpus.split(",") if args.corpus else CORPUS)
    sizes = [int(s) for s in args.sizes.split(",")]
    type_pages = {int(s) for s in args.type_pages.split(",") if s}
    with open("/proc/loadavg") as f:
        print(f"load at start: {f.read().split()[:3]}", flush=True)
    for run in range(args.runs):
        one_run(build, sizes, type_pages, files, args.timeout)


if __name__ == "__main__":
    main()
