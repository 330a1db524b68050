"""A 1 MB page of real documents in the real window: its top shows at once, keys typed at the top
while the rest is still coming in and keys typed at its end, scrolled down to, all reach the
file, and every other line of the file stays as it was."""

import difflib
import glob
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "e2e")]
from harness import App  # noqa: E402
from ui_support import CTRL, chord, element, ref, split_page, temp_vault, wait_file, wait_text, wait_title  # noqa: E402

SOURCE = os.path.join(HERE, "..", "..")
END = "\ue010"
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


def last_text_line(body):
    """A line near the end that the editor shows as written: a plain sentence of words."""
    for line in reversed(body.split("\n")):
        words = line.split()
        if len(words) >= 4 and all(w.replace(",", "").replace(".", "").isalpha() for w in words):
            return line
    raise AssertionError("no plain line near the end")


class LargePage(unittest.TestCase):
    def test_typing_in_a_1_mb_page(self):
        body = real_body(SIZE)
        vault = temp_vault(self)
        path = os.path.join(vault, "pages", "longa.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(f"---\nid: 01J0000000000000000000L001\ntitle: Longa\n---\n{body}")
        ending = last_text_line(body)
        top_typed = " Escrito no topo enquanto a página chega."
        end_typed = " Escrito no fim da página."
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
            # Then at the end: the rest of the page comes in as the reader scrolls down to it.
            def scrolled_to_end():
                return app.js(
                    "const blocks = document.querySelectorAll('.bn-editor > .bn-block-group > .bn-block-outer');"
                    "blocks[blocks.length - 1].scrollIntoView({block: 'end'});"
                    "return document.querySelector('.bn-editor').textContent.includes(arguments[0])", ending)
            app.wait_until(scrolled_to_end, timeout=240)
            last = element(app.js("const all = [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                  ".filter((e) => e.textContent === arguments[0]); return all[all.length - 1] ?? null",
                                  ending))
            app.js("arguments[0].scrollIntoView({block: 'center'})", ref(last))
            time.sleep(0.3)
            app.click(last)
            app.keys(END)
            app.keys(end_typed)
            text = wait_file(path, lambda t: top_typed in t and end_typed in t, timeout=60)
            _, saved = split_page(text)
            shown = app.js("return document.querySelector('.bn-editor').textContent.length")
        self.assertGreater(shown, SIZE // 2)
        old_lines = body.splitlines(keepends=True)
        new_lines = saved.splitlines(keepends=True)
        changes = [op for op in difflib.SequenceMatcher(a=old_lines, b=new_lines, autojunk=False).get_opcodes()
                   if op[0] != "equal"]
        at_end = max(i for i, l in enumerate(old_lines) if l == ending + "\n")
        self.assertEqual([(op[0], old_lines[op[1]:op[2]], new_lines[op[3]:op[4]]) for op in changes], [
            ("replace", [FIRST_LINE + "\n"], [FIRST_LINE + top_typed + "\n"]),
            ("replace", [old_lines[at_end]], [ending + end_typed + "\n"]),
        ])


if __name__ == "__main__":
    unittest.main()
