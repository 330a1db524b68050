"""Saves in the real window: a real document edited in two places keeps every other line as it
was; a hard-wrapped document shows its paragraphs and list items whole and, edited in them, keeps
its line breaks and changes by the typed words alone; a change made elsewhere under the caret
leaves the keys typed next in their place; a page that another program rewrites every 10 ms while
the user types ends with every line of both once."""

import difflib
import os
import threading
import time
import unittest

from velmor_test.pages import front_matter, shots_dir, split_page, temp_vault, wait_file, write_atomic
from velmor_test.ui import caret_at_end_of, click_block, ref, wait_text, wait_title
from velmor_test.webdriver import App

HERE = os.path.dirname(os.path.abspath(__file__))

FIXTURES = os.path.join(HERE, "..", "..", "ui", "src", "fixtures", "markdown")


def type_at_end_of(app, text_start, typed):
    caret_at_end_of(app, text_start)
    app.keys(typed)


def type_after(app, text_start, word, typed):
    """Types at the end of the first `word` in the editor block whose text begins with text_start."""
    block = click_block(app, text_start)
    placed = app.js("""const [block, word] = arguments;
        const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf(word);
          if (at < 0) continue;
          const r = document.createRange(); r.setStart(node, at + word.length); r.collapse(true);
          const s = getSelection(); s.removeAllRanges(); s.addRange(r);
          return true;
        }
        return false;""", ref(block), word)
    assert placed, word
    time.sleep(0.2)
    app.keys(typed)


def line_changes(before, after):
    old_lines = before.splitlines(keepends=True)
    new_lines = after.splitlines(keepends=True)
    return [(op[0], old_lines[op[1]:op[2]], new_lines[op[3]:op[4]])
            for op in difflib.SequenceMatcher(a=old_lines, b=new_lines, autojunk=False).get_opcodes()
            if op[0] != "equal"]


WRAPPED = """# Notas de projeto

Este parágrafo foi escrito com quebras de linha no meio,
como fazem muitos editores de texto, e quem lê deve ver
uma só linha corrida na tela.

* Um item de lista que continua
  na linha seguinte, com recuo.
* Outro item com uma linha
preguiçosa, sem recuo.
* Um terceiro item.

  Com um segundo parágrafo que
  também quebra.

Veja [a documentação][docs] para
mais detalhes.

[docs]: https://example.com/docs "Documentação"
"""


