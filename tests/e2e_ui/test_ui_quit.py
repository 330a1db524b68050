"""Quitting in the real window keeps what was typed: words typed in a page's body and title, or
in a database text cell with the caret still in it, then the window's close button, SIGTERM,
SIGINT or SIGHUP 0, 200, 400 and 600 ms after the last key. Every word is in the file, and the
program ends with status 0."""

import os
import shutil
import signal
import stat
import tempfile
import time
import unittest

from velmor_test.pages import split_page, temp_vault
from velmor_test.processes import wait_for_exit
from velmor_test.ui import caret_at_end, database_button, element, ref, wait_text, wait_title
from velmor_test.webdriver import App
from velmor_test.xwindows import send_close_request


WAYS = ["close", "SIGTERM", "SIGINT", "SIGHUP"]
DELAYS_MS = [0, 200, 400, 600]
PAGE = "nota.md"


class ExitStatus:
    """The program run through a small wrapper that writes its exit status to a file, since the
    driver, not the test, is its parent."""

    def __init__(self, test):
        folder = tempfile.mkdtemp(prefix="velmor-e2e-quit-")
        self.status_file = os.path.join(folder, "status")
        self.wrapper = os.path.join(folder, "velmor-wrapper")
        real = os.path.abspath(os.path.join(os.environ.get("VELMOR_BUILD_DIR", "build"), "velmor-local"))
        with open(self.wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{real}" "$@"\necho $? > "{self.status_file}"\n')
        os.chmod(self.wrapper, stat.S_IRWXU)
        test.addCleanup(shutil.rmtree, folder, True)

    def app(self, vault):
        if os.path.exists(self.status_file):
            os.remove(self.status_file)
        return App(vault=vault, binary=self.wrapper)

    def status(self, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(self.status_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            except OSError:
                pass
            time.sleep(0.05)
        return None


def quit_by(app, way):
    """Ends the program the given way; returns its process id."""
    [pid] = app.app_pids()
    if way == "close":
        assert send_close_request(pid) > 0, "no window of the program found"
    else:
        os.kill(pid, getattr(signal, way))
    return pid


class QuitKeepsTyping(unittest.TestCase):
    def run_all(self, ways_and_delays, type_and_check):
        vault = temp_vault(self, {PAGE: "---\ntitle: Nota\n---\nprimeira linha\n"})
        runs = ExitStatus(self)
        failures = []
        for n, (way, delay) in enumerate(ways_and_delays):
            with runs.app(vault) as app:
                app.wait_for("aside")
                check = type_and_check(app, vault, n)
                time.sleep(delay / 1000)
                pid = quit_by(app, way)
                started = time.monotonic()
                gone = wait_for_exit(pid, timeout=10)
                took = time.monotonic() - started
                status = runs.status()
                problem = check()
                if not gone or status != 0 or problem or took > 5.5:
                    failures.append((way, delay, gone, status, round(took, 2), problem))
        self.assertEqual(failures, [])

    def test_page_body_and_title(self):
        title = ["Nota"]

        def type_and_check(app, vault, n):
            app.click(wait_title(app, title[0]))
            app.wait_for(".bn-editor")
            wait_text(app, "primeira linha")
            caret_at_end(app, "main textarea")
            app.keys(f" t{n}")
            caret_at_end(app, ".bn-editor .bn-inline-content")
            app.keys(f" palavra{n} fim{n}")
            title[0] += f" t{n}"

            def check():
                with open(os.path.join(vault, "pages", PAGE), encoding="utf-8") as f:
                    keys, body = split_page(f.read())
                stored_title = dict((k, v) for k, v in keys if k).get("title", "")
                missing = [w for w in (f"palavra{n}", f"fim{n}") if w not in body]
                if f"t{n}" not in stored_title.split():
                    missing.append(f"title t{n}")
                return missing
            return check

        self.run_all([(w, d) for w in WAYS for d in DELAYS_MS], type_and_check)

    def test_database_text_cell_with_the_caret_in_it(self):
        def type_and_check(app, vault, n):
            if n == 0:
                assert "ok" in app.invoke("create_row", {"db": "meetings", "title": "Kickoff"})
            app.click(database_button(app, "Meetings"))
            project = ("const heads = [...document.querySelectorAll('thead th')].map(th => th.textContent.replace(/ [↑↓]$/, ''));"
                       "const row = document.querySelector('tbody tr');"
                       "return row ? row.children[heads.indexOf('Project')].querySelector('input') : null;")
            app.wait_until(lambda: app.js(project))
            field = element(app.js(project))
            app.js("arguments[0].scrollIntoView({block: 'center', inline: 'center'})", ref(field))
            app.click(field)
            app.js("const el = arguments[0]; el.setSelectionRange(el.value.length, el.value.length)", ref(field))
            app.keys(f" p{n}")

            def check():
                with open(os.path.join(vault, "databases", "meetings", "kickoff.md"), encoding="utf-8") as f:
                    keys, _ = split_page(f.read())
                value = dict((k, v) for k, v in keys if k).get("Project", "").strip("'\"")
                return [] if f"p{n}" in value.split() else [f"Project p{n}: {value!r}"]
            return check

        self.run_all([(w, d) for w in WAYS for d in DELAYS_MS], type_and_check)


if __name__ == "__main__":
    unittest.main()
