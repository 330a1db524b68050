"""Editing in the real window with real keys: undo and redo move through the user's own edits
only (a paragraph another program added stays, in the editor and in the file); "/" opens the
block menu only at a block's start or after white space, and a menu showing no item leaves Enter
alone; a link ends where its address ends, typed or pasted."""

import os
import time
import unittest

from velmor_test.pages import (body_of, front_matter, shots_dir, split_page, temp_vault, wait_file,
                               write_atomic)
from velmor_test.ui import (CTRL, ENTER, SHIFT, caret_at_end_of, chord, copy_from_outside, wait_text,
                            wait_title)
from velmor_test.webdriver import App


EDITOR_TEXT = "return document.querySelector('.bn-editor').innerText"
# Each link in the editor: its text and where it points.
EDITOR_LINKS = "return [...document.querySelectorAll('.bn-editor a[href]')].map((a) => [a.textContent, a.getAttribute('href')])"
# The block menu (the emoji picker that ":" opens shares its element id, not its class).
BLOCK_MENU = "return !!document.querySelector('.bn-suggestion-menu')"


def shift_enter(app):
    app._s("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": SHIFT}, {"type": "keyDown", "value": ENTER},
        {"type": "keyUp", "value": ENTER}, {"type": "keyUp", "value": SHIFT}]}]})


