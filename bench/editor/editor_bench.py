#!/usr/bin/env python3
"""Editor benchmark of the desktop program, through the end-to-end harness:

- open: from the click on a page in the sidebar until the editor shows the
  page's last block, for a page of 2,000 blocks; "cold" is the first page
  opened after start-up (the editor's code is loaded then), "warm" a later
  open of the same page after another one was shown;
- keystroke to save: from the keydown of one typed character in the editor
  until the page file on disk holds it, on a small page and on the
  2,000-block page; this includes the 800 ms autosave delay, and the part
  beyond it is printed as well.

    PYTHONPATH=tests/support/python VELMOR_BUILD_DIR=build python3 bench/editor/editor_bench.py [--runs N] [--blocks N]

Needs DISPLAY (an Xvfb server) and WebKitWebDriver. Each run starts a fresh
app on a fresh copy of the vault. Open times are measured in the page
(performance.now() at the click, then at the first animation frame whose
editor holds the last block); save times on the wall clock shared by the page
(Date.now() at keydown) and this script, which polls the file every 2 ms.
"""

import argparse
import os
import shutil
import statistics
import tempfile
import time

from velmor_test.ui import END, element, ref
from velmor_test.webdriver import App

AUTOSAVE_MS = 800
LAST = "Último bloco da página"


def make_vault(root, blocks):
    """pages/grande.md with `blocks` blocks (headings, list items and paragraphs, the last one a
    paragraph), and the small pages/pequena.md."""
    os.makedirs(os.path.join(root, "pages"))
    parts = []
    for i in range(1, blocks):
        if i % 50 == 1:
            parts.append(f"## Seção {i // 50 + 1}")
        elif i % 5 == 0:
            parts.append(f"- item {i} da lista, com **negrito** e *itálico*")
        else:
            parts.append(f"Parágrafo {i}: notas de reunião sobre o projeto, decisões e próximos passos.")
    parts.append(LAST)
    with open(os.path.join(root, "pages", "grande.md"), "w", encoding="utf-8") as f:
        f.write("---\nid: 01J0000000000000000000000G\ntitle: Grande\n---\n" + "\n\n".join(parts) + "\n")
    with open(os.path.join(root, "pages", "pequena.md"), "w", encoding="utf-8") as f:
        f.write("---\nid: 01J0000000000000000000000P\ntitle: Pequena\n---\nUma linha.\n\n" + LAST + "\n")


def tree_button(app, title):
    css = f'aside button[title="{title}"]'
    return app.wait_for(css, timeout=60)


# The editor keeps an empty block after the document's last one: the page's last block is the
# last top-level block that is not empty.
LAST_BLOCK_JS = """const LAST_BLOCK = (group) => {
      let block = group.lastElementChild;
      while (block && block.textContent === '' && block.previousElementSibling) block = block.previousElementSibling;
      return block || group;
    };"""

# Starts timing at the click (capture phase, before the app sees it) and stops at the first
# animation frame whose editor's last top-level block holds the text.
TIME_OPEN = LAST_BLOCK_JS + """const [button, last, done] = arguments;
    let t0 = null;
    const lastBlock = () => {
      const group = document.querySelector('.bn-editor .bn-block-group');
      return group ? LAST_BLOCK(group).textContent : '';
    };
    const poll = () => {
      if (t0 !== null && lastBlock().includes(last)) done(performance.now() - t0);
      else requestAnimationFrame(poll);
    };
    button.addEventListener('click', () => { t0 = performance.now(); requestAnimationFrame(poll); },
                            {capture: true, once: true});
    button.click();"""


def time_open(app, title):
    button = tree_button(app, title)
    app._s("/timeouts", {"script": 300000})
    return app.js_async(TIME_OPEN, ref(button), LAST)


def show(app, title):
    app.click(tree_button(app, title))
    app.wait_until(lambda: app.js(
        "return document.querySelector('main .font-mono')?.textContent") == f"pages/{title.lower()}.md")
    app.wait_until(lambda: LAST in (app.js(
        LAST_BLOCK_JS + "const g = document.querySelector('.bn-editor .bn-block-group');"
        "return g ? LAST_BLOCK(g).textContent : ''") or ""))


def time_keystroke(app, path):
    """Puts the caret at the end of the last block, types one character and returns the seconds
    from its keydown until the file holds it."""
    app.click(element(app.js(LAST_BLOCK_JS + "const g = document.querySelector('.bn-editor .bn-block-group');"
                             "return LAST_BLOCK(g).querySelector('.bn-inline-content');")))
    app.keys(END)
    app.js("window.__keydown = null; document.addEventListener('keydown',"
           " () => { if (window.__keydown === null) window.__keydown = Date.now(); }, {capture: true});")
    expected = LAST + "q"
    app.keys("q")
    deadline = time.monotonic() + 30
    while True:
        with open(path, encoding="utf-8") as f:
            if expected in f.read():
                seen = time.time()
                break
        if time.monotonic() > deadline:
            raise TimeoutError(path)
        time.sleep(0.002)
    return seen - app.js("return window.__keydown") / 1000.0


def one_run(vault):
    figures = {}
    with App(vault=vault, timeout=60) as app:
        app.wait_for("aside")
        figures["open cold"] = time_open(app, "Grande") / 1000.0
        show(app, "Pequena")
        figures["open warm"] = time_open(app, "Grande") / 1000.0
        show(app, "Grande")
        figures["save 2,000 blocks"] = time_keystroke(app, os.path.join(vault, "pages", "grande.md"))
        show(app, "Pequena")
        figures["save small page"] = time_keystroke(app, os.path.join(vault, "pages", "pequena.md"))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--blocks", type=int, default=2000)
    args = parser.parse_args()
    runs = []
    with tempfile.TemporaryDirectory(prefix="velmor-bench-") as tmp:
        template = os.path.join(tmp, "template")
        make_vault(template, args.blocks)
        for i in range(args.runs):
            vault = os.path.join(tmp, f"run-{i}")
            shutil.copytree(template, vault)
            runs.append(one_run(vault))
    for name in runs[0]:
        values = [r[name] for r in runs]
        line = (f"{name:<20} median {statistics.median(values) * 1000:7.0f} ms "
                f"(min {min(values) * 1000:.0f}, max {max(values) * 1000:.0f}, {args.runs} runs)")
        if name.startswith("save"):
            beyond = [v * 1000 - AUTOSAVE_MS for v in values]
            line += f"; beyond the {AUTOSAVE_MS} ms delay: median {statistics.median(beyond):.0f} ms"
        print(line)


if __name__ == "__main__":
    main()
