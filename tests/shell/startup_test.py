"""Start-up of the real program through the headless runner (velmor-headless):
where the vault is, what is laid out, and how a failing step ends."""

import json
import os
import signal
import subprocess
import tempfile
import unittest

from velmor_test.headless import runner_path
from velmor_test.paths import build_path

HEADLESS = runner_path()
DESKTOP = build_path("velmor-local")


def run(env, cwd=None, stdin="", user=None):
    base = {k: v for k, v in os.environ.items() if k not in ("VELMOR_VAULT_DIR", "HOME")}
    base.update(env)
    return subprocess.run([os.path.abspath(HEADLESS)], input=stdin.encode(), capture_output=True,
                          env={k: v for k, v in base.items() if v is not None}, cwd=cwd, timeout=60,
                          user=user)


def snapshot(root):
    """Every entry below root with its type, size and modification time."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            found[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return found


LAYOUT = ["pages", "databases", "databases/meetings/_schema.yaml", "databases/meetings/_template.md"]


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="velmor-startup-")
        self.dir = self.tmp.name
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)

    def tearDown(self):
        self.tmp.cleanup()

    def assertStarted(self, proc):
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertEqual(proc.stderr, b"")

    def assertLaidOut(self, vault):
        for rel in LAYOUT:
            self.assertTrue(os.path.exists(os.path.join(vault, rel)), rel)

    def test_vault_folder_choice(self):
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        default = os.path.join(self.home, "velmor-vault")
        cases = [
            ("not set", {}, default),
            ("relative", {"VELMOR_VAULT_DIR": "rel/vault"}, os.path.join(work, "rel/vault")),
            ("empty: the working folder", {"VELMOR_VAULT_DIR": ""}, work),
            ("absolute, with spaces and accents",
             {"VELMOR_VAULT_DIR": os.path.join(self.dir, "Notas ação")}, os.path.join(self.dir, "Notas ação")),
        ]
        for name, env, vault in cases:
            with self.subTest(name):
                proc = run({"HOME": self.home, **env}, cwd=work)
                self.assertStarted(proc)
                self.assertLaidOut(vault)

    def test_vault_dir_that_is_not_utf8_is_ignored(self):
        env = {k.encode(): v.encode() for k, v in os.environ.items() if k not in ("VELMOR_VAULT_DIR", "HOME")}
        env[b"HOME"] = self.home.encode()
        env[b"VELMOR_VAULT_DIR"] = os.path.join(self.dir, "bad").encode() + b"\xff\xfe"
        proc = subprocess.run([os.path.abspath(HEADLESS)], input=b"", capture_output=True, env=env, timeout=60)
        self.assertStarted(proc)
        self.assertLaidOut(os.path.join(self.home, "velmor-vault"))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("bad")], [])

    def test_vault_that_is_a_plain_file_ends_with_the_step(self):
        vault = os.path.join(self.dir, "vault")
        with open(vault, "w") as f:
            f.write("not a folder")
        proc = run({"HOME": self.home, "VELMOR_VAULT_DIR": vault},
                   stdin='{"id":1,"cmd":"list_tree"}\n')
        self.assertEqual(proc.returncode, 101)
        self.assertTrue(proc.stderr.decode().startswith("criar estrutura do vault: Io("), proc.stderr)
        self.assertEqual(proc.stdout, b"", "no request is served")
        with open(vault) as f:
            self.assertEqual(f.read(), "not a folder")

    def test_complete_vault_is_left_untouched(self):
        vault = os.path.join(self.dir, "vault")
        self.assertStarted(run({"HOME": self.home, "VELMOR_VAULT_DIR": vault}))
        with open(os.path.join(vault, "pages", "ideias.md"), "w") as f:
            f.write("---\ntitle: Ideias\n---\ncorpo\n")
        os.utime(os.path.join(vault, "pages"), ns=(1, 1))
        before = snapshot(vault)
        self.assertStarted(run({"HOME": self.home, "VELMOR_VAULT_DIR": vault}))
        self.assertEqual(snapshot(vault), before)

    def test_existing_meetings_folder_is_not_seeded(self):
        vault = os.path.join(self.dir, "vault")
        os.makedirs(os.path.join(vault, "databases", "meetings"))
        self.assertStarted(run({"HOME": self.home, "VELMOR_VAULT_DIR": vault}))
        self.assertEqual(os.listdir(os.path.join(vault, "databases", "meetings")), [])
        self.assertTrue(os.path.isdir(os.path.join(vault, "pages")))

    @unittest.skipUnless(os.geteuid() == 0, "needs a user without a home folder")
    def test_no_home_folder(self):
        # A user id with no entry in the password database and no HOME.
        proc = run({"HOME": None}, cwd=self.dir, user=54321)
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stderr, b"home dir\n")

    def test_pages_are_indexed_before_the_first_request(self):
        vault = os.path.join(self.dir, "vault")
        os.makedirs(os.path.join(vault, "pages"))
        with open(os.path.join(vault, "pages", "frutas.md"), "w") as f:
            f.write("---\ntitle: Frutas\n---\nabacaxi e caju\n")
        proc = run({"HOME": self.home, "VELMOR_VAULT_DIR": vault},
                   stdin='{"id":1,"cmd":"search","args":{"query":"abacaxi"}}\n')
        self.assertStarted(proc)
        replies = [json.loads(line) for line in proc.stdout.decode().splitlines() if '"id"' in line]
        self.assertEqual([hit["rel_path"] for hit in replies[0]["ok"]], ["pages/frutas.md"])

    @unittest.skipUnless(os.path.exists(DESKTOP), "no desktop program in this build")
    def test_desktop_program_without_a_display(self):
        vault = os.path.join(self.dir, "vault")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update({"HOME": self.home, "VELMOR_VAULT_DIR": vault})
        proc = subprocess.run([os.path.abspath(DESKTOP)], capture_output=True,
                              env=env, timeout=60)
        self.assertEqual(proc.returncode, 101)
        self.assertTrue(proc.stderr.decode().endswith(
            "error while running velmor-local application: cannot open the display\n"), proc.stderr)
        self.assertLaidOut(vault)  # every step before the shell has run

    def test_stop_signals_end_the_runner_with_status_0(self):
        vault = os.path.join(self.dir, "vault")
        env = {k: v for k, v in os.environ.items() if k != "HOME"}
        env["VELMOR_VAULT_DIR"] = vault
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            for times in (1, 2):
                with self.subTest(signal=name, times=times):
                    proc = subprocess.Popen([os.path.abspath(HEADLESS)], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                    proc.stdin.write(b'{"id": 1, "cmd": "list_tree"}\n')
                    proc.stdin.flush()
                    self.assertEqual(json.loads(proc.stdout.readline()), {"id": 1, "ok": []})
                    for _ in range(times):
                        proc.send_signal(getattr(signal, name))
                    out, err = proc.communicate(timeout=10)
                    self.assertEqual((proc.returncode, out, err), (0, b"", b""))

    def test_requests_are_served_after_start_up(self):
        vault = os.path.join(self.dir, "vault")
        proc = run({"HOME": self.home, "VELMOR_VAULT_DIR": vault},
                   stdin='{"id":1,"cmd":"no_such_command"}\n{"id":2,"cmd":"other","args":{}}\n')
        self.assertStarted(proc)
        replies = [json.loads(line) for line in proc.stdout.decode().splitlines()]
        self.assertEqual([r.get("id") for r in replies if "id" in r], [1, 2])
        self.assertEqual(replies[-1], {"id": 2, "err": "Command other not found"})


if __name__ == "__main__":
    unittest.main()