class Editing(unittest.TestCase):
    def open_page(self, app, title, first_text):
        app.click(wait_title(app, title))
        app.wait_for(".bn-editor")
        wait_text(app, first_text)

    def page(self, name, title, body):
        vault = temp_vault(self)
        path = os.path.join(vault, "pages", name)
        write_atomic(path, front_matter(title, 1) + body)
        return vault, path

    def test_undo_after_an_outside_paragraph(self):
        # The outside paragraph comes once the typing is saved (a re-read), or while its save is
        # still pending (the save merges).
        for pending in (False, True):
            with self.subTest(pending=pending):
                vault, path = self.page("notas.md", "Notas", "Um.\n\nDois.\n")
                head = front_matter("Notas", 1)
                with App(vault=vault) as app:
                    self.open_page(app, "Notas", "Dois.")
                    # Nothing to undo right after opening: the page stays as it is.
                    caret_at_end_of(app, "Dois.")
                    chord(app, CTRL, "z")
                    time.sleep(1.5)
                    self.assertIn("Dois.", app.js(EDITOR_TEXT))
                    self.assertEqual(body_of(path), "Um.\n\nDois.\n")

                    caret_at_end_of(app, "Um.")
                    app.keys(" mais")
                    if not pending:
                        wait_file(path, lambda t: "Um. mais" in t)
                        wait_text(app, "salvo")
                        time.sleep(1)
                    write_atomic(path, head + body_of(path) + "\nDe fora.\n")
                    app.wait_until(lambda: "De fora." in app.js(EDITOR_TEXT), timeout=15)
                    wait_file(path, lambda t: split_page(t)[1] == "Um. mais\n\nDois.\n\nDe fora.\n")
                    time.sleep(1)

                    chord(app, CTRL, "z")
                    text = wait_file(path, lambda t: "mais" not in t)
                    self.assertEqual(split_page(text)[1], "Um.\n\nDois.\n\nDe fora.\n")
                    shown = app.js(EDITOR_TEXT)
                    self.assertIn("De fora.", shown)
                    self.assertNotIn("mais", shown)
                    # Undo has nothing more to take back: the outside paragraph stays.
                    chord(app, CTRL, "z")
                    chord(app, CTRL, "z")
                    time.sleep(1.5)
                    self.assertIn("De fora.", app.js(EDITOR_TEXT))
                    self.assertEqual(body_of(path), "Um.\n\nDois.\n\nDe fora.\n")
                    # Redo brings the typing back, beside the outside paragraph.
                    chord(app, CTRL, "y")
                    text = wait_file(path, lambda t: "mais" in t)
                    self.assertEqual(split_page(text)[1], "Um. mais\n\nDois.\n\nDe fora.\n")
                    app.screenshot(os.path.join(shots_dir(), f"editing-undo-{'pending' if pending else 'reread'}.png"))

    def test_slash_and_links_typed(self):
        vault, path = self.page("rascunho.md", "Rascunho", "Início.\n")
        with App(vault=vault) as app:
            self.open_page(app, "Rascunho", "Início.")
            caret_at_end_of(app, "Início.")
            app.keys(ENTER + "https://exemplo.com.br/table")
            time.sleep(0.5)
            self.assertFalse(app.js(BLOCK_MENU), "the block menu opened inside an address")
            app.keys(ENTER + "https://example.com/abc" + ENTER + "próxima linha")
            # "/" after a space opens the menu; with no item shown, Enter and Shift+Enter are
            # the editor's own.
            app.keys(ENTER + "/qz")
            app.wait_until(lambda: app.js(BLOCK_MENU), timeout=5)
            app.screenshot(os.path.join(shots_dir(), "editing-empty-block-menu.png"))
            app.keys(ENTER + "mais")
            app.keys(" /qz")
            app.wait_until(lambda: app.js(BLOCK_MENU), timeout=5)
            shift_enter(app)
            app.keys("fim")
            text = wait_file(path, lambda t: t.rstrip().endswith("fim"), timeout=20)
            body = split_page(text)[1]
            app.screenshot(os.path.join(shots_dir(), "editing-slash-links.png"))
            shown = app.js(EDITOR_TEXT)
            links = app.js(EDITOR_LINKS)
            tables = app.js("return document.querySelectorAll('.bn-editor table').length")
        self.assertEqual(tables, 0)
        self.assertNotIn("|", body)
        lines = [line for line in body.split("\n") if line]
        self.assertEqual(lines[0], "Início.")
        self.assertRegex(lines[1], r"^(https://exemplo\.com\.br/table|\[https://exemplo\.com\.br/table\]\(https://exemplo\.com\.br/table\))$")
        self.assertRegex(lines[2], r"^(https://example\.com/abc|\[https://example\.com/abc\]\(https://example\.com/abc\))$")
        self.assertEqual(lines[3:], ["próxima linha", "/qz", "mais /qz\\", "fim"])
        self.assertEqual(sorted(href for _, href in links), ["https://example.com/abc", "https://exemplo.com.br/table"])
        self.assertTrue(all(text == href for text, href in links), links)
        for words in ("https://exemplo.com.br/table", "próxima linha", "/qz", "mais /qz", "fim"):
            self.assertIn(words, shown)

    def test_pasted_plain_text_with_an_address(self):
        vault, path = self.page("colar.md", "Colar", "Início.\n")
        with App(vault=vault) as app:
            self.open_page(app, "Colar", "Início.")
            # Plain text on the clipboard, copied with real keys from a plain text field.
            copy_from_outside(app, "const t = document.createElement('textarea'); t.id = 'e2e-copy';"
                              "t.value = 'Veja https://example.com/abc\\nlinha seguinte'; document.body.append(t);"
                              "t.focus(); t.select();")
            caret_at_end_of(app, "Início.")
            app.keys(ENTER)
            chord(app, CTRL, "v")
            text = wait_file(path, lambda t: "linha seguinte" in t, timeout=20)
            app.wait_until(lambda: "linha seguinte" in app.js(EDITOR_TEXT), timeout=5)
            links = app.js(EDITOR_LINKS)
            app.screenshot(os.path.join(shots_dir(), "editing-pasted-link.png"))
            # The page read back shows the same link.
            write_atomic(path, front_matter("Colar", 1) + split_page(text)[1] + "\nDe fora.\n")
            app.wait_until(lambda: "De fora." in app.js(EDITOR_TEXT), timeout=15)
            reread = app.js(EDITOR_LINKS)
        body = split_page(text)[1]
        self.assertNotIn("abclinha", body)
        self.assertIn("linha seguinte", body)
        self.assertEqual(links, [["https://example.com/abc", "https://example.com/abc"]])
        self.assertEqual(reread, [["https://example.com/abc", "https://example.com/abc"]])


if __name__ == "__main__":
    unittest.main()
