"""A 1 MB page of real documents in the real window: its top shows at once, and keys typed at the
top while the rest is still coming in and keys typed further down, at the last paragraph taken in
while idle, all reach the file, and every other line of the file, the part not yet loaded
included, stays as it was. A slice that comes in just after a key has moved the caret leaves the
caret where the key put it."""

import difflib
import glob
import os
import re
import time
import unittest

from velmor_test.pages import split_page, temp_vault, wait_file
from velmor_test.ui import BACKSPACE, END, element, ref, wait_text, wait_title
from velmor_test.webdriver import App

HERE = os.path.dirname(os.path.abspath(__file__))

SOURCE = os.path.join(HERE, "..", "..")
SIZE = 1024 * 1024
FIRST_LINE = "Uma página longa, feita de documentos reais."


def real_body(size):
    """About `size` bytes of real markdown: the front end's fixtures, then the READMEs and docs
    of its packages, each once, in a fixed order, cut at a line."""
    paths = sorted(glob.glob(os.path.join(SOURCE, "ui", "src", "fixtures", "markdown", "*.md")))
    paths += sorted(glob.glob(os.path.join(SOURCE, "ui", "node_modules", "**", "*.md"), recursive=True))
    seen, parts, total = set(), [f"# Página longa\n\n{FIRST_LINE}\n\n"], 0
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().replace("\r\n", "\n")
        if len(text) < 2048 or text in seen or text.startswith("---\n"):
            continue
        seen.add(text)
        text = text.rstrip("\n") + "\n\n"
        if total + len(text) > size:
            text = text[: size - total]
            text = text[: text.rfind("\n") + 1]
        parts.append(text)
        total += len(text)
        if total >= size * 0.99:
            break
    assert total >= size * 0.9, f"only {total} bytes of markdown to build the page from"
    return "".join(parts)


def plain_paragraphs(body):
    """Paragraphs of one line of plain words, each found once in the body: the editor shows them as
    written, and the line names one place in the file."""
    lines = body.split("\n")
    counts = {}
    for line in lines:
        counts[line] = counts.get(line, 0) + 1
    return [line for k, line in enumerate(lines[1:-1], 1)
            if lines[k - 1] == "" and lines[k + 1] == "" and counts[line] == 1
            and len(line.split()) >= 4 and re.fullmatch(r"[A-Za-z][A-Za-z ,.]*", line)]


