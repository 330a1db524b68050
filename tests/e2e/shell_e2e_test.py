"""The real desktop program under Xvfb, driven through WebKitWebDriver: the
window, the served page, a command from the page, an event to it, and the
hand-over of links to the system."""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from velmor_test.paths import build_path
from velmor_test.webdriver import App, WebDriverError


class WindowAndBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def test_main_window_shows_the_embedded_page(self):
        app = self.app
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        self.assertTrue(any('"velmor-local": ("velmor-local"' in line and " 800x600+" in line
                            for line in tree.splitlines()), tree)
        rect = app.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (800, 600))
        self.assertEqual(app.js("return location.href"), "app://localhost/index.html")
        app.wait_for("#root")
        # The module script ran (the UI mounted) and the stylesheet applied.
        app.wait_until(lambda: app.js("return document.getElementById('root').childElementCount") > 0)
        self.assertGreater(app.js("return document.styleSheets.length"), 0)

        types = app.js_async("""const done = arguments[0];
            const get = (p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')]);
            const script = document.querySelector('script[type=module]').getAttribute('src');
            const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
            Promise.all([get(script), get(css), get('/vite.svg'), get('/no/such/page/')]).then(done);""")
        self.assertEqual([t[1:] for t in types], [
            [200, "text/javascript"], [200, "text/css"], [200, "image/svg+xml"], [200, "text/html"]])

        shot = app.screenshot(os.path.join(app.tmp, "main.png"))
        with open(shot, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (800, 600))

    def test_commands_from_the_page(self):
        self.assertEqual(self.app.invoke("no_such_command", {}), {"err": "Command no_such_command not found"})
        reply = self.app.js_async("""const done = arguments[0];
            window.webkit.messageHandlers.velmor.postMessage('{not json').then(
              () => done('resolved'), (e) => done(typeof e.message));""")
        self.assertEqual(reply, "string")

    def test_messages_that_do_not_read_are_refused_with_their_texts(self):
        shape = 'invalid message: expected {"cmd": string, "args": object}'
        deep = lambda n: "[" * n + "]" * n
        cases = [
            ("{not json", {"err": shape}),
            ("[1]", {"err": shape}),
            ('{"cmd": 3, "args": {}}', {"err": shape}),
            ('{"args": {}}', {"err": shape}),
            ('{"cmd": "read_page", "args": {"relPath": 1e400}}', {"err": shape}),
            ('{"cmd": "list_tree", "args": ' + deep(10000) + "}", {"err": "invalid message: nested too deeply"}),
            ('{"cmd": "list_tree", "args": ' + deep(9999) + "}", "resolved"),
            ('{"cmd": "read_page", "args": ' + deep(129) + "}",
             {"err": "invalid args `relPath` for command `read_page`: recursion limit exceeded"}),
            ('{"cmd": "read_page", "args": {"relPath": ' + deep(127) + "}}",
             {"err": "invalid args `relPath` for command `read_page`: invalid type: sequence, expected a string"}),
            ('{"cmd": "read_page"}',
             {"err": "invalid args `relPath` for command `read_page`: command read_page missing required key relPath"}),
            ('{"cmd": "read_page", "args": {"relPath": "pages/none.md"}, "args": {"relPath": "pages/nada.md"}}',
             {"err": "not found: pages/nada.md"}),
        ]
        for text, expected in cases:
            reply = self.app.js_async("""const [text, done] = arguments;
                window.webkit.messageHandlers.velmor.postMessage(text).then(
                  () => done("resolved"), (e) => done({err: JSON.parse(e.message)}));""", text)
            self.assertEqual(reply, expected, text[:80])

    def test_list_tree_from_the_page(self):
        with open(os.path.join(self.app.vault, "pages", "lista.md"), "w") as f:
            f.write("---\ntitle: Lista\n---\n")
        reply = self.app.invoke("list_tree", {})
        self.assertIn({"rel_path": "pages/lista.md", "title": "Lista", "children": []}, reply["ok"])

    def test_an_answer_the_page_holds_is_not_sent_again(self):
        app = self.app
        with open(os.path.join(app.vault, "pages", "ação.md"), "w", encoding="utf-8") as f:
            f.write("---\ntitle: Ação ✓ 😀\n---\ncorpo\n")
        post = """const [message, done] = arguments;
            window.webkit.messageHandlers.velmor.postMessage(message).then(done, (e) => done({err: e.message}));"""

        def ask(cmd, args, same_as=None):
            message = {"cmd": cmd, "args": args} if same_as is None else {"cmd": cmd, "args": args, "same_as": same_as}
            return app.js_async(post, json.dumps(message))

        text = ask("list_tree", {})
        self.assertIn("Ação ✓ 😀", text)
        # The token is the hex SHA-256 of the answer's UTF-8 text.
        token = hashlib.sha256(text.encode()).hexdigest()
        self.assertEqual(ask("list_tree", {}, token), "")
        self.assertEqual(ask("list_tree", {}, "0" * 64), text)
        self.assertEqual(ask("read_page", {"relPath": "pages/nada.md"}, token), {"err": '"not found: pages/nada.md"'})
        with open(os.path.join(app.vault, "pages", "outra.md"), "w", encoding="utf-8") as f:
            f.write("---\ntitle: Outra\n---\n")
        changed = ask("list_tree", {}, token)
        self.assertIn('"title":"Outra"', changed)
        self.assertIn("Ação ✓ 😀", changed)
        app.wait_for('aside button[title="Outra"]', timeout=10)

        # The page's own reloads name the token of what they hold: after an edit that leaves the
        # tree as it was, the tree's reload is answered with the empty text.
        # The handler's script object is kept alive here: a new one, made when the old one was
        # collected, would not have the wrapped postMessage.
        app.js("""const handler = window.webkit.messageHandlers.velmor;
            const post = handler.postMessage.bind(handler);
            window.__e2e_handler = handler;
            window.__e2e_calls = [];
            handler.postMessage = (message) => post(message).then((reply) => {
              window.__e2e_calls.push([JSON.parse(message), reply]);
              return reply;
            });""")
        with open(os.path.join(app.vault, "pages", "ação.md"), "w", encoding="utf-8") as f:
            f.write("---\ntitle: Ação ✓ 😀\n---\noutro corpo\n")

        def tree_calls():
            return [c for c in app.js("return window.__e2e_calls") if c[0]["cmd"] == "list_tree"]
        app.wait_until(lambda: len(tree_calls()) > 0, timeout=10)
        message, reply = tree_calls()[0]
        self.assertIn("same_as", message)
        self.assertEqual(reply, "")

    def test_raw_bytes_reach_the_dispatcher_without_json_arguments(self):
        reply = self.app.js_async("""const done = arguments[0];
            window.webkit.messageHandlers.velmor.postMessage({cmd: 'no_such_raw', bytes: new Uint8Array([1, 2])})
              .then(() => done('resolved'), (e) => done(JSON.parse(e.message)));""")
        self.assertEqual(reply, "Command no_such_raw not found")

    def test_event_reaches_the_page(self):
        app = self.app
        app.record_events()
        with open(os.path.join(app.vault, "pages", "evento.md"), "w") as f:
            f.write("---\ntitle: Evento\n---\ncorpo\n")
        app.wait_until(lambda: len(app.events()) > 0, timeout=10)
        self.assertEqual(app.events()[0], ["vault-changed", ["pages/evento.md"]])


