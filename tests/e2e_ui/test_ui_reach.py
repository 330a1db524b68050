"""Every column, page and hit within the user's reach, in the real window at 800 x 600 and
1280 x 800, light and dark: a wide database table with a long title, pages without a title in
the tree, a new page far down a long tree, the palette's highlight moved by the arrows and the
focus it gives back, code blocks, a title longer than a file name. Screenshots of each, for
looking at, go to the screenshot folder."""

import os
import unittest

from velmor_test.pages import shots_dir, split_page, temp_vault, wait_file
from velmor_test.ui import (ARROW_DOWN, ARROW_UP, CTRL, DELETE, END, ENTER, ESCAPE, SHIFT, TAB,
                            InBothSchemes, app_in_scheme, by_title, chord, database_button, element,
                            palette_hits, ref, shown_path, wait_text, wait_title)


SIZES = ((800, 600), (1280, 800))

LONG_TITLE = ("Revisão trimestral do planejamento de produto com as equipes de design, engenharia, "
              "dados e atendimento, e as decisões que ficaram para a próxima reunião")

SCHEMA = """name: Projetos
properties:
- name: Resumo
  type: text
- name: Horas
  type: number
- name: Fase
  type: select
  options:
  - Ideia
  - Em curso
  - Feito
- name: Tags
  type: multiselect
- name: Prazo
  type: date
- name: Pronto
  type: checkbox
- name: Link
  type: url
"""


def make_database(vault, rows=256):
    folder = os.path.join(vault, "databases", "projetos")
    os.makedirs(folder)
    with open(os.path.join(folder, "_schema.yaml"), "w", encoding="utf-8") as f:
        f.write(SCHEMA)
    for i in range(rows):
        title = LONG_TITLE if i == 0 else f"Projeto {i:03d}"
        with open(os.path.join(folder, f"p{i:03d}.md"), "w", encoding="utf-8") as f:
            f.write(f"---\nid: 01J{i:023d}\ntitle: {title}\nResumo: Texto {i}\nHoras: {i}\nFase: Ideia\n"
                    f"Tags:\n- a\n- b\nPrazo: 2024-05-{i % 28 + 1:02d}\nPronto: {'true' if i % 2 else 'false'}\n"
                    f"Link: https://example.com/{i}\n---\nCorpo {i}.\n")


def resize(app, width, height):
    app._s("/window/rect", {"width": width, "height": height})
    app.wait_until(lambda: app.js("return [innerWidth, innerHeight]") == [width, height])


def rect(app, el):
    return app.js("const r = arguments[0].getBoundingClientRect();"
                  "return {left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height}",
                  ref(el))


def inside(inner, outer, slack=1):
    return (inner["left"] >= outer["left"] - slack and inner["right"] <= outer["right"] + slack
            and inner["top"] >= outer["top"] - slack and inner["bottom"] <= outer["bottom"] + slack)


def wheel(app, el, dx, dy):
    """A real turn of the mouse wheel over an element."""
    app._s("/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
        {"type": "scroll", "origin": {"element-6066-11e4-a52e-4f735466cecf": str(el)}, "x": 0, "y": 0,
         "deltaX": dx, "deltaY": dy}]}]})


def drag(app, el, x, y, dx):
    """Presses the main button at an offset from an element's centre and moves it sideways by dx."""
    origin = {"element-6066-11e4-a52e-4f735466cecf": str(el)}
    app._s("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                     "actions": [{"type": "pointerMove", "origin": origin, "x": int(x), "y": int(y)},
                                                 {"type": "pointerDown", "button": 0},
                                                 {"type": "pointerMove", "origin": origin, "x": int(x + dx / 2), "y": int(y),
                                                  "duration": 100},
                                                 {"type": "pointerMove", "origin": origin, "x": int(x + dx), "y": int(y),
                                                  "duration": 100},
                                                 {"type": "pointerUp", "button": 0}]}]})
    app._s("/actions", method="DELETE")


