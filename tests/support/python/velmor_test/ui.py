"""Helpers over a webdriver App for the UI end-to-end tests and the window benchmarks: windows in a
colour scheme, keys, elements found and handed to scripts, pointer and keyboard actions, the
sidebar's rows and databases, the caret in the editor, and waits on the page's text."""

import contextlib
import time

from .webdriver import ELEMENT_KEY, App, Element, WebDriverError

CTRL = "\ue009"
SHIFT = "\ue008"
ENTER = "\ue007"
ESCAPE = "\ue00c"
TAB = "\ue004"
END = "\ue010"
HOME = "\ue011"
BACKSPACE = "\ue003"
DELETE = "\ue017"
ARROW_UP = "\ue013"
ARROW_DOWN = "\ue015"


def scheme_env(scheme):
    """The environment that makes the window light or dark ("light" or "dark")."""
    return {"GTK_THEME": "Adwaita:dark" if scheme == "dark" else "Adwaita"}


@contextlib.contextmanager
def app_in_scheme(test, scheme, vault):
    """The program on `vault` in a colour scheme, once the sidebar is drawn and the page has
    been checked to follow the scheme."""
    with App(vault=vault, env=scheme_env(scheme)) as app:
        app.wait_for("aside")
        test.assertEqual(app.js("return matchMedia('(prefers-color-scheme: dark)').matches"), scheme == "dark")
        yield app


class InBothSchemes:
    """Mixed into a test case whose `shoot(scheme)` runs one colour scheme: runs it light and dark."""

    def test_light(self):
        self.shoot("light")

    def test_dark(self):
        self.shoot("dark")


def _origin(element):
    return {ELEMENT_KEY: element}


def nudge(app, element):
    """Moves the pointer just beside an element's centre and then onto it: two real moves, even
    when the pointer already rests there."""
    app._s("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                     "actions": [{"type": "pointerMove", "origin": _origin(element), "x": 4, "y": 2},
                                                 {"type": "pointerMove", "origin": _origin(element), "x": 0, "y": 0}]}]})


def hover_click(app, row, button):
    """Moves the pointer over a tree row until its actions show (they show only then; on a
    loaded machine a while after the move), and clicks one of them."""
    def shown():
        nudge(app, row)
        return app.js("return arguments[0].offsetParent !== null", ref(button))
    app.wait_until(shown, timeout=5)
    app._s("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                     "actions": [{"type": "pointerMove", "origin": _origin(button), "x": 0, "y": 0},
                                                 {"type": "pointerDown", "button": 0},
                                                 {"type": "pointerUp", "button": 0}]}]})
    app._s("/actions", method="DELETE")


def action(app, row, title):
    """The action button of a tree row with that tooltip."""
    return element(app.js("return [...arguments[0].querySelectorAll('button')].find((b) => b.title === arguments[1])",
                          ref(row), title))


def act_on(app, title, tooltip, done):
    """Hovers the tree row of the page with that title and clicks its action with that tooltip,
    until done(row) holds; returns the row. The list virtualiser may draw the row anew while the
    pointer moves (the scroll settling), leaving the button found a moment before out of the
    page or the click on another element: then the row is found again and the pointer moved
    again."""
    for attempt in range(5):
        row = row_of(app, wait_title(app, title))
        try:
            hover_click(app, row, action(app, row, tooltip))
            app.wait_until(lambda: done(row), timeout=5)
            return row
        except (WebDriverError, TimeoutError):
            if attempt == 4:
                raise
            time.sleep(0.3)


def rename_row(app, title, new_title):
    """Renames a tree row's page through its "Renomear" action: the field opens with the focus,
    and what it holds is typed over. The field is not clicked, since on a loaded machine the
    click can land on a row drawn anew under it, which takes the focus and ends the rename."""
    in_field = "const f = document.activeElement; return !!f && f.matches('aside input') && f.value === arguments[0]"
    act_on(app, title, "Renomear", lambda row: app.js(in_field, title))
    chord(app, CTRL, "a")
    app.keys(new_title)
    app.wait_until(lambda: app.js(in_field, new_title), timeout=10)
    app.keys(ENTER)


def delete_row(app, title):
    """Deletes a tree row's page with its two clicks: "Deletar", then the confirming click in the
    same request that finds it, since the arming lasts 2.5 s, which a loaded machine can spend
    on the few requests of another pointer action."""
    confirm = "Clique de novo para confirmar"
    row = act_on(app, title, "Deletar", lambda row: app.js(
        "return [...document.querySelectorAll('aside button')].some((b) => b.title === arguments[0])", confirm))
    assert app.js("const b = [...arguments[0].querySelectorAll('button')].find((b) => b.title === arguments[1]);"
                  "if (!b) return false; b.click(); return true;", ref(row), confirm), "no confirming click"