class CommandThreadTest(unittest.TestCase):
    """Commands run off the window's main thread, one at a time, in order."""

    def test_the_window_answers_while_a_long_command_runs(self):
        vault = tempfile.mkdtemp(prefix="velmor-e2e-big-")
        gen = os.path.join(os.environ.get("VELMOR_BUILD_DIR", "build"), "bench", "index",
                           "velmor_gen_vault")
        subprocess.run([gen, vault, "5000"], check=True, capture_output=True)
        try:
            with App(vault=vault) as app:
                # The link opener answers on the main thread itself: it can
                # answer first only if the listing of 5,000 page files, asked
                # for before it, does not hold that thread.
                order = app.js_async("""const done = arguments[0];
                    const order = [];
                    const tree = window.webkit.messageHandlers.velmor.postMessage(
                      JSON.stringify({cmd: 'list_tree', args: {}})).then(() => order.push('list_tree'));
                    const link = window.webkit.messageHandlers.velmorLink.postMessage('about:blank')
                      .then(() => order.push('link'));
                    Promise.all([tree, link]).then(() => done(order));""")
                self.assertEqual(order, ["link", "list_tree"])

                # Answers come in the order of the calls, known commands or not.
                answered = app.js_async("""const done = arguments[0];
                    const answered = [];
                    const calls = [];
                    for (let i = 0; i < 30; i++) {
                      const cmd = i % 3 === 0 ? 'list_tree' : i % 3 === 1 ? 'recording_state' : 'nope';
                      calls.push(window.webkit.messageHandlers.velmor.postMessage(
                        JSON.stringify({cmd, args: {}})).then(() => answered.push(i), () => answered.push(i)));
                    }
                    Promise.all(calls).then(() => done(answered));""")
                self.assertEqual(answered, list(range(30)))
        finally:
            shutil.rmtree(vault, ignore_errors=True)


