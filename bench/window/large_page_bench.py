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
- typing at the end (--type-pages, unless --no-end): the page scrolled to its end until all of it
  is in the editor (with what each slice of the page cost, by tenths of its slices), then the
  same 30 keys at the end of the last plain paragraph of the page (where a journal is typed in);
  with --probe, where each key's time went inside the page (the editor's dispatch, its plugins'
  hooks, the view's update, the page's listeners, the layout reads), as totals over the keys;
  with --far-not-editable, all top-level blocks but the last 300 made non-editable first (a
  probe of what the engine's own typing work grows with); with --engine-typing, typed
  characters left to the engine's own insert, as before the editor took them (before and after
  in one build);
- web process PSS once the page has settled.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/window/large_page_bench.py [--sizes 100,300,1000,5000]
        [--type-pages 1000,5000] [--no-end] [--probe] [--far-not-editable] [--engine-typing] [--corpus DIR,...]
        [--runs 1]

Needs DISPLAY (an Xvfb server) and WebKitWebDriver.
"""

import argparse
import glob
import hashlib
import json
import os
import re
import signal
import sys
import tempfile
import time

from velmor_test.paths import SOURCE
from velmor_test.processes import app_processes, comm, pss_kib
from velmor_test.ui import BACKSPACE, CTRL, END, chord, element, ref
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

# Keys from now on (typed characters and Backspace): each keydown's time as the page sees it, in
# window.__keys, and the event's own time stamp (when the window took the key, before any wait for
# the page's thread), in window.__keyStamps.
WATCH_KEYS = """window.__keys = []; window.__keyStamps = [];
    if (window.__keysWatched) return;
    window.__keysWatched = true;
    document.addEventListener('keydown', (e) => {
      if (e.key.length === 1 || e.key === 'Backspace') { window.__keys.push(performance.now()); window.__keyStamps.push(e.timeStamp); }
    }, {capture: true});"""

# Timed wrappers inside the page, for where a key's time goes: the editor view's dispatch and
# update, each plugin's appendTransaction, state field, decorations and view update, the DOM
# observer's flush (typing reaches the editor there), the editor's events and their listeners,
# the page's own listeners for keys and input, and the layout reads (the first one after a
# change pays for style and layout). Totals in window.__probe: {name: {total, count, longest}}.
PROBE = """const dom = document.querySelector('.bn-editor');
    const tiptap = dom.editor, view = tiptap.view;
    window.__probe = {};
    let depth = 0;
    const add = (name, ms) => {
      const p = window.__probe[name] || (window.__probe[name] = {total: 0, count: 0, longest: 0});
      p.total += ms; p.count += 1; p.longest = Math.max(p.longest, ms);
    };
    const wrap = (obj, key, name) => {
      const f = obj[key];
      if (typeof f !== 'function' || f.__probed) return;
      const g = function (...args) {
        const t = performance.now();
        try { return f.apply(this, args); } finally { add(typeof name === 'function' ? name(args) : name, performance.now() - t); }
      };
      g.__probed = true;
      obj[key] = g;
    };
    wrap(view, 'dispatch', 'view.dispatch (all of a transaction)');
    wrap(view, 'updateState', 'view.updateState');
    wrap(view.domObserver, 'flush', 'domObserver.flush (typing read)');
    wrap(Object.getPrototypeOf(view.state), 'applyTransaction', 'state.applyTransaction (plugins)');
    wrap(tiptap, 'emit', (args) => 'editor event ' + args[0]);
    const name = (p) => (p.key || p.spec?.key?.key || '?');
    for (const p of view.state.plugins) {
      if (p.spec.appendTransaction) wrap(p.spec, 'appendTransaction', 'appendTransaction ' + name(p));
      if (p.props && p.props.decorations) wrap(p.props, 'decorations', 'decorations ' + name(p));
    }
    for (const f of view.state.config.fields) wrap(f, 'apply', 'state apply ' + f.name);
    const withViews = [...(view.directPlugins || []), ...view.state.plugins].filter((p) => p.spec.view);
    view.pluginViews.forEach((pv, i) => wrap(pv, 'update', 'plugin view ' + (withViews[i] ? name(withViews[i]) : i)));
    for (const [proto, label] of [[Element.prototype, 'Element'], [Range.prototype, 'Range']]) {
      for (const key of ['getBoundingClientRect', 'getClientRects']) wrap(proto, key, 'layout read ' + label + '.' + key);
    }
    for (const key of ['elementFromPoint', 'elementsFromPoint', 'caretRangeFromPoint']) wrap(Document.prototype, key, 'layout read ' + key);
    for (const key of ['collapse', 'setBaseAndExtent', 'addRange', 'removeAllRanges', 'extend', 'getRangeAt']) wrap(Selection.prototype, key, 'DOM selection ' + key);
    wrap(document, 'getSelection', 'DOM selection getSelection');
    wrap(view.docView, 'update', 'docView.update (the walk of the blocks)');
    // Callbacks run outside a key's own handling (timers, frames, idle time, the scheduler's
    // messages), each timed, by where it was made: a long task between keys shows here.
    const later = (name) => (f) => typeof f !== 'function' ? f : function (...args) {
      const t = performance.now();
      try { return f.apply(this, args); } finally { add(name + ' ' + (f.name || String(f).slice(0, 40).replace(/\s+/g, ' ')), performance.now() - t); }
    };
    for (const [key, name] of [['setTimeout', 'timer'], ['requestAnimationFrame', 'frame callback'], ['requestIdleCallback', 'idle callback'], ['queueMicrotask', 'microtask']]) {
      const f = window[key];
      if (typeof f === 'function') window[key] = function (cb, ...rest) { return f.call(this, later(name)(cb), ...rest); };
    }
    const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
    Object.defineProperty(MessagePort.prototype, 'onmessage', {configurable: true, get: onmessage.get,
      set(f) { onmessage.set.call(this, later('message')(f)); }});
    const text = Object.getOwnPropertyDescriptor(Node.prototype, 'nodeValue');
    Object.defineProperty(Node.prototype, 'nodeValue', {configurable: true, get: text.get, set(v) {
      const t = performance.now();
      try { text.set.call(this, v); } finally { add('DOM text written (nodeValue)', performance.now() - t); }
    }});
    """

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


def type_keys(app, path, keys, typed, sent=None):
    """Types `typed` (or sends the keys `sent`), one key per 100 ms, into the element that has the
    focus, then waits until the file holds `typed` and through the save; key → frame from the
    page's clock."""
    app.js(WATCH_KEYS)
    app.js(WATCH_FRAMES)
    start = time.monotonic()
    for i, ch in enumerate(sent if sent is not None else typed):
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
    stamps = app.js("return window.__keyStamps")
    frames = app.js("return window.__frames")
    spans = app.js(SPANS)
    to_frame = []
    stamp_to_frame = []
    for k, stamp in zip(keys_at, stamps):
        after = [t for t in frames if t > k]
        if after:
            to_frame.append(after[0] - k)
            stamp_to_frame.append(after[0] - stamp)
    # Where the longest frame while typing fell: after which key, how long after it.
    while_typing = [t for t in frames if keys_at[0] <= t <= last_key]
    gaps = [(b - a, a) for a, b in zip(while_typing, while_typing[1:])]
    longest_at = None
    if gaps:
        gap, at = max(gaps)
        before = [k for k in keys_at if k <= at]
        if before:
            longest_at = {"after key": len(before), "ms after it": round(at - before[-1])}
    return {
        "key → frame, longest": max(to_frame) / 1000.0,
        "key → frame, median": sorted(to_frame)[len(to_frame) // 2] / 1000.0,
        "key → frame, each, ms": [round(t) for t in to_frame],
        "key's time stamp → frame, longest (median)": [round(max(stamp_to_frame)) / 1000.0,
                                                      round(sorted(stamp_to_frame)[len(stamp_to_frame) // 2]) / 1000.0],
        "frame while typing, longest": frames_between(frames, keys_at[0], last_key) / 1000.0,
        "frame while typing, longest, at": longest_at,
        "frame after typing (the save), longest": frames_between(frames, last_key) / 1000.0,
        # From half a second after the last key, when its own frame is long drawn: the save alone.
        "the save's frame, longest": frames_between(frames, last_key + 500) / 1000.0,
        "save body ms": round(spans.get("save body", {}).get("longest", 0)),
        "keys in the file": bool(saved),
    }


def type_in(app, path, keys=30):
    """Types into the first paragraph with text on screen, then waits through the save."""
    target = app.js("""const blocks = [...document.querySelectorAll('.bn-editor .bn-block-content[data-content-type=paragraph]')];
        const b = blocks.find((b) => b.textContent.trim().length > 20 && b.getBoundingClientRect().top > 0
                                    && b.getBoundingClientRect().bottom < innerHeight);
        return b.querySelector('.bn-inline-content') || b;""")
    app.click(element(target))
    app.keys(END)  # the end of the line clicked
    typed = "".join("velmortecla"[i % 11] for i in range(keys))
    return type_keys(app, path, keys, typed)


def last_plain_paragraph(body):
    """The last paragraph of the body that is one line of plain words, found once in it: the
    editor shows it as written."""
    lines = body.split("\n")
    counts = {}
    for line in lines:
        counts[line] = counts.get(line, 0) + 1
    for k in range(len(lines) - 2, 0, -1):
        line = lines[k]
        if (lines[k - 1] == "" and lines[k + 1] == "" and counts[line] == 1 and len(line.split()) >= 4
                and re.fullmatch(r"[A-Za-z][A-Za-z ,.]*", line)):
            return line
    raise SystemExit("no plain paragraph in the page to type at")


FIND_LINE = """const all = [...document.querySelectorAll('.bn-editor [data-content-type=paragraph] .bn-inline-content')]
    .filter((e) => e.textContent === arguments[0]); return all[all.length - 1] ?? null"""

# Scrolls the editor's last block into view: the page takes in more as the reader nears its end.
SCROLL_TO_END = """const group = document.querySelector('.bn-editor .bn-block-group');
    group?.lastElementChild?.scrollIntoView({block: 'end'});"""

EDITOR_SIZE = """const e = document.querySelector('.bn-editor');
    return {blocks: e.querySelector('.bn-block-group').children.length, elements: e.getElementsByTagName('*').length};"""


# Scrolls to the editor's last block every 200 ms (the page takes in more as the reader nears its
# end) until a block near the end holds the line; window.__broughtIn then holds the milliseconds
# it took.
BRING_IN = """const [line] = arguments;
    const t0 = performance.now();
    window.__broughtIn = null;
    const timer = setInterval(() => {
      const group = document.querySelector('.bn-editor .bn-block-group');
      let block = group?.lastElementChild;
      for (let k = 0; block && k < 400; k++, block = block.previousElementSibling) {
        if (block.textContent.includes(line)) { clearInterval(timer); window.__broughtIn = performance.now() - t0; return; }
      }
      group?.lastElementChild?.scrollIntoView({block: 'end'});
    }, 200);"""


# What each slice of the bring-in cost, against the blocks in before it: the page's spans for the
# slices ("slice": all of one; "parse": reading its markdown; "append": putting its blocks into
# the editor, the editor's own update of its view included) by tenths of the slices, and the
# layout reads made meanwhile (the load's check of how near the end is, among others).
WATCH_LAYOUT_READS = """window.__reads = [];
    const f = Element.prototype.getBoundingClientRect;
    Element.prototype.getBoundingClientRect = function () {
      const t = performance.now();
      try { return f.call(this); } finally { window.__reads.push(performance.now() - t); }
    };"""

SLICE_GROWTH = """const tenths = (all) => {
      const tenth = Math.max(1, Math.ceil(all.length / 10));
      return [0, 4, 9].map((d) => all.slice(d * tenth, (d + 1) * tenth)).filter((s) => s.length > 0)
        .map((s) => Math.round(10 * s.reduce((a, b) => a + b, 0) / s.length) / 10);
    };
    const spans = (name) => performance.getEntriesByName('velmor:' + name).map((e) => e.duration);
    const [slice, parse, append] = ['slice', 'parse', 'append'].map(spans);
    // The first parse is the first piece's, shown before any slice.
    const rest = slice.map((t, i) => t - parse[i + 1] - append[i]);
    return {slices: slice.length, slice: tenths(slice), parse: tenths(parse.slice(1)), append: tenths(append),
            'the rest of a slice': tenths(rest), 'layout reads, ms each': tenths(window.__reads),
            'layout reads': window.__reads.length, 'layout reads, ms in all': Math.round(window.__reads.reduce((a, b) => a + b, 0))};"""


def bring_in_everything(app, line, limit=3600):
    """Scrolls to the end of the page until `line` (near its end) is in the editor and no slice
    has come in for 3 s; returns the seconds it took."""
    app.js(BRING_IN, line)
    start = time.monotonic()
    while app.js("return window.__broughtIn") is None:
        if time.monotonic() - start > limit:
            raise SystemExit(f"the end of the page was not in the editor within {limit} s: "
                             + json.dumps(app.js(EDITOR_SIZE)))
        time.sleep(2)
    took = app.js("return window.__broughtIn") / 1000.0
    count = lambda: app.js("return performance.getEntriesByName('velmor:slice').length")
    while True:
        before = count()
        app.js(SCROLL_TO_END)
        time.sleep(3)
        if count() == before:
            return took


# A probe of what the engine's typing work grows with: every top-level block but the last 300
# made non-editable behind the editor's back (not something the app does).
# Before/after in one build: the editor's own handling of typed characters taken out of the
# editor, so that the engine inserts them as it did before.
ENGINE_TYPING = """const view = document.querySelector('.bn-editor').editor.view;
    view.updateState(view.state.reconfigure({plugins: view.state.plugins.filter((p) => !p.key.startsWith('typedText$'))}));"""

FAR_NOT_EDITABLE = """const kids = [...document.querySelector('.bn-editor .bn-block-group').children];
    kids.slice(0, Math.max(0, kids.length - 300)).forEach((k) => k.contentEditable = 'false');"""


def type_at_end(app, path, body, keys=30, probe=False, far_not_editable=False, engine_typing=False):
    """Brings all of the page into the editor, then types at the end of its last plain paragraph."""
    line = last_plain_paragraph(body)
    app.js(WATCH_LAYOUT_READS)
    took = bring_in_everything(app, line)
    growth = app.js(SLICE_GROWTH)
    target = element(app.js(FIND_LINE, line))
    app.js("arguments[0].scrollIntoView({block: 'center'})", ref(target))
    time.sleep(0.5)
    app.click(target)
    app.keys(END)
    time.sleep(1.5)  # the slices' hold after the click has passed, nothing left to come
    if far_not_editable:
        app.js(FAR_NOT_EDITABLE)
    if engine_typing:
        app.js(ENGINE_TYPING)
    if probe:
        app.js(PROBE)
    typed = "".join("journalfim"[i % 10] for i in range(keys))
    out = type_keys(app, path, keys, typed)
    out["all in after, s"] = round(took, 1)
    out["the page's slices, ms by tenths (first, middle, last)"] = growth
    out.update(app.js(EDITOR_SIZE))
    with open(path, encoding="utf-8") as f:
        out["typed after the line in the file"] = f"{line}{typed}" in f.read()
    # Then Backspace, 10 keys, one per 100 ms, at the same place.
    erased = type_keys(app, path, 10, f"{line}{typed[:-10]}\n", sent=[BACKSPACE] * 10)
    out["Backspace"] = {k: erased[k] for k in ("key → frame, longest", "key → frame, median", "key → frame, each, ms",
                                               "key's time stamp → frame, longest (median)", "keys in the file")}
    if probe:
        out["probe, ms over the keys"] = {k: [round(v["total"], 1), v["count"], round(v["longest"], 1)]
                                          for k, v in sorted(app.js("return window.__probe").items(),
                                                             key=lambda kv: -kv[1]["total"])}
    return out


def one_run(build, sizes, type_pages, files, timeout, at_end=True, probe=False, far_not_editable=False,
            engine_typing=False):
    with tempfile.TemporaryDirectory(prefix="velmor-large-page-bench-") as tmp:
        vault = os.path.join(tmp, "vault")
        os.makedirs(os.path.join(vault, "pages"))
        small = page_body(files[::-1], SMALL_KB)
        write_page(vault, "primeira.md", "Primeira", small.replace(f"{SMALL_KB} KB", "abertura"), 1)
        write_page(vault, "pequena-a.md", "Pequena A", small.replace(f"{SMALL_KB} KB", "4 KB A"), 2)
        write_page(vault, "pequena-b.md", "Pequena B", small.replace(f"{SMALL_KB} KB", "4 KB B"), 3)
        bodies = {kb: page_body(files, kb) for kb in sizes}
        for i, kb in enumerate(sizes):
            write_page(vault, f"grande-{kb}.md", f"Grande {kb}", bodies[kb], 10 + i)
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
                    if at_end:
                        with open("/proc/loadavg") as f:
                            big["load before the end"] = float(f.read().split()[0])
                        big["typing at the end"] = type_at_end(app, os.path.join(vault, "pages", f"grande-{kb}.md"),
                                                               bodies[kb], probe=probe,
                                                               far_not_editable=far_not_editable,
                                                               engine_typing=engine_typing)
                with open("/proc/loadavg") as f:
                    big["load"] = float(f.read().split()[0])
                results[kb] = big
                print(f"{kb} KB: " + json.dumps(big, ensure_ascii=False), flush=True)
        return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="100,300,1000,5000", help="page sizes in KB, comma-separated")
    parser.add_argument("--type-pages", default="1000,5000", help="sizes to type in")
    parser.add_argument("--no-end", action="store_true", help="do not type at the end of the typed pages")
    parser.add_argument("--probe", action="store_true", help="time the parts of each key typed at the end")
    parser.add_argument("--far-not-editable", action="store_true",
                        help="probe: before typing at the end, make all top-level blocks but the last 300 non-editable")
    parser.add_argument("--engine-typing", action="store_true",
                        help="before typing at the end, leave typed characters to the engine's own insert (the code before)")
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
        one_run(build, sizes, type_pages, files, args.timeout, not args.no_end, args.probe, args.far_not_editable,
                args.engine_typing)


if __name__ == "__main__":
    main()