def click_at(app, el, x, y):
    """A click at an offset from an element's centre."""
    app._s("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                     "actions": [{"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": str(el)},
                                                  "x": x, "y": y},
                                                 {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    app._s("/actions", method="DELETE")


def shot(app, name, width, height, scheme):
    # Two frames drawn first, so that the picture shows the last change.
    app.js_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    return app.screenshot(os.path.join(shots_dir(), f"{name}-{width}x{height}-{scheme}.png"))


class DatabaseTable(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        vault = temp_vault(self)
        make_database(vault)
        with app_in_scheme(self, scheme, vault) as app:
            app.click(database_button(app, "Projetos"))
            app.wait_until(lambda: app.js("return document.querySelectorAll('tbody tr').length") == 256)
            frame = app.find(".table-frame")
            for width, height in SIZES:
                resize(app, width, height)
                app.js("arguments[0].scrollTo(0, 0)", ref(frame))
                box = rect(app, frame)
                # The frame ends inside the window, so its own scroll bars are in view.
                self.assertLessEqual(box["bottom"], height)
                sizes = app.js("const f = arguments[0]; return {sw: f.scrollWidth, cw: f.clientWidth,"
                               "bar: f.offsetHeight - f.clientHeight - 2}", ref(frame))
                if width == 800:
                    self.assertGreater(sizes["sw"], sizes["cw"])
                    # A drawn sideways bar takes room of its own at the frame's foot.
                    self.assertGreaterEqual(sizes["bar"], 8)
                # The title column is bounded and the long title cut inside it.
                title_head = app.find("thead th")
                self.assertLessEqual(rect(app, title_head)["width"], 260)
                cut = app.js("const b = document.querySelector('tbody tr td button');"
                             "return [b.textContent, b.scrollWidth > b.clientWidth, getComputedStyle(b).textOverflow]")
                self.assertEqual(cut, [LONG_TITLE, True, "ellipsis"])
                shot(app, "database", width, height, scheme)

                # Down among the rows, by the wheel: the header stays at the frame's top.
                wheel(app, frame, 0, 3000)
                app.wait_until(lambda: app.js("return arguments[0].scrollTop", ref(frame)) > 1000)
                down = app.js("return arguments[0].scrollTop", ref(frame))
                self.assertAlmostEqual(rect(app, title_head)["top"], rect(app, frame)["top"] + 1, delta=2)
                if width == 800:
                    # Sideways from there, by the frame's own bar, dragged by the pointer: the last
                    # column comes into view and the rows stay where they were.
                    box = rect(app, frame)
                    drag(app, frame, -box["width"] / 2 + 40, box["height"] / 2 - 6, 400)
                    last = app.find("thead th:last-child")
                    app.wait_until(lambda: inside(rect(app, last), rect(app, frame)))
                    self.assertEqual(app.js("return arguments[0].scrollTop", ref(frame)), down)
                shot(app, "database-scrolled", width, height, scheme)

            # At 800 px every cell of a row is reached with Tab, each scrolled into the frame.
            resize(app, 800, 600)
            app.js("arguments[0].scrollTo(0, 0)", ref(frame))
            app.click(app.find("tbody tr:nth-child(3) td:nth-child(2) input"))
            cell_of_focus = "return document.activeElement.closest('td')?.cellIndex ?? -1"
            for column in range(1, 8):
                app.wait_until(lambda: app.js(cell_of_focus) == column)
                focused = element(app.js("return document.activeElement"))
                try:
                    app.wait_until(lambda: inside(rect(app, focused), rect(app, frame), slack=2), timeout=5)
                except TimeoutError:
                    raise AssertionError(f"column {column}: {rect(app, focused)} not in {rect(app, frame)}")
                # A date field takes a Tab for each of its parts before the next cell's.
                for _ in range(4):
                    app.keys(TAB)
                    if app.js(cell_of_focus) != column:
                        break
            self.assertEqual(app.js(cell_of_focus), 0)  # the next row's title

            # A title longer than a file name can hold makes a row all the same.
            title = ("Título muito longo de uma linha nova " * 12)[:360]
            field = app.find("input[placeholder='Título da nova linha']")
            app.type(field, title)
            app.keys(ENTER)
            app.wait_until(lambda: app.js("return document.querySelector('textarea')?.value") == title.strip())
            rel = shown_path(app)
            name = rel.rsplit("/", 1)[1]
            self.assertLessEqual(len(name.encode()), 255)
            self.assertTrue(name.startswith("título-muito-longo-de-uma-linha-nova-título"), name)
            keys, _ = split_page(wait_file(os.path.join(vault, rel)))
            self.assertIn(title.strip(), dict(k for k in keys if k[0])["title"])


class EmptyTitles(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        vault = temp_vault(self, {
            "aaa.md": "---\nid: 01J0000000000000000000000A\ntitle: Primeira\n---\nUm.\n",
            "vazia.md": "---\nid: 01J0000000000000000000000B\ntitle: \"\"\n---\nSem nome no arquivo.\n",
            "zeta.md": "---\nid: 01J0000000000000000000000C\ntitle: Zeta\n---\nZ.\n",
        })
        with app_in_scheme(self, scheme, vault) as app:
            untitled = wait_title(app, "Sem título")
            row = element(app.js("return arguments[0].closest('div')", ref(untitled)))
            self.assertGreaterEqual(rect(app, untitled)["height"], 16)
            # The far left of the row, in its indent, opens the page.
            click_at(app, row, -rect(app, row)["width"] / 2 + 2, 0)
            app.wait_until(lambda: shown_path(app) == "pages/vazia.md")
            wait_text(app, "Sem nome no arquivo.")

            # A title cleared in the title field: the row reads "Sem título" too and opens.
            app.click(by_title(app, "Zeta"))
            app.wait_until(lambda: shown_path(app) == "pages/zeta.md")
            field = app.wait_for("main textarea")
            app.click(field)
            chord(app, CTRL, "a")
            app.keys(DELETE)
            wait_file(os.path.join(vault, "pages", "zeta.md"), lambda t: "title: ''" in t)
            app.click(by_title(app, "Primeira"))
            app.wait_until(lambda: app.js(
                "return [...document.querySelectorAll('aside button')].filter((b) => b.title === 'Sem título').length") == 2)
            for width, height in SIZES:
                resize(app, width, height)
                shot(app, "tree-empty-title", width, height, scheme)
            second = element(app.js(
                "return [...document.querySelectorAll('aside button')].filter((b) => b.title === 'Sem título')[1]"))
            row = element(app.js("return arguments[0].closest('div')", ref(second)))
            # Past the end of the short text, in the row's free width, opens it too.
            click_at(app, row, 10, 0)
            app.wait_until(lambda: shown_path(app) == "pages/zeta.md")


class NewPageInALongTree(unittest.TestCase):
    def test_new_page_is_scrolled_into_view(self):
        vault = temp_vault(self, {f"a{i:03d}.md": f"---\nid: 01J{i:023d}\ntitle: Página {i:03d}\n---\n"
                                  for i in range(300)})
        with app_in_scheme(self, "light", vault) as app:
            wait_title(app, "Página 000")
            area = app.find("aside .overflow-y-auto")
            app.click(by_title(app, "Nova página"))
            new = wait_title(app, "Sem título")
            app.wait_until(lambda: shown_path(app) == "pages/sem-título.md")
            app.wait_until(lambda: inside(rect(app, new), rect(app, area)))
            self.assertGreater(app.js("return arguments[0].scrollTop", ref(area)), 0)
            # A page opened elsewhere (from the palette) is scrolled to as well.
            app.js("arguments[0].scrollTop = arguments[0].scrollHeight", ref(area))
            chord(app, CTRL, "k")
            app.type(app.wait_for("input[placeholder='Buscar no vault…']"), "Página 007")
            app.wait_until(lambda: "pages/a007.md" in (palette_hits(app) or []))
            app.keys(ENTER)
            app.wait_until(lambda: shown_path(app) == "pages/a007.md")
            # The tree draws the row once it has scrolled to it, a frame or so after the page shows.
            def row_in_view():
                try:
                    return inside(rect(app, by_title(app, "Página 007")), rect(app, area))
                except LookupError:
                    return False
            app.wait_until(row_in_view)


PALETTE_PAGE = "---\nid: 01J{n:023d}\ntitle: Nota {n:02d}\n---\nUma nota sobre o termo {n}.\n"


class Palette(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        pages = {f"n{n:02d}.md": PALETTE_PAGE.format(n=n) for n in range(30)}
        pages["edit.md"] = "---\nid: 01J0000000000000000000000E\ntitle: Escrita\n---\nprimeira linha\n\nsegunda linha\n"
        vault = temp_vault(self, pages)
        with app_in_scheme(self, scheme, vault) as app:
            for width, height in SIZES:
                resize(app, width, height)
                chord(app, CTRL, "k")
                app.type(app.wait_for("input[placeholder='Buscar no vault…']"), "termo")
                app.wait_until(lambda: len(palette_hits(app)) == 30)
                hits = palette_hits(app)
                listing = app.find(".fixed .overflow-y-auto")
                for _ in range(10):
                    app.keys(ARROW_DOWN)
                highlighted = app.find(".fixed button.bg-neutral-100")
                app.wait_until(lambda: inside(rect(app, highlighted), rect(app, listing)))
                shot(app, "palette-10-down", width, height, scheme)
                for _ in range(10):
                    app.keys(ARROW_UP)
                first = app.find(".fixed button")
                app.wait_until(lambda: inside(rect(app, first), rect(app, listing)))
                for _ in range(10):
                    app.keys(ARROW_DOWN)
                app.keys(ENTER)
                app.wait_until(lambda: shown_path(app) == hits[10])

            # Escape gives the focus back to the editor with its selection: the next key replaces it.
            app.click(by_title(app, "Escrita"))
            wait_text(app, "segunda linha")
            second = element(app.js(
                "return [...document.querySelectorAll('.bn-editor .bn-inline-content')].find((e) => e.textContent === 'segunda linha')"))
            app.click(second)
            app.keys(END)
            chord(app, SHIFT, "\ue012")  # Shift+Left, five times: "linha"
            for _ in range(4):
                chord(app, SHIFT, "\ue012")
            chord(app, CTRL, "k")
            app.type(app.wait_for("input[placeholder='Buscar no vault…']"), "nota")
            app.keys(ESCAPE)
            app.wait_until(lambda: not app.find_all("input[placeholder='Buscar no vault…']"))
            app.keys("vez")
            wait_file(os.path.join(vault, "pages", "edit.md"), lambda t: "segunda vez\n" in t)


CODE_PAGE = """---
id: 01J0000000000000000000000D
title: Código
---
Um exemplo:

```python
def soma(a, b):
    return a + b
```

Fim.
"""


def luminance(rgb):
    def channel(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


# The colours a style computes to, as 0-255 channels (WebKit may give oklch or rgb).
COLOURS = """const [el] = arguments;
const probe = (value) => { const c = document.createElement('canvas').getContext('2d');
  c.fillStyle = value; c.fillRect(0, 0, 1, 1); return [...c.getImageData(0, 0, 1, 1).data].slice(0, 3); };
const block = el.closest('.bn-block-content');
return {bg: probe(getComputedStyle(block).backgroundColor), fg: probe(getComputedStyle(el).color),
        edge: probe(getComputedStyle(block).borderTopColor), edgeWidth: parseFloat(getComputedStyle(block).borderTopWidth),
        page: probe(getComputedStyle(document.body).backgroundColor)};"""


class CodeBlocks(InBothSchemes, unittest.TestCase):
    def shoot(self, scheme):
        with app_in_scheme(self, scheme, temp_vault(self, {"codigo.md": CODE_PAGE})) as app:
            app.click(wait_title(app, "Código"))
            code = app.wait_for(".bn-block-content[data-content-type='codeBlock'] pre")
            wait_text(app, "return a + b")
            colours = app.js(COLOURS, ref(code))
            # The block stands apart from the page by its background or, where that is pale, its edge.
            self.assertGreater(contrast(colours["bg"], colours["page"]), 1.05, colours)
            self.assertGreaterEqual(colours["edgeWidth"], 1)
            self.assertGreater(contrast(colours["edge"], colours["page"]), 1.4, colours)
            self.assertGreater(contrast(colours["fg"], colours["bg"]), 7, colours)
            for width, height in SIZES:
                resize(app, width, height)
                shot(app, "code-block", width, height, scheme)


if __name__ == "__main__":
    unittest.main()
