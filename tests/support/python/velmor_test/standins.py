"""The stand-in speech-to-text and language-model programs of tests/standins, set up the way the
program finds the real ones."""

import os

from .paths import STANDINS


def add_model(folder):
    """An empty model file in a speech-to-text folder."""
    open(os.path.join(folder, "ggml-small.bin"), "w").close()


def tool_folder(parent, with_model=True, name="whisper"):
    """A speech-to-text folder under parent holding the stand-in program (and an empty model)."""
    folder = os.path.join(parent, name)
    os.makedirs(folder, exist_ok=True)
    os.symlink(os.path.join(STANDINS, "whisper-cli.exe"), os.path.join(folder, "whisper-cli.exe"))
    if with_model:
        add_model(folder)
    return folder


def standin_env(tool, tmp, **extra):
    """The environment of a program whose meeting processing uses the stand-ins: the tool folder,
    the language-model stand-in first on PATH and a temporary folder of its own (made here)."""
    os.makedirs(tmp, exist_ok=True)
    env = {"VELMOR_WHISPER_DIR": tool, "TMPDIR": tmp,
           "PATH": STANDINS + os.pathsep + os.environ.get("PATH", "")}
    env.update(extra)
    return env