class HarnessTest(unittest.TestCase):
    """The harness's input helpers, which the front end's tests build on."""

    def test_type_keys_and_text(self):
        with App() as app:
            app.js("""document.body.insertAdjacentHTML('afterbegin',
                '<div style="position:fixed;top:0;left:0;z-index:99999;background:#fff">' +
                '<input id="t"><p id="echo"></p></div>');
                const t = document.getElementById('t');
                t.addEventListener('input', () => { document.getElementById('echo').textContent = t.value; });""")
            app.type("#t", "Reunião ")
            app.click("#t")
            app.keys("ok")
            self.assertEqual(app.js("return document.getElementById('t').value"), "Reunião ok")
            self.assertEqual(app.text("#echo"), "Reunião ok")
            with self.assertRaises(TimeoutError):
                app.wait_for("#absent", timeout=0.3)

    def test_a_program_that_ends_at_start_fails_the_start_with_its_error(self):
        """The driver waits for good for a program that has ended before serving automation; the
        start says so at once instead, with what the program printed (here the real program on a
        display that does not exist)."""
        folder = tempfile.mkdtemp(prefix="velmor-e2e-nodisplay-")
        self.addCleanup(shutil.rmtree, folder, True)
        binary = os.path.join(folder, "velmor-without-display")
        with open(binary, "w") as f:
            f.write(f'#!/bin/sh\nDISPLAY=:none exec "{os.path.abspath(build_path("velmor-local"))}" "$@"\n')
        os.chmod(binary, 0o700)
        app = App(binary=binary)
        with self.assertRaises(WebDriverError) as raised:
            app.start()
        self.assertIn("the app ended before serving automation", str(raised.exception))
        self.assertIn("cannot open the display", str(raised.exception))


class ForeignContentTest(unittest.TestCase):
    def test_pages_other_than_the_app_reach_no_command(self):
        log = os.path.join(tempfile.mkdtemp(prefix="velmor-links-"), "links")
        with App(env={"VELMOR_LINK_LOG": log}) as app:
            app.js("location.href = 'about:blank'")
            app.wait_until(lambda: app.js("return location.href") == "about:blank")
            self.assertEqual(app.invoke("list_tree", {}),
                             {"err": "commands are only available to the application's own content"})
            app.js_async("""const done = arguments[0];
                window.webkit.messageHandlers.velmorLink.postMessage('https://example.com/').then(done, done);""")
        self.assertFalse(os.path.exists(log))
        os.rmdir(os.path.dirname(log))


