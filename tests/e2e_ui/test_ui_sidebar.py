"""The sidebar with a large page tree and many databases, in the real window: both lists share
the column's height and each scrolls; the tree draws only the rows in view, and a row reached
by scrolling renames and deletes like any other. Screenshots at 800 x 600 and 1280 x 800, in
the light and the dark colour scheme, for looking at."""

import os
import unittest

from velmor_test.pages import shots_dir, temp_vault, wait_file
from velmor_test.ui import InBothSchemes, database_button, delete_row, rename_row, scheme_env, wait_title
from velmor_test.webdriver import App


PAGES = 2000
DATABASES = 40

# The two scrolling lists of the sidebar, top to bottom, with their boxes and scroll sizes.
LISTS = """const aside = document.querySelector('aside');
    return [...aside.querySelectorAll('.overflow-y-auto')].map((e) => {
      const r = e.getBoundingClientRect();
      return {top: r.top, bottom: r.bottom, client: e.clientHeight, scroll: e.scrollHeight};
    });"""


def make_vault(root):
    pages = os.path.join(root, "pages")
    for i in range(PAGES):
        with open(os.path.join(pages, f"p{i:04d}.md"), "w", encoding="utf-8") as f:
            f.write(f"---\nid: 01J{i:023d}\ntitle: Página {i:04d}\n---\nTexto da página {i}.\n")
        if i % 100 == 0:
            os.makedirs(os.path.join(pages, f"p{i:04d}"))
            with open(os.path.join(pages, f"p{i:04d}", "filha.md"), "w", encoding="utf-8") as f:
                f.write(f"---\nid: 01K{i:023d}\ntitle: Filha de {i:04d}\n---\nSub-página.\n")
    for d in range(DATABASES):
        folder = os.path.join(root, "databases", f"base-{d:02d}")
        os.makedirs(folder)
        with open(os.path.join(folder, "_schema.yaml"), "w", encoding="utf-8") as f:
            f.write(f"name: Base {d:02d}\nproperties:\n- name: Status\n  type: text\n")


class LargeSidebar(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        vault = temp_vault(self)
        make_vault(vault)
        with App(vault=vault, env=scheme_env(scheme), timeout=60) as app:
            app.wait_for("aside")
            wait_title(app, "Página 0000")
            database_button(app, "Base 39")
            for width, height in ((800, 600), (1280, 800)):
                app._s("/window/rect", {"width": width, "height": height})
                app.wait_until(lambda: app.js("return [innerWidth, innerHeight]") == [width, height])
                app.wait_until(lambda: app.js(LISTS)[0]["client"] > 0)
                tree, databases = app.js(LISTS)
                # Both lists are on screen, neither runs off the window, and each scrolls.
                self.assertLessEqual(databases["bottom"], height)
                self.assertGreater(databases["client"], 0)
                self.assertLess(databases["client"], databases["scroll"])
                self.assertLess(tree["client"], tree["scroll"])
                # The tree keeps the larger share.
                self.assertGreater(tree["client"], databases["client"])
                # Only the rows in view (and a few beyond) are in the page.
                rows = app.js("return document.querySelectorAll('aside [title=\"Colapsar\"]').length")
                self.assertLess(rows, 100)
                app.screenshot(os.path.join(shots_dir(), f"sidebar-{width}x{height}-{scheme}.png"))

            # The last database, reached by scrolling its list, opens.
            app.js("const l = document.querySelectorAll('aside .overflow-y-auto')[1]; l.scrollTop = l.scrollHeight;")
            app.click(database_button(app, "Base 39"))
            app.wait_until(lambda: "Base 39" in app.js("return document.querySelector('main').textContent"))

            # A page at the end of the tree, reached by scrolling, renames and deletes.
            app.js("const t = document.querySelector('aside .overflow-y-auto'); t.scrollTop = t.scrollHeight;")
            rename_row(app, f"Página {PAGES - 1:04d}", "Ultima renomeada")
            renamed = os.path.join(vault, "pages", "ultima-renomeada.md")
            wait_file(renamed)
            delete_row(app, "Ultima renomeada")
            app.wait_until(lambda: not os.path.exists(renamed))
            app.wait_until(lambda: app.js(
                "return [...document.querySelectorAll('aside button[title]')].some((b) => b.title === 'Ultima renomeada')")
                is False)
            app.screenshot(os.path.join(shots_dir(), f"sidebar-scrolled-{scheme}.png"))


if __name__ == "__main__":
    unittest.main()
