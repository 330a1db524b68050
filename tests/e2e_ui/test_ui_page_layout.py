"""The page view at 800 x 600 and 1280 x 800, in the light and the dark colour scheme: a long title
shows whole, and the editor's "+" and drag handle stay clear of the sidebar. Screenshots are
left for looking at."""

import os
import time
import unittest

from velmor_test.pages import shots_dir, temp_vault
from velmor_test.ui import (HOME, SHIFT, InBothSchemes, app_in_scheme, chord, database_button, element,
                            nudge, ref, wait_text, wait_title)


TITLE = "Planejamento orçamento do segundo semestre"
PAGE = f"""---
id: 01J0000000000000000000000L
title: {TITLE}
---
## Pauta

- revisar o orçamento
- [ ] enviar a proposta

Texto com **negrito** e *itálico*.
"""

class PageLayout(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        with app_in_scheme(self, scheme, temp_vault(self, {"planejamento.md": PAGE})) as app:
            app.click(wait_title(app, TITLE))
            app.wait_for(".bn-editor")
            wait_text(app, "revisar o orçamento")
            for width, height in ((800, 600), (1280, 800)):
                app._s("/window/rect", {"width": width, "height": height})
                app.wait_until(lambda: app.js("return window.innerWidth") <= width)
                title = app.wait_for("main [placeholder='Sem título']")
                # The whole title is drawn: nothing of it scrolls out of its field.
                self.assertLessEqual(app.js("return arguments[0].scrollHeight - arguments[0].clientHeight",
                                            ref(title)), 1)
                self.assertLessEqual(app.js("return arguments[0].scrollWidth - arguments[0].clientWidth",
                                            ref(title)), 1)
                # The side menu follows the pointer: hover again until it is read in place. The
                # block is found anew each time, since a resize can draw it again, and the pointer
                # is moved off and back so that each try is a real move.
                found = []
                def side_menu():
                    block = element(app.js("return document.querySelector('.bn-editor .bn-block-content')"))
                    nudge(app, block)
                    found[:] = [app.js(
                        "const m = document.querySelector('.bn-side-menu');"
                        "return m && [document.querySelector('aside').getBoundingClientRect().right,"
                        " m.getBoundingClientRect().left]")]
                    return bool(found[0])
                app.wait_until(side_menu)
                edge, menu = found[0]
                self.assertGreaterEqual(menu, edge, f"side menu over the sidebar at {width} px")
                app.screenshot(os.path.join(shots_dir(), f"page-{width}x{height}-{scheme}.png"))
            # The formatting toolbar offers only what a page file can store.
            words = element(app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                                   ".find((e) => e.textContent.startsWith('Texto com'))"))
            # Selected with the keyboard from the end of the line: a synthetic double click can
            # fall apart into two clicks on a loaded machine.
            app.click(words)
            def select_line():
                app.js("const r = document.createRange(); r.selectNodeContents(arguments[0]); r.collapse(false);"
                       "const s = getSelection(); s.removeAllRanges(); s.addRange(r);", ref(words))
                chord(app, SHIFT, HOME)
            def toolbar_text():
                labels = app.js("return [...document.querySelectorAll('.bn-formatting-toolbar button')]"
                                ".map((b) => (b.getAttribute('data-test') ?? '') + ' ' + (b.getAttribute('aria-label') ?? ''))")
                return " ".join(labels).lower()
            # The toolbar's buttons are drawn a moment after the toolbar itself. On a loaded
            # machine the editor can take the keys before it has taken the caret placed for
            # them, leaving nothing selected: then select the line again, now and then.
            select_line()
            tried = [time.monotonic()]
            shown = []
            def toolbar_shown():
                # Read once: the toolbar can close again a moment later if the editor drops
                # the selection.
                shown[:] = [toolbar_text()]
                if "bold" in shown[0]:
                    return True
                if (not app.js("return !!document.querySelector('.bn-formatting-toolbar')")
                        and time.monotonic() - tried[0] > 2):
                    select_line()
                    tried[0] = time.monotonic()
                return False
            app.wait_until(toolbar_shown)
            text = shown[0]
            self.assertIn("bold", text)
            for unstorable in ("underline", "align", "color"):
                self.assertNotIn(unstorable, text)
            app.screenshot(os.path.join(shots_dir(), f"toolbar-1280x800-{scheme}.png"))

            # A database row at the narrow size: its empty date cell draws no date.
            app._s("/window/rect", {"width": 800, "height": 600})
            app.click(database_button(app, "Meetings"))
            wait_text(app, "Nenhuma linha ainda — crie a primeira acima.")
            app.type(app.find("input[placeholder='Título da nova linha']"), "Kickoff\ue007")
            wait_text(app, "Gravar reunião")
            app.click(database_button(app, "Meetings"))
            app.wait_for("tbody input[type=date]")
            app.screenshot(os.path.join(shots_dir(), f"database-800x600-{scheme}.png"))


if __name__ == "__main__":
    unittest.main()
