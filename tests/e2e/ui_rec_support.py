"""Helpers for the recorder bar's end-to-end test: the stand-in tool folder,
speech played into the test sound server, and what the bar shows."""

import os
import re
import subprocess
import sys

from harness import ELEMENT_KEY, Element

# The UI tests' shared helpers: file waits, page files, the screenshot folder.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e_ui"))
from ui_support import shots_dir, split_page, wait_file  # noqa: E402,F401

SOURCE = os.environ.get("VELMOR_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STANDINS = os.path.join(SOURCE, "tests", "standins")
MEETINGS = "databases/meetings/"


def tool_folder(parent, with_model=True):
    """A speech-to-text folder holding the stand-in program (and an empty model)."""
    folder = os.path.join(parent, "whisper")
    os.makedirs(folder, exist_ok=True)
    os.symlink(os.path.join(STANDINS, "whisper-cli.exe"), os.path.join(folder, "whisper-cli.exe"))
    if with_model:
        add_model(folder)
    return folder


def add_model(folder):
    open(os.path.join(folder, "ggml-small.bin"), "w").close()


def app_env(tool, tmp, **extra):
    """The app's environment: the tool folder, the language-model stand-in first on
    PATH and a temporary folder of the test's own."""
    os.makedirs(tmp, exist_ok=True)
    env = {"VELMOR_WHISPER_DIR": tool, "TMPDIR": tmp,
           "PATH": STANDINS + os.pathsep + os.environ.get("PATH", "")}
    env.update(extra)
    return env


def speech(path, words):
    subprocess.run(["espeak-ng", "-v", "pt", "-w", path, words], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def play(mic_wav, sys_wav):
    """Starts playing one file into the virtual microphone and one into the system sound."""
    return [subprocess.Popen(["paplay", "--device=micfeed", mic_wav]),
            subprocess.Popen(["paplay", sys_wav])]


def element(value):
    return Element(value[ELEMENT_KEY]) if value else None


def button(app, text):
    """The button whose text is exactly text, or None."""
    return element(app.js("return [...document.querySelectorAll('button')]"
                          ".find((b) => b.textContent === arguments[0]) ?? null", text))


def wait_button(app, text, timeout=None):
    found = []

    def present():
        found[:] = [button(app, text)]
        return found[0] is not None
    app.wait_until(present, timeout)
    return found[0]


def open_meetings(app):
    """Clicks the "Meetings" database in the sidebar and waits for its table."""
    script = ("return [...document.querySelectorAll('aside button')]"
              ".find((b) => b.textContent.includes('Meetings')) ?? null")
    app.wait_until(lambda: app.js(script))
    app.click(element(app.js(script)))
    app.wait_for("main table")


def table_text(app):
    return app.js("return document.querySelector('main table')?.textContent ?? ''")


def shown_path(app):
    return app.js("return document.querySelector('main .font-mono')?.textContent ?? null")


# The bar stands right above the page's title field.
BAR = "document.querySelector('main [placeholder=\"Sem título\"]')?.previousElementSibling"


def watch_bar(app):
    """From now on, keeps each distinct text that the bar shows, in order."""
    app.js("""window.__bar_seen = [];
        const note = () => {
          const bar = %s;
          const text = bar ? bar.textContent : null;
          const seen = window.__bar_seen;
          if (text !== null && seen[seen.length - 1] !== text) seen.push(text);
        };
        note();
        new MutationObserver(note).observe(document.body,
          {subtree: true, childList: true, characterData: true});""" % BAR)


def bar_seen(app):
    return app.js("return window.__bar_seen")


def bar_text(app):
    return app.js("return (%s)?.textContent ?? null" % BAR)


def clock_secs(app):
    """The recording clock in seconds, or None when the bar shows none."""
    text = bar_text(app) or ""
    m = re.match(r"^(\d{2,}):(\d{2})", text)
    return int(m.group(1)) * 60 + int(m.group(2)) if m else None


def level_fills(app):
    """The fill widths of the "mic" and "sist." bars, in pixels (their tracks are 5rem)."""
    return app.js("""const fill = (label) => {
          const bar = document.querySelector(`main [title="${label}"]`);
          const inner = bar && bar.querySelector(':scope > div > div');
          return inner ? inner.getBoundingClientRect().width : null;
        };
        return [fill('mic'), fill('sist.')];""")


def front_matter(text):
    """The top-level keys of a page file's front matter with their values unquoted."""
    keys, _ = split_page(text)
    return {k: v.strip("'\"") for k, v in keys if k}
