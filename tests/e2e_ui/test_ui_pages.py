"""Pages through the real UI: create, edit with autosave, sub-pages, rename, search, outside
edits and delete, checked against the files in the vault."""

import os
import time
import unittest

from velmor_test.pages import shots_dir, split_page, wait_file
from velmor_test.ui import (CTRL, ENTER, act_on, by_title, chord, delete_row, palette_hits, rename_row,
                            replace_text, shown_path, wait_text, wait_title)
from velmor_test.webdriver import App


TITLE = "[placeholder='Sem título']"


class PagesThroughTheUi(unittest.TestCase):
    def test_page_life(self):
        with App() as app:
            app.wait_for("aside")
            pages = os.path.join(app.vault, "pages")

            # A new page opens at once, titled "Sem título".
            app.click(by_title(app, "Nova página"))
            app.wait_until(lambda: app.js(f"return document.querySelector(\"{TITLE}\")?.value") == "Sem título")
            first = shown_path(app)
            self.assertTrue(first.startswith("pages/") and first.endswith(".md"), first)
            first_file = os.path.join(app.vault, first)
            wait_file(first_file)
            app.wait_for(".bn-editor")

            # Title and body edited together reach the file in one autosave.
            replace_text(app, TITLE, "Plano de Ação")
            app.click(".bn-editor")
            app.keys("- ação primeiro" + ENTER + "segundo")
            wait_text(app, "salvo")
            text = wait_file(first_file, lambda t: "segundo" in t)
            keys, body = split_page(text)
            self.assertEqual([k for k, _ in keys if k][:1], ["id"])
            self.assertIn(("title", "Plano de Ação"), keys)
            self.assertTrue({"id", "title", "created", "updated"} <= {k for k, _ in keys})
            self.assertIn("- ação primeiro\n- segundo", body)
            app.screenshot(os.path.join(shots_dir(), "page-light.png"))

            # A sub-page, then a rename of the parent that moves both files.
            act_on(app, "Plano de Ação", "Nova subpágina", lambda row: shown_path(app) != first)
            child = os.path.basename(shown_path(app))
            self.assertEqual(os.path.dirname(shown_path(app)), first[:-3])
            wait_file(os.path.join(app.vault, shown_path(app)))
            # Rename through "✎": a synthetic double click can fall apart into two
            # clicks on a loaded machine (the double-click path is unit-tested).
            rename_row(app, "Plano de Ação", "Plano Renomeado")
            wait_file(os.path.join(pages, "plano-renomeado.md"))
            wait_file(os.path.join(pages, "plano-renomeado", child))
            app.wait_until(lambda: not os.path.exists(first_file))
            wait_title(app, "Plano Renomeado")

            # The palette finds the page by an accent-free prefix and opens it with Enter.
            chord(app, CTRL, "k")
            search = app.wait_for("input[placeholder='Buscar no vault…']")
            app.type(search, "aca")

            # The index follows the rename once the watcher's batch lands; until
            # then the palette may show the old path, so ask again.
            def renamed_hit():
                if "pages/plano-renomeado.md" in palette_hits(app):
                    return True
                app.type(search, " ")
                app.keys("\ue003")  # Backspace
                time.sleep(0.5)  # past the palette's debounce, so the search runs
                return False

            app.wait_until(renamed_hit)
            app.keys(ENTER)
            app.wait_until(lambda: not app.find_all("input[placeholder='Buscar no vault…']"))
            app.wait_until(lambda: app.js(f"return document.querySelector(\"{TITLE}\").value") == "Plano Renomeado")
            wait_text(app, "ação primeiro")

            # A change made outside shows in the open page.
            path = os.path.join(pages, "plano-renomeado.md")
            with open(path, encoding="utf-8") as f:
                head, _ = f.read().split("\n---\n", 1)
            with open(path, "w", encoding="utf-8") as f:
                f.write(head + "\n---\nEscrito fora do app.\n")
            wait_text(app, "Escrito fora do app.")
            time.sleep(1.5)
            with open(path, encoding="utf-8") as f:
                self.assertEqual(split_page(f.read())[1], "Escrito fora do app.\n")

            # Two clicks delete the page with its sub-page.
            delete_row(app, "Plano Renomeado")
            # The page file goes first, its sub-page folder right after it.
            app.wait_until(lambda: not os.path.exists(path)
                           and not os.path.exists(os.path.join(pages, "plano-renomeado")))
            wait_text(app, "Nenhuma página ainda")
            wait_text(app, "Selecione uma página ou database")


if __name__ == "__main__":
    unittest.main()