def double_click(app, element):
    app._s("/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                     "actions": [{"type": "pointerMove", "origin": _origin(element), "x": 0, "y": 0},
                                                 {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                                                 {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
    app._s("/actions", method="DELETE")


def chord(app, modifier, key):
    """Presses key with a modifier held, on whatever has the focus."""
    app._s("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
        {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier}]}]})


def copy_from_outside(app, make_selection_js):
    """Copies to the real clipboard with Ctrl+C from a scratch element outside the editor: the
    script makes an element with the id "e2e-copy", focuses it and selects what it holds; the
    element is removed once copied."""
    app.js(make_selection_js)
    chord(app, CTRL, "c")
    app.js("document.getElementById('e2e-copy').remove()")


def replace_text(app, element, text):
    """Focuses a field, selects what it holds and types text over it."""
    element = app._element(element)
    app.js("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", ref(element))
    app.click(element)
    chord(app, CTRL, "a")
    app.keys(text)


def ref(element):
    """An element as a script argument."""
    return {ELEMENT_KEY: str(element)}


def element(value):
    """An element that a script returned, or None."""
    return Element(value[ELEMENT_KEY]) if value else None


def by_title(app, title, tag="button"):
    found = element(app.js("return [...document.querySelectorAll(arguments[1] + '[title]')]"
                           ".find((e) => e.title === arguments[0]) ?? null", title, tag))
    if found is None:
        raise LookupError(title)
    return found


def wait_title(app, title, tag="button"):
    """Waits until an element with that tooltip exists; returns it."""
    found = []

    def present():
        try:
            found[:] = [by_title(app, title, tag)]
            return True
        except LookupError:
            return False
    app.wait_until(present)
    return found[0]


def database_button(app, name):
    """The sidebar's button of a database, once the list shows it."""
    script = ("return [...document.querySelectorAll('aside button')]"
              ".find((b) => b.textContent.includes(arguments[0])) ?? null")
    app.wait_until(lambda: app.js(script, name))
    return element(app.js(script, name))


def button(app, text):
    """The button whose text is exactly text, or None."""
    return element(app.js("return [...document.querySelectorAll('button')]"
                          ".find((b) => b.textContent === arguments[0]) ?? null", text))


def wait_button(app, text, timeout=None):
    """Waits until a button whose text is exactly text exists; returns it."""
    found = []

    def present():
        found[:] = [button(app, text)]
        return found[0] is not None
    app.wait_until(present, timeout)
    return found[0]


def open_database(app, name):
    """Clicks a database in the sidebar and waits until its view shows its name and its table."""
    app.click(database_button(app, name))
    app.wait_until(lambda: app.js("return document.querySelector('h1')?.textContent") == name
                   and app.js("return !!document.querySelector('main table')"))


def row_of(app, node):
    return element(app.js("return arguments[0].closest('div')", ref(node)))


def shown_path(app):
    """The vault-relative path of the page shown, from the page view's footer."""
    return app.js("return document.querySelector('main .font-mono')?.textContent ?? null")


def palette_hits(app):
    """The vault-relative paths listed in the search palette."""
    return app.js("return [...document.querySelectorAll('.fixed button .font-mono')].map((e) => e.textContent)")


def body_text(app):
    return app.js("return document.body.innerText")


def wait_text(app, text, timeout=None):
    app.wait_until(lambda: text in body_text(app), timeout)


def caret_at_end(app, selector):
    """Puts the caret at the end of the last element matching selector (a field or editor text)."""
    target = element(app.js("const all = document.querySelectorAll(arguments[0]); return all[all.length - 1] ?? null",
                            selector))
    assert target, selector
    app.click(target)
    app.js("const el = arguments[0];"
           "if (el.setSelectionRange) { el.setSelectionRange(el.value.length, el.value.length); return; }"
           "const r = document.createRange(); r.selectNodeContents(el); r.collapse(false);"
           "const s = getSelection(); s.removeAllRanges(); s.addRange(r);", ref(target))


def click_block(app, text_start):
    """Scrolls to the editor block whose text begins with text_start, clicks it and gives it back."""
    block = element(app.js("return [...document.querySelectorAll('.bn-editor .bn-inline-content')]"
                           ".find((e) => e.textContent.startsWith(arguments[0])) ?? null", text_start))
    assert block, text_start
    app.js("arguments[0].scrollIntoView({block: 'center'})", ref(block))
    app.click(block)
    return block


def caret_at_end_of(app, text_start):
    """Puts the caret at the end of the editor block whose text begins with text_start."""
    block = click_block(app, text_start)
    app.js("const r = document.createRange(); r.selectNodeContents(arguments[0]); r.collapse(false);"
           "const s = getSelection(); s.removeAllRanges(); s.addRange(r);", ref(block))
    time.sleep(0.2)
