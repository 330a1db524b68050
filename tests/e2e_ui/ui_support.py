"""Helpers for the UI end-to-end tests: temporary vaults and windows in a colour scheme, pointer
and keyboard actions the harness lacks, waits on page text, and reading page files back from the
vault."""

import contextlib
import os
import shutil
import tempfile
import time

from harness import ELEMENT_KEY, App, Element, WebDriverError  # noqa: F401

CTRL = "\ue009"
SHIFT = "\ue008"
ENTER = "\ue007"
ESCAPE = "\ue00c"
TAB = "\ue004"


def temp_vault(test, pages=None):
    """A vault folder with "pages" holding the given files (name -> text), removed after the test."""
    vault = tempfile.mkdtemp(prefix="velmor-e2e-vault-")
    test.addCleanup(shutil.rmtree, vault, True)
    os.makedirs(os.path.join(vault, "pages"))
    for name, text in (pages or {}).items():
        with open(os.path.join(vault, "pages", name), "w", encoding="utf-8") as f:
            f.write(text)
    return vault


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


def wait_file(path, predicate=lambda text: True, timeout=15):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8") as f:
                last = f.read()
            if predicate(last):
                return last
        except OSError:
            pass
        time.sleep(0.05)
    raise TimeoutError(f"{path}: {last!r}")


def split_page(text):
    """The front matter as a list of (key, raw value) lines and the body, of a page file."""
    assert text.startswith("---\n"), text
    end = text.index("\n---\n", 3)
    keys = []
    for line in text[4:end].split("\n"):
        if line and not line.startswith((" ", "-")):
            key, _, value = line.partition(":")
            keys.append((key, value.strip()))
        elif line:
            keys.append((None, line.strip()))
    return keys, text[end + 5:]


def shots_dir():
    """Where screenshots go: VELMOR_E2E_SHOTS when set, else the build folder."""
    folder = os.environ.get("VELMOR_E2E_SHOTS") or os.path.join(os.environ.get("VELMOR_BUILD_DIR", "."), "e2e-shots")
    os.makedirs(folder, exist_ok=True)
    return folder


def send_close_request(pid):
    """Asks the windows of process `pid` to close, as a window manager's close button does: the
    WM_DELETE_WINDOW client message (through Xlib, loaded by ctypes). Returns how many windows
    were asked."""
    import ctypes
    import ctypes.util

    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    ulong, long_, p = ctypes.c_ulong, ctypes.c_long, ctypes.c_void_p
    x.XOpenDisplay.restype = p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ulong
    x.XDefaultRootWindow.argtypes = [p]
    x.XInternAtom.restype = ulong
    x.XInternAtom.argtypes = [p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [p, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                             ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [p, ulong, ulong, long_, long_, ctypes.c_int, ulong,
                                     ctypes.POINTER(ulong), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                                     ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
    x.XFree.argtypes = [p]
    x.XSendEvent.argtypes = [p, ulong, ctypes.c_int, long_, p]
    x.XFlush.argtypes = [p]
    x.XCloseDisplay.argtypes = [p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ulong), ("send_event", ctypes.c_int),
                    ("display", p), ("window", ulong), ("message_type", ulong),
                    ("format", ctypes.c_int), ("data", long_ * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", long_ * 24)]

    display = x.XOpenDisplay(None)
    if not display:
        raise OSError("no X display")
    try:
        net_wm_pid = x.XInternAtom(display, b"_NET_WM_PID", 0)
        protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        root, parent, count = ulong(), ulong(), ctypes.c_uint()
        children = ctypes.POINTER(ulong)()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        asked = 0
        for window in windows:
            kind, fmt, n, after = ulong(), ctypes.c_int(), ulong(), ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if x.XGetWindowProperty(display, window, net_wm_pid, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                    ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
                continue
            owner = ctypes.cast(data, ctypes.POINTER(long_))[0] if n.value else None
            x.XFree(data)
            if owner != pid:
                continue
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            event.xclient.data[1] = 0  # CurrentTime
            x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            asked += 1
        x.XFlush(display)
        return asked
    finally:
        x.XCloseDisplay(display)


def wait_for_exit(pid, timeout=10):
    """Waits until process `pid` has ended (or is a zombie); returns whether it did."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.01)
    return False