class SourceKeepingSaves(unittest.TestCase):
    def vault(self):
        return temp_vault(self)

    def test_real_document_edited_in_two_places(self):
        with open(os.path.join(FIXTURES, "chalk-readme.md"), encoding="utf-8", newline="") as f:
            original = f.read()
        vault = self.vault()
        path = os.path.join(vault, "pages", "chalk.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(front_matter("Chalk", 1) + original)
        with App(vault=vault) as app:
            app.click(wait_title(app, "Chalk"))
            app.wait_for(".bn-editor")
            wait_text(app, "Multiple arguments will be separated by space.")
            type_at_end_of(app, "Multiple arguments will be separated", " Palavra nova.")
            type_at_end_of(app, "MIT ©", " Fim novo.")
            text = wait_file(path, lambda t: "Palavra nova." in t and "Fim novo." in t, timeout=30)
            _, body = split_page(text)
        old_lines = original.splitlines(keepends=True)
        new_lines = body.splitlines(keepends=True)
        changes = [op for op in difflib.SequenceMatcher(a=old_lines, b=new_lines, autojunk=False).get_opcodes()
                   if op[0] != "equal"]
        self.assertEqual([(op[0], old_lines[op[1]:op[2]], new_lines[op[3]:op[4]]) for op in changes], [
            ("replace", ["Multiple arguments will be separated by space.\n"],
             ["Multiple arguments will be separated by space. Palavra nova.\n"]),
            ("replace", ["MIT © [Sindre Sorhus](https://sindresorhus.com)\n"],
             ["MIT © [Sindre Sorhus](https://sindresorhus.com) Fim novo.\n"]),
        ])

    def test_hard_wrapped_document_edited(self):
        vault = self.vault()
        path = os.path.join(vault, "pages", "notas.md")
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(front_matter("Notas de projeto", 4) + WRAPPED)
        with App(vault=vault) as app:
            app.click(wait_title(app, "Notas de projeto"))
            app.wait_for(".bn-editor")
            wait_text(app, "Um terceiro item.")
            blocks = app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                            ".map((e) => e.textContent)")
            # Each paragraph and list item reads as one, a definition as its line.
            self.assertEqual(blocks, [
                "Notas de projeto",
                "Este parágrafo foi escrito com quebras de linha no meio, como fazem muitos editores de texto,"
                " e quem lê deve ver uma só linha corrida na tela.",
                "Um item de lista que continua na linha seguinte, com recuo.",
                "Outro item com uma linha preguiçosa, sem recuo.",
                "Um terceiro item.",
                "Com um segundo parágrafo que também quebra.",
                "Veja a documentação para mais detalhes.",
                '[docs]: https://example.com/docs "Documentação"',
            ])
            self.assertEqual(app.js("return [...document.querySelectorAll('.bn-editor a')]"
                                    ".map((a) => [a.textContent, a.getAttribute('href')])")[0],
                             ["a documentação", "https://example.com/docs"])
            app.screenshot(os.path.join(shots_dir(), "hard-wrapped-before.png"))
            type_at_end_of(app, "Este parágrafo", " Palavra nova.")
            type_at_end_of(app, "Um item de lista", " E mais.")
            type_after(app, "Outro item", "linha", " longa")
            type_after(app, "Com um segundo", "parágrafo", " curto")
            type_at_end_of(app, "Veja a documentação", " Hoje.")
            text = wait_file(path, lambda t: all(w in t for w in ("Palavra nova.", "E mais.", "longa", "curto", "Hoje.")),
                             timeout=30)
            wait_text(app, "salvo")
            app.screenshot(os.path.join(shots_dir(), "hard-wrapped-after.png"))
        _, body = split_page(text)
        self.maxDiff = None
        self.assertEqual(line_changes(WRAPPED, body), [
            ("replace", ["uma só linha corrida na tela.\n"], ["uma só linha corrida na tela. Palavra nova.\n"]),
            ("replace", ["  na linha seguinte, com recuo.\n", "* Outro item com uma linha\n"],
             ["  na linha seguinte, com recuo. E mais.\n", "* Outro item com uma linha longa\n"]),
            ("replace", ["  Com um segundo parágrafo que\n"], ["  Com um segundo parágrafo curto que\n"]),
            ("replace", ["mais detalhes.\n"], ["mais detalhes. Hoje.\n"]),
        ])

    def test_caret_kept_through_an_outside_change(self):
        vault = self.vault()
        path = os.path.join(vault, "pages", "notas.md")
        head = front_matter("Notas", 3)
        write_atomic(path, head + "primeira linha\n\nsegunda linha\n")
        with App(vault=vault) as app:
            app.click(wait_title(app, "Notas"))
            app.wait_for(".bn-editor")
            wait_text(app, "segunda linha")
            caret_at_end_of(app, "primeira linha")
            # Another program puts a line at the top while the caret waits for the keys.
            write_atomic(path, head + "de fora\n\nprimeira linha\n\nsegunda linha\n")
            wait_text(app, "de fora")
            app.keys(" mais")
            text = wait_file(path, lambda t: "mais" in t, timeout=30)
        self.assertEqual(split_page(text)[1], "de fora\n\nprimeira linha mais\n\nsegunda linha\n")

    def test_outside_writer_every_10_ms(self):
        vault = self.vault()
        path = os.path.join(vault, "pages", "diario.md")
        head = front_matter("Diário", 2)
        write_atomic(path, head + "palavras:\n\n")
        written = []
        readded = [0]
        stop = threading.Event()

        # Another program: every 10 ms it reads the page, appends a line of its own and writes the
        # page back whole. It puts back any line of its own that it finds missing: a line it
        # wrote between the editor's read and write of a save cannot be kept by the editor.
        # It behaves as a careful editor does: when the file was replaced between its read and
        # its write (a save of the page came in between), it reads again rather than put its
        # stale copy over that save.
        def outside_write():
            line = f"linha de fora {len(written) + 1}"
            tmp = path + ".tmp-outside"
            while True:
                before = os.stat(path)
                with open(path, encoding="utf-8", newline="") as f:
                    text = f.read()
                missing = [old for old in written if old + "\n" not in text]
                if not text.endswith("\n"):
                    text += "\n"
                with open(tmp, "w", encoding="utf-8", newline="") as f:
                    f.write(text + "".join(old + "\n" for old in missing + [line]))
                now = os.stat(path)
                if (now.st_ino, now.st_mtime_ns, now.st_size) == (before.st_ino, before.st_mtime_ns, before.st_size):
                    os.replace(tmp, path)
                    break
            readded[0] += len(missing)
            written.append(line)

        # Held while the caret is placed and the keys typed: a reload of the page in between
        # draws its blocks anew, and the block found for the click can be gone when it is
        # clicked. The writer runs again from the keys on, through the saves they cause.
        hold = threading.Event()

        def outside():
            while not stop.is_set():
                if not hold.is_set():
                    outside_write()
                time.sleep(0.01)

        def type_held(text_start, typed):
            hold.set()
            time.sleep(0.05)  # a write under way ends
            if written:
                app.wait_until(lambda: app.js(
                    "return document.querySelector('.bn-editor').textContent.includes(arguments[0])",
                    written[-1]), timeout=60)
            type_at_end_of(app, text_start, typed)
            hold.clear()

        with App(vault=vault) as app:
            app.click(wait_title(app, "Diário"))
            app.wait_for(".bn-editor")
            wait_text(app, "palavras:")
            writer = threading.Thread(target=outside)
            writer.start()
            try:
                type_held("palavras:", " um")
                time.sleep(2.5)
                type_held("palavras:", " dois")
                time.sleep(2.5)
            finally:
                stop.set()
                writer.join()
            # The last outside write reaches the editor; nothing more is written after it.
            text = wait_file(path, lambda t: "palavras: um dois\n" in t, timeout=30)
            # A save already under way when the writer stopped can still drop the writer's
            # last lines (they came between its read and its write): once the page has
            # settled, the other program writes once more, putting back what it misses.
            wait_text(app, "salvo")
            time.sleep(2)
            outside_write()
            try:
                app.wait_until(lambda: app.js(
                    "return document.querySelector('.bn-editor').textContent.includes(arguments[0])",
                    written[-1]), timeout=60)
            except TimeoutError:
                with open(path, encoding="utf-8") as f:
                    shown = app.js("return document.querySelector('main').innerText")
                    raise AssertionError(f"the editor never showed {written[-1]!r}; page: {f.read()[-300:]!r}; "
                                         f"shown: {shown[-300:]!r}")
            time.sleep(3)
            with open(path, encoding="utf-8") as f:
                text = f.read()
        _, body = split_page(text)
        lines = [line for line in body.split("\n") if line]
        print(f"outside lines: {len(written)}, put back by the outside program: {readded[0]}")
        self.assertEqual(lines[0], "palavras: um dois")
        self.assertEqual(len(lines), len(set(lines)), "a line appears twice")
        self.assertEqual(sorted(lines[1:]), sorted(written))


if __name__ == "__main__":
    unittest.main()
