"""Saves that fail, in the real window, on a vault on a small tmpfs that is filled up: the error
is shown in place of the status, the typed text stays on screen, a change another program makes
meanwhile is merged in, and once space is back every word reaches the file, also after the page
was left."""

import errno
import os
import subprocess
import tempfile
import time
import unittest

from velmor_test.pages import shots_dir, split_page, wait_file
from velmor_test.ui import body_text, caret_at_end, wait_text, wait_title
from velmor_test.webdriver import App


ERROR = "erro ao salvar: "


def footer_status(app):
    return app.js("const f = document.querySelector('main .font-mono'); return f ? f.nextElementSibling.textContent : null")


class FullDisk:
    """A tmpfs of a few MiB holding the vault, and a file that fills it up."""

    def __init__(self, test):
        self.mount = tempfile.mkdtemp(prefix="velmor-e2e-full-")
        test.addCleanup(os.rmdir, self.mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.mount],
                          capture_output=True).returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs here (needs root)")
        test.addCleanup(subprocess.run, ["umount", "-l", self.mount])
        self.filler = os.path.join(self.mount, "filler.bin")

    def fill(self):
        chunk = b"\0" * 65536
        with open(self.filler, "ab") as f:
            try:
                while True:
                    f.write(chunk)
                    f.flush()
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
        # What is left of the last block too.
        with open(self.filler, "ab", buffering=0) as f:
            for size in (4096, 512, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError:
                    pass

    def free(self):
        os.remove(self.filler)


class SaveFailures(unittest.TestCase):
    def test_full_disk(self):
        disk = FullDisk(self)
        vault = os.path.join(disk.mount, "vault")
        os.makedirs(os.path.join(vault, "pages"))
        page = os.path.join(vault, "pages", "nota.md")
        with open(page, "w") as f:
            f.write("---\ntitle: Nota\n---\nprimeira linha\n\nsegunda linha\n")
        with open(os.path.join(vault, "pages", "outra.md"), "w") as f:
            f.write("---\ntitle: Outra\n---\noutra pagina\n")
        with App(vault=vault) as app:
            app.click(wait_title(app, "Nota"))
            app.wait_for(".bn-editor")
            wait_text(app, "segunda linha")

            disk.fill()
            caret_at_end(app, ".bn-editor .bn-inline-content")
            app.keys(" palavra1")
            caret_at_end(app, "main textarea")
            app.keys(" titulo1")
            app.wait_until(lambda: (footer_status(app) or "").startswith(ERROR), timeout=10)
            self.assertIn("No space left on device", footer_status(app))
            self.assertIn("palavra1", body_text(app))
            app.screenshot(os.path.join(shots_dir(), "save-failing.png"))

            # Another program changes the first line in place (no new space needed) while the
            # save fails: the page shows both, and the retries go on.
            with open(page, "r+b") as f:
                text = f.read()
                f.seek(0)
                f.write(text.replace(b"primeira", b"PRIMEIRA"))
            wait_text(app, "PRIMEIRA linha", timeout=10)
            self.assertIn("palavra1", body_text(app))
            time.sleep(2.5)  # at least one more try, still failing
            self.assertTrue(footer_status(app).startswith(ERROR))
            self.assertIn("palavra1", body_text(app))

            disk.free()
            app.wait_until(lambda: footer_status(app) == "salvo", timeout=10)
            keys, body = split_page(wait_file(page, lambda t: "palavra1" in t))
            self.assertIn("PRIMEIRA linha", body)
            self.assertIn("segunda linha palavra1", body)
            self.assertIn(("title", "Nota titulo1"), keys)

            # Failing, then the page left: the save goes on being tried in the background.
            disk.fill()
            caret_at_end(app, ".bn-editor .bn-inline-content")
            app.keys(" palavra2")
            app.wait_until(lambda: (footer_status(app) or "").startswith(ERROR), timeout=10)
            app.click(wait_title(app, "Outra"))
            wait_text(app, "outra pagina")
            disk.free()
            wait_file(page, lambda t: "palavra2" in t, timeout=10)

            # Opened again, the page shows what it holds.
            app.click(wait_title(app, "Nota titulo1"))
            wait_text(app, "palavra2")


if __name__ == "__main__":
    unittest.main()
