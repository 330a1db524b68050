#!/usr/bin/env python3
"""The speech-to-text set-up script, as far as it can run without internet:
its syntax, where it installs, and that it does nothing once installed."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["VELMOR_SOURCE_DIR"], "scripts", "setup-whisper.sh")


def run(env):
    # No usable PATH: an installed tool must need no program at all.
    full = {"PATH": "/velmor-no-path"}
    full.update(env)
    return subprocess.run(["/bin/bash", SCRIPT], env=full, capture_output=True, text=True)


def snapshot(root):
    out = []
    for d, _, files in os.walk(root):
        for f in files:
            st = os.lstat(os.path.join(d, f))
            out.append((os.path.join(d, f), st.st_size, st.st_mtime_ns))
    return sorted(out)


def install_fake(folder):
    os.makedirs(folder, exist_ok=True)
    for name in ("whisper-cli.exe", "ggml-small.bin"):
        with open(os.path.join(folder, name), "w") as f:
            f.write("x")


class SetupWhisper(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        os.makedirs(self.home)

    def tearDown(self):
        self.tmp.cleanup()

    def test_syntax(self):
        r = subprocess.run(["/bin/bash", "-n", SCRIPT], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_installed_tool_is_left_alone_in_each_folder(self):
        env_dir = os.path.join(self.root, "env")
        config_tool = os.path.join(self.config, "velmor-local", "whisper")
        home_tool = os.path.join(self.home, ".local", "share", "velmor-local", "whisper")
        cases = [
            ("variable", {"VELMOR_WHISPER_DIR": env_dir}, env_dir),
            ("config folder", {}, config_tool),
            ("home folder", {}, home_tool),
        ]
        for name, extra, folder in cases:
            with self.subTest(name):
                install_fake(folder)
                before = snapshot(self.root)
                env = {"HOME": self.home, "XDG_CONFIG_HOME": self.config}
                env.update(extra)
                r = run(env)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("already in " + folder, r.stdout)
                self.assertEqual(snapshot(self.root), before)
                # Next case: this folder no longer qualifies.
                for f in os.listdir(folder):
                    os.remove(os.path.join(folder, f))
                if name != "home folder":
                    os.rmdir(folder)

    def test_missing_build_tools_stop_before_touching_anything(self):
        target = os.path.join(self.root, "new-tool")
        r = run({"HOME": self.home, "VELMOR_WHISPER_DIR": target})
        self.assertEqual(r.returncode, 1)
        self.assertIn("is needed", r.stderr)
        self.assertFalse(os.path.exists(target))


if __name__ == "__main__":
    unittest.main(verbosity=2)
