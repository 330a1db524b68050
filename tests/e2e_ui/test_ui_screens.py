"""Screenshots of the main screens in the light and the dark colour scheme, for looking at; the
test checks only that each screen drew, and that the page follows the system's scheme."""

import os
import unittest

from velmor_test.pages import shots_dir, temp_vault
from velmor_test.ui import (CTRL, InBothSchemes, app_in_scheme, by_title, chord, database_button,
                            palette_hits, wait_text)


PAGE = """---
id: 01J0000000000000000000000A
title: Projetos
---
# Plano

- um
- dois
    - três

Texto **forte** e *leve*.
"""


class Screens(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        with app_in_scheme(self, scheme, temp_vault(self, {"projetos.md": PAGE})) as app:
            shot = lambda name: app.screenshot(os.path.join(shots_dir(), f"{name}-{scheme}.png"))
            wait_text(app, "Selecione uma página ou database")
            app.wait_until(lambda: by_title(app, "Projetos"))
            shot("empty")
            app.click(by_title(app, "Projetos"))
            app.wait_for(".bn-editor")
            wait_text(app, "três")
            shot("page")
            chord(app, CTRL, "k")
            app.type(app.wait_for("input[placeholder='Buscar no vault…']"), "plano")
            app.wait_until(lambda: palette_hits(app) == ["pages/projetos.md"])
            shot("palette")
            chord(app, CTRL, "k")
            app.click(database_button(app, "Meetings"))
            wait_text(app, "Nenhuma linha ainda — crie a primeira acima.")
            app.type(app.find("input[placeholder='Título da nova linha']"), "Kickoff\ue007")
            wait_text(app, "Gravar reunião")
            app.wait_until(lambda: "Meetings1" in app.js("return document.querySelector('aside').textContent"))
            shot("meeting")


if __name__ == "__main__":
    unittest.main()
