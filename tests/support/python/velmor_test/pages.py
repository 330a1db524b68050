"""Vault folders and page files: made for a test, written as another program does, waited for
and read back."""

import os
import shutil
import tempfile
import time


def temp_vault(test, pages=None):
    """A vault folder with "pages" holding the given files (name -> text), removed after the test."""
    vault = tempfile.mkdtemp(prefix="velmor-e2e-vault-")
    test.addCleanup(shutil.rmtree, vault, True)
    os.makedirs(os.path.join(vault, "pages"))
    for name, text in (pages or {}).items():
        with open(os.path.join(vault, "pages", name), "w", encoding="utf-8") as f:
            f.write(text)
    return vault


def write(path, data):
    """Writes a file (text or bytes), making the folders on its way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def front_matter(title, n):
    """A page file's front matter with the title and an id numbered n."""
    return f"---\nid: 01J00000000000000000000{n:03d}\ntitle: {title}\n---\n"


def page_text(title, body, n=1):
    """A whole page file: front_matter(title, n) and the body."""
    return front_matter(title, n) + body


def write_atomic(path, text):
    """Writes a file as editors save: a temporary file beside it renamed over it."""
    tmp = path + ".tmp-outside"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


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


def body_of(path):
    """The body of a page file."""
    with open(path, encoding="utf-8") as f:
        return split_page(f.read())[1]


def front_matter_values(text):
    """The top-level keys of a page file's front matter with their values unquoted."""
    keys, _ = split_page(text)
    return {k: v.strip("'\"") for k, v in keys if k}