class WindowLifeTest(unittest.TestCase):
    def test_resizing_and_then_closing_the_window_ends_the_program(self):
        with App() as app:
            app._s("/window/rect", {"width": 1000, "height": 700})
            # X hands the new size to the window after the request returns.
            app.wait_until(lambda: app.js("return [innerWidth, innerHeight]") == [1000, 700],
                           timeout=10)
            pids = app.app_pids()
            self.assertEqual(len(pids), 1)
            app._s("/window", method="DELETE")
            def gone():
                try:
                    with open(f"/proc/{pids[0]}/stat") as f:
                        return f.read().rsplit(")", 1)[1].split()[0] == "Z"
                except OSError:
                    return True
            app.wait_until(gone, timeout=10)


class LinkOpenerTest(unittest.TestCase):
    """Clicks on links built in the page; handed-over addresses go to the
    file named by VELMOR_LINK_LOG instead of a browser."""

    @classmethod
    def setUpClass(cls):
        cls.log = tempfile.NamedTemporaryFile(prefix="velmor-links-", delete=False).name
        cls.app = App(env={"VELMOR_LINK_LOG": cls.log})
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        os.unlink(cls.log)

    def setUp(self):
        open(self.log, "w").close()
        self.n = 0

    def link(self, href, target=None, handled=False):
        """Adds a link at the top of the page; returns its selector."""
        self.n += 1
        anchor_id = f"link{self.n}-{time.monotonic_ns()}"
        self.app.js("""const [id, href, target, handled] = arguments;
            const a = document.createElement('a');
            a.id = id; a.href = href; a.textContent = id;
            if (target) a.target = target;
            if (handled) a.addEventListener('click', (e) => e.preventDefault());
            a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;background:#fff;padding:8px';
            document.querySelectorAll('a[id^=link]').forEach((old) => old.remove());
            document.body.appendChild(a);""", anchor_id, href, target, handled)
        return "#" + anchor_id

    def handed_over(self, sentinel):
        """The log once the sentinel (always handed over) has arrived after the others."""
        self.app.click(self.link(sentinel, "_blank"))
        lines = []
        def arrived():
            with open(self.log) as f:
                lines[:] = f.read().splitlines()
            return sentinel in lines
        self.app.wait_until(arrived, timeout=10)
        return lines[:-1]

    def test_links_meant_for_a_new_window(self):
        app = self.app
        start = app.js("return location.href")
        cases = [
            ("https://example.com/a?b=1", "_blank", None, True),
            ("http://example.org/", "_BLANK", None, True),
            ("mailto:ana@example.com", "_blank", None, True),
            ("tel:+5511999990000", "_blank", None, True),
            ("https://example.com/ctrl", None, "ctrl", True),
            ("https://example.com/shift", None, "shift", True),
            ("file:///etc/passwd", "_blank", None, False),
            ("ftp://example.com/x", "_blank", None, False),
            ("https://example.com/alt", "_blank", "alt", False),
            ("https://example.com/handled", "_blank", "handled", False),
        ]
        expected = []
        for href, target, how, handed in cases:
            with self.subTest(href):
                selector = self.link(href, target, handled=(how == "handled"))
                if how in ("ctrl", "shift", "alt"):
                    app.click_with(selector, how)
                else:
                    app.click(selector)
                if handed:
                    expected.append(href)
                self.assertEqual(app.js("return location.href"), start, "the page does not navigate")
        # A script opening a window is no link click.
        app.js("window.open('https://example.com/scripted', '_blank')")
        self.assertEqual(self.handed_over("https://example.com/sentinel"), expected)

    def test_ordinary_clicks_stay_with_the_page(self):
        app = self.app
        app.click(self.link("#section-2"))
        self.assertEqual(app.js("return location.hash"), "#section-2")
        app.js("history.replaceState(null, '', '/index.html')")
        self.assertEqual(self.handed_over("https://example.com/sentinel2"), [])


if __name__ == "__main__":
    unittest.main()