class LargePage(unittest.TestCase):
    def test_typing_in_a_1_mb_page(self):
        body = real_body(SIZE)
        vault = temp_vault(self)
        path = os.path.join(vault, "pages", "longa.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(f"---\nid: 01J0000000000000000000L001\ntitle: Longa\n---\n{body}")
        top_typed = " Escrito no topo enquanto a página chega."
        end_typed = " Escrito mais abaixo."
        with App(vault=vault, timeout=120) as app:
            app.click(wait_title(app, "Longa"))
            wait_text(app, FIRST_LINE, timeout=60)
            # At once, at the top, before the rest of the page is in.
            line = element(app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                  ".find((e) => e.textContent === arguments[0]) ?? null", FIRST_LINE))
            app.click(line)
            app.keys(END)
            app.keys(top_typed)
            wait_file(path, lambda t: top_typed in t, timeout=60)
            # Then further down, at the last paragraph the page took in while the window was idle
            # (the rest comes in as the reader nears it).
            def settled():
                counts = [app.js("return performance.getEntriesByName('velmor:slice').length")]
                time.sleep(3)
                counts.append(app.js("return performance.getEntriesByName('velmor:slice').length"))
                return counts[0] > 0 and counts[0] == counts[1]
            app.wait_until(settled, timeout=240)
            ending = app.js(
                "const wanted = new Set(arguments[0]);"
                "const found = [...document.querySelectorAll('.bn-editor [data-content-type=paragraph] .bn-inline-content')]"
                ".filter((e) => e.children.length === 0 && wanted.has(e.textContent));"
                "return found.length ? found[found.length - 1].textContent : null", plain_paragraphs(body))
            self.assertIsNotNone(ending)
            last = element(app.js("const all = [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                  ".filter((e) => e.textContent === arguments[0]); return all[all.length - 1] ?? null",
                                  ending))
            # A block scrolled to settles in the next frames (the view scrolls, pieces may come in).
            def clicked():
                app.js("arguments[0].scrollIntoView({block: 'center'})", ref(last))
                time.sleep(0.5)
                app.click(last)
                return True
            app.wait_until(clicked, timeout=30)
            app.keys(END)
            # Each typed character, and each Backspace within the line, is taken by the editor
            # itself, not left to the engine's own editing, whose work grows with the page.
            app.js("window.__taken = [];"
                   "document.addEventListener('keypress', (e) => window.__taken.push([e.key, e.defaultPrevented]));"
                   "document.addEventListener('beforeinput', (e) => window.__taken.push([e.inputType, e.defaultPrevented]))")
            app.keys(end_typed + "çãx" + BACKSPACE * 3)
            text = wait_file(path, lambda t: top_typed in t and f"{ending}{end_typed}\n" in t, timeout=60)
            _, saved = split_page(text)
            shown = app.js("return document.querySelector('.bn-editor').textContent.length")
            taken = app.js("return window.__taken")
        self.assertGreater(shown, 100_000)
        self.assertEqual(taken, [[ch, True] for ch in end_typed + "çãx"] + [["deleteContentBackward", True]] * 3)
        old_lines = body.splitlines(keepends=True)
        new_lines = saved.splitlines(keepends=True)
        changes = [op for op in difflib.SequenceMatcher(a=old_lines, b=new_lines, autojunk=False).get_opcodes()
                   if op[0] != "equal"]
        at_end = old_lines.index(ending + "\n")
        self.assertEqual([(op[0], old_lines[op[1]:op[2]], new_lines[op[3]:op[4]]) for op in changes], [
            ("replace", [FIRST_LINE + "\n"], [FIRST_LINE + top_typed + "\n"]),
            ("replace", [old_lines[at_end]], [ending + end_typed + "\n"]),
        ])

    def test_end_read_while_a_slice_comes_in(self):
        # The window's idle moments are the test's: the pending slice runs exactly after the End
        # key has moved the caret and before the editor has read the caret (a selection listener
        # that comes before the editor's). Typed text goes to the end of the line all the same.
        body = real_body(128 * 1024)
        vault = temp_vault(self)
        path = os.path.join(vault, "pages", "longa.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(f"---\nid: 01J0000000000000000000L002\ntitle: Longa\n---\n{body}")
        typed = " Escrito no fim da linha."
        with App(vault=vault, timeout=120) as app:
            app.js(SLICE_AT_END_KEY)
            app.click(wait_title(app, "Longa"))
            wait_text(app, FIRST_LINE, timeout=60)
            app.wait_until(lambda: app.js("return window.__e2e_idle_pending()") > 0)
            line = element(app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                  ".find((e) => e.textContent === arguments[0]) ?? null", FIRST_LINE))
            app.click(line)
            app.keys(END)
            app.wait_until(lambda: app.js("return window.__e2e_idle_runs") > 0)
            app.keys(typed)
            text = wait_file(path, lambda t: typed in t, timeout=60)
        self.assertEqual(split_page(text)[1], body.replace(FIRST_LINE + "\n", FIRST_LINE + typed + "\n", 1))


# Idle callbacks queued, and run only at the first selection change after an End key.
SLICE_AT_END_KEY = """
const idle = new Map();
let handles = 0;
window.requestIdleCallback = (f) => { idle.set(++handles, f); return handles; };
window.cancelIdleCallback = (h) => idle.delete(h);
window.__e2e_idle_pending = () => idle.size;
window.__e2e_idle_runs = 0;
let armed = false;
window.addEventListener('keydown', (e) => { if (e.key === 'End') armed = true; }, true);
document.addEventListener('selectionchange', () => {
  if (!armed) return;
  armed = false;
  const queued = [...idle.values()];
  idle.clear();
  for (const f of queued) { f({timeRemaining: () => 24}); window.__e2e_idle_runs++; }
});
"""


if __name__ == "__main__":
    unittest.main()
