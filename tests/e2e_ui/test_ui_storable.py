"""The editor offers only what a page file keeps, in the real window: no folding blocks in the
block menus, no resize handle on an image, alignment dropped from what is pasted; and an image
whose address answers 404 is drawn as the empty image block, which can be selected and deleted,
every time the page opens."""

import http.server
import os
import threading
import time
import unittest

from velmor_test.pages import body_of, page_text, shots_dir, split_page, temp_vault, wait_file
from velmor_test.ui import (BACKSPACE, CTRL, ENTER, HOME, SHIFT, by_title, caret_at_end_of, chord,
                            copy_from_outside, element, nudge, ref, wait_text, wait_title)
from velmor_test.webdriver import App


MENU_ITEMS = "return [...document.querySelectorAll('#bn-suggestion-menu .bn-suggestion-menu-item')].map((e) => e.textContent)"


def open_page(app, title, text):
    app.click(wait_title(app, title))
    app.wait_for(".bn-editor")
    wait_text(app, text)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_nothing(test):
    """An HTTP server on this machine that answers every path with 404; its base address."""
    folder = temp_vault(test)  # an empty folder, removed after the test
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Quiet(*a, directory=os.path.join(folder, "pages"), **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    return f"http://127.0.0.1:{server.server_address[1]}"


class StorableEditing(unittest.TestCase):
    def test_menus_offer_no_folding_blocks(self):
        vault = temp_vault(self, {"menus.md": page_text("Menus", "Texto de um parágrafo.\n")})
        with App(vault=vault) as app:
            open_page(app, "Menus", "Texto de um parágrafo.")
            caret_at_end_of(app, "Texto de um")
            app.keys(ENTER + "/")
            app.wait_until(lambda: len(app.js(MENU_ITEMS)) > 5)
            items = app.js(MENU_ITEMS)
            app.screenshot(os.path.join(shots_dir(), "storable-slash-menu.png"))
            self.assertTrue(any("Heading 1" in item for item in items), items)
            self.assertTrue(any("Bullet List" in item for item in items), items)
            self.assertEqual([item for item in items if "toggle" in item.lower()], [])
            app.keys("toggle")
            app.wait_until(lambda: not any("Heading" in item for item in app.js(MENU_ITEMS)))
            self.assertEqual([item for item in app.js(MENU_ITEMS) if "toggle" in item.lower()], [])
            for _ in range(len("/toggle")):
                app.keys(BACKSPACE)

            # The block type menu of the formatting toolbar ("turn into") has none either.
            words = element(app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                   ".find((e) => e.textContent.startsWith('Texto de um'))"))
            app.click(words)

            def menu_items():
                return app.js("return document.querySelectorAll('[role=menuitem]').length")

            # The menu is drawn a frame or more after the click, later still under load: a try
            # that gave up at once would click the select again and shut the menu it had opened.
            def menu_open():
                if menu_items():
                    return True
                app.js("const r = document.createRange(); r.selectNodeContents(arguments[0]); r.collapse(false);"
                       "const s = getSelection(); s.removeAllRanges(); s.addRange(r);", ref(words))
                chord(app, SHIFT, HOME)
                select = app.js("return document.querySelector('.bn-formatting-toolbar .bn-select, "
                                ".bn-formatting-toolbar button[aria-haspopup]')")
                if not select:
                    return False
                app.click(element(select))
                try:
                    app.wait_until(menu_items, timeout=5)
                except TimeoutError:
                    return False
                return True
            app.wait_until(menu_open, timeout=20)
            kinds = app.js("return [...document.querySelectorAll('[role=menuitem]')].map((e) => e.textContent)")
            app.screenshot(os.path.join(shots_dir(), "storable-turn-into.png"))
            self.assertTrue(any("Heading 1" in k for k in kinds), kinds)
            self.assertEqual([k for k in kinds if "toggle" in k.lower()], [])

    def test_images_have_no_resize_handle_and_paste_drops_alignment(self):
        vault = temp_vault(self, {"img.md": page_text("Imagem", "Antes.\n\n![ícone](/vite.svg)\n\nDepois.\n")})
        path = os.path.join(vault, "pages", "img.md")
        with App(vault=vault) as app:
            open_page(app, "Imagem", "Depois.")
            image = app.wait_for(".bn-editor img.bn-visual-media")
            app.wait_until(lambda: app.js("return arguments[0].naturalWidth > 0", ref(image)))
            for _ in range(3):
                nudge(app, image)
                time.sleep(0.2)
            self.assertEqual(app.js("return document.querySelectorAll('.bn-resize-handle').length"), 0)
            app.screenshot(os.path.join(shots_dir(), "storable-image-hovered.png"))

            # A centred paragraph copied with real keys from outside the editor, pasted into it.
            copy_from_outside(app, "const d = document.createElement('div'); d.id = 'e2e-copy'; d.contentEditable = 'true';"
                                   "d.innerHTML = '<p style=\"text-align: center\">Centro colado</p>'; document.body.append(d);"
                                   "d.focus(); const r = document.createRange(); r.selectNodeContents(d);"
                                   "const s = getSelection(); s.removeAllRanges(); s.addRange(r);")
            caret_at_end_of(app, "Antes.")
            app.keys(ENTER)
            chord(app, CTRL, "v")
            wait_file(path, lambda t: "Centro colado" in t, timeout=20)
            aligned = app.js("""return [...document.querySelectorAll('.bn-editor .bn-block-content')]
                .filter((b) => b.textContent.includes('Centro colado'))
                .map((b) => [b.getAttribute('data-text-alignment'), getComputedStyle(b.querySelector('.bn-inline-content')).textAlign])""")
            self.assertTrue(aligned)
            for attribute, style in aligned:
                self.assertIsNone(attribute)
                self.assertIn(style, ("left", "start"))
            self.assertIn("![ícone](/vite.svg)", body_of(path))

    def test_a_missing_image_is_an_empty_image_block_every_time(self):
        base = serve_nothing(self)
        vault = temp_vault(self, {
            "a.md": page_text("Outra", "Outra página.\n", 1),
            "quebrada.md": page_text("Quebrada", f"Antes.\n\n![gato]({base}/gato.png)\n\nDepois.\n", 2),
        })
        path = os.path.join(vault, "pages", "quebrada.md")
        with App(vault=vault) as app:
            for attempt in range(8):
                open_page(app, "Quebrada", "Depois.")
                block = app.wait_for(".bn-editor .bn-block-content[data-content-type='image']")
                app.wait_until(lambda: app.js("return !!arguments[0].querySelector('.bn-add-file-button')", ref(block)))
                size = app.js("const r = arguments[0].getBoundingClientRect(); return [r.width, r.height]", ref(block))
                self.assertGreater(size[0], 100, f"open {attempt + 1}: {size}")
                self.assertGreater(size[1], 30, f"open {attempt + 1}: {size}")
                if attempt == 0:
                    app.screenshot(os.path.join(shots_dir(), "storable-missing-image.png"))
                if attempt < 7:
                    open_page(app, "Outra", "Outra página.")

            # Selected from its side menu and deleted: the page is saved without it.
            def menu():
                nudge(app, element(app.js(
                    "return document.querySelector(\".bn-editor .bn-block-content[data-content-type='image']\")")))
                handle = app.js("return document.querySelector('.bn-side-menu [draggable=true]')")
                if not handle:
                    return False
                app.click(element(handle))
                return bool(app.js("return [...document.querySelectorAll('[role=menuitem]')].some((e) => e.textContent === 'Delete')"))
            app.wait_until(menu, timeout=20)
            app.click(element(app.js("return [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent === 'Delete')")))
            text = wait_file(path, lambda t: "gato.png" not in t, timeout=20)
            self.assertEqual([line for line in split_page(text)[1].split("\n") if line], ["Antes.", "Depois."])
            self.assertEqual(app.js("return document.querySelectorAll(\".bn-editor [data-content-type='image']\").length"), 0)
            by_title(app, "Quebrada")


if __name__ == "__main__":
    unittest.main()
