#!/usr/bin/env python3
"""The command layer and the vault watcher through the headless runner:
one JSON request per line on stdin, one reply line per request, event lines
whenever the core emits one."""

import os
import shutil
import sys
import tempfile
import time
import unittest

from velmor_test.headless import Runner, runner_path
from velmor_test.pages import write

PAGE_KEYS = ["rel_path", "id", "title", "body", "meta"]
BYTES = [1, 2, 3]


class Base(unittest.TestCase):
    setup_vault = None
    relative = False  # start with VELMOR_VAULT_DIR relative to the working folder

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-headless-")
        self.vault = os.path.join(self.tmp, "vault")
        os.makedirs(self.vault)
        if self.setup_vault:
            self.setup_vault(self.vault)
        # HOME is the folder holding the vault.
        if self.relative:
            self.app = Runner("vault", home=self.tmp, cwd=self.tmp)
        else:
            self.app = Runner(self.vault, home=self.tmp)

    def tearDown(self):
        self.close_app()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def close_app(self):
        """Ends the runner; it must exit with 0, having written only reply and event lines."""
        rc = self.app.close()
        self.assertEqual(rc, 0, self.app.stderr())
        self.assertEqual(self.app.bad_lines(), [])

    def path(self, rel):
        return os.path.join(self.vault, rel)


def seed_pages(vault):
    write(os.path.join(vault, "pages/numeric.md"), "---\n3: three\ntitle: N\n---\nbody\n")
    write(os.path.join(vault, "pages/nullkey.md"), "---\n~: x\n---\nbody\n")
    write(os.path.join(vault, "pages/lontra.md"), "---\ntitle: Lontra\n---\nA lontra nada no rio.\n")


class Commands(Base):
    setup_vault = staticmethod(seed_pages)

    def test_pages_road(self):
        top = self.app.ok("create_page", {"title": "Ideias"})
        self.assertEqual(list(top), PAGE_KEYS)
        self.assertEqual(top["rel_path"], "pages/ideias.md")
        self.assertEqual(top["title"], "Ideias")
        self.assertEqual(len(top["id"]), 26)
        self.assertEqual(self.app.ok("create_page", {"parentRel": None, "title": "Outra"})["rel_path"],
                         "pages/outra.md")
        child = self.app.ok("create_page", {"parentRel": "pages/ideias.md", "title": "Plano"})
        self.assertEqual(child["rel_path"], "pages/ideias/plano.md")

        read = self.app.ok("read_page", {"relPath": "pages/ideias.md", "extra": 1})
        self.assertEqual(list(read), PAGE_KEYS)
        self.assertEqual(read["meta"]["id"], top["id"])
        self.assertEqual(list(read["meta"])[:2], ["id", "title"])

        for title, expected in [(None, "Ideias"), ("absent", "Ideias"), ("", ""), ("Novo", "Novo")]:
            args = {"relPath": "pages/ideias.md", "body": "corpo " + str(title)}
            if title != "absent":
                args["title"] = title
            page = self.app.ok("write_page", args)
            self.assertEqual(list(page), PAGE_KEYS)
            self.assertEqual((page["title"], page["body"]), (expected, args["body"]), title)

        tree = self.app.ok("list_tree")
        node = [n for n in tree if n["rel_path"] == "pages/ideias.md"][0]
        self.assertEqual(list(node), ["rel_path", "title", "children"])
        self.assertEqual([c["rel_path"] for c in node["children"]], ["pages/ideias/plano.md"])
        self.assertEqual(node["children"][0]["children"], [])

        renamed = self.app.ok("rename_page", {"relPath": "pages/outra.md", "newTitle": "Terceira"})
        self.assertEqual(list(renamed), PAGE_KEYS)
        self.assertEqual(renamed["rel_path"], "pages/terceira.md")
        self.assertIsNone(self.app.ok("delete_page", {"relPath": "pages/terceira.md"}))
        self.assertEqual(self.app.err("read_page", {"relPath": "pages/terceira.md"}),
                         "not found: pages/terceira.md")

    def test_databases_and_row_values(self):
        dbs = self.app.ok("list_databases")
        self.assertEqual([d["dir"] for d in dbs], ["meetings"])
        self.assertEqual(list(dbs[0]), ["dir", "schema", "row_count"])

        props = [{"name": "Status", "type": "select", "options": ["Aberto", "Feito"]},
                 ["Nota", "number"]]
        created = self.app.ok("create_database", {"schema": {"name": "Tarefas", "properties": props}})
        self.assertEqual(list(created), ["dir", "schema", "row_count"])
        self.assertEqual(created["row_count"], 0)
        self.assertEqual(created["schema"]["properties"][1], {"name": "Nota", "type": "number"})
        by_array = self.app.ok("create_database", {"schema": ["Livros", [["Autor", "text"]]]})
        self.assertEqual(by_array["schema"], {"name": "Livros",
                                              "properties": [{"name": "Autor", "type": "text"}]})
        db = created["dir"]

        row = self.app.ok("create_row", {"db": db, "title": "Primeira"})
        self.assertEqual(list(row), PAGE_KEYS)
        rel = row["rel_path"]
        cases = [
            ("Int", 3, 3), ("Float", 3.5, 3.5), ("Map", {"b": 1, "a": 2}, {"a": 2, "b": 1}),
            ("List", ["x", "y"], ["x", "y"]), ("Flag", True, True), ("Text", "3", "3"),
            ("Big", 18446744073709551615, 18446744073709551615),
        ]
        for key, value, _ in cases:
            self.assertIsNone(self.app.ok("set_row_property", {"relPath": rel, "key": key, "value": value}))
        meta = self.app.ok("read_page", {"relPath": rel})["meta"]
        for key, _, expected in cases:
            self.assertEqual(meta[key], expected, key)
            self.assertEqual(type(meta[key]), type(expected), key)
        self.assertEqual(list(meta["Map"]), ["a", "b"])

        self.assertIsNone(self.app.ok("set_row_property", {"relPath": rel, "key": "Int", "value": None}))
        rows = self.app.ok("list_rows", {"db": db})
        self.assertEqual([list(r) for r in rows], [["rel_path", "id", "title", "props"]])
        self.assertNotIn("Int", rows[0]["props"])
        self.assertNotIn("title", rows[0]["props"])

    def test_front_matter_keys_in_replies(self):
        self.assertEqual(self.app.ok("read_page", {"relPath": "pages/numeric.md"})["meta"],
                         {"3": "three", "title": "N"})
        self.assertEqual(self.app.err("read_page", {"relPath": "pages/nullkey.md"}),
                         "key must be a string")
        write(self.path("pages/binary.md"), b"---\ntitle: B\n---\n\xff\xfe bad\n")
        self.assertEqual(self.app.err("read_page", {"relPath": "pages/binary.md"}),
                         "not found: pages/binary.md")

    def test_search(self):
        hits = self.app.ok("search", {"query": "lontra"})
        self.assertEqual([list(h) for h in hits], [["rel_path", "title", "snippet"]])
        self.assertEqual(hits[0]["rel_path"], "pages/lontra.md")
        self.assertIn("«", hits[0]["snippet"])
        self.assertEqual(self.app.ok("search", {"query": "   "}), [])

    def test_recording_commands_without_a_recording(self):
        self.assertIsNone(self.app.ok("recording_state"))
        self.assertEqual(self.app.err("stop_recording"), "nenhuma gravação em andamento")

    def test_argument_errors(self):
        def missing(cmd, key):
            return f"invalid args `{key}` for command `{cmd}`: command {cmd} missing required key {key}"

        def bad(cmd, key, detail):
            return f"invalid args `{key}` for command `{cmd}`: {detail}"

        def bytes_(cmd, key):
            return bad(cmd, key, f"command {cmd} expected a value for key {key} but the IPC call used a bytes payload")

        cases = [
            ("read_page", {}, missing("read_page", "relPath")),
            ("write_page", None, missing("write_page", "relPath")),
            ("write_page", {"relPath": "pages/a.md"}, missing("write_page", "body")),
            ("write_page", {"relPath": "pages/a.md", "body": "b", "title": 3},
             bad("write_page", "title", "invalid type: integer `3`, expected a string")),
            ("read_page", {"relPath": None}, bad("read_page", "relPath", "invalid type: null, expected a string")),
            ("read_page", {"relPath": 3}, bad("read_page", "relPath", "invalid type: integer `3`, expected a string")),
            ("read_page", {"relPath": ["a"]}, bad("read_page", "relPath", "invalid type: sequence, expected a string")),
            ("read_page", [1, 2], missing("read_page", "relPath")),
            ("read_page", "pages/a.md", missing("read_page", "relPath")),
            ("create_page", {}, missing("create_page", "title")),
            ("rename_page", {"relPath": "pages/a.md"}, missing("rename_page", "newTitle")),
            ("delete_page", {"relpath": "pages/a.md"}, missing("delete_page", "relPath")),
            ("create_database", {}, missing("create_database", "schema")),
            ("create_database", {"schema": "Tarefas"},
             bad("create_database", "schema", 'invalid type: string "Tarefas", expected struct Schema')),
            ("list_rows", {"db": 1.5}, bad("list_rows", "db", "invalid type: floating point `1.5`, expected a string")),
            ("create_row", {"db": "meetings"}, missing("create_row", "title")),
            ("set_row_property", {"relPath": "pages/a.md", "key": "k"}, missing("set_row_property", "value")),
            ("search", {"query": True}, bad("search", "query", "invalid type: boolean `true`, expected a string")),
            ("start_recording", {}, missing("start_recording", "relPath")),
        ]
        for cmd, args, expected in cases:
            self.assertEqual(self.app.err(cmd, args), expected, (cmd, args))
        for cmd, key in [("read_page", "relPath"), ("create_page", "parentRel"),
                         ("set_row_property", "relPath"), ("search", "query")]:
            self.assertEqual(self.app.err(cmd, raw_bytes=BYTES), bytes_(cmd, key))
        # Commands without arguments of their own do not look at the payload.
        self.assertIsInstance(self.app.call("list_tree", raw_bytes=BYTES)["ok"], list)

    def test_unknown_names(self):
        for name in ["nope", "Read_page", "READ_PAGE", "read_page ", "list_tree\u0000"]:
            self.assertEqual(self.app.err(name, {}), f"Command {name} not found")

    def test_malformed_requests_do_not_end_the_core(self):
        self.assertIsNone(self.app.call_raw(b"not json")["id"])
        self.assertIn("err", self.app.call_raw(b'{"id": 0, "cmd": "read_page", "args": {"relPath": "\xff"}}'))
        huge = "x" * (1 << 20)
        self.assertEqual(self.app.err("read_page", {"relPath": huge}), "not found: " + huge)
        nested = 5000 * "[" + 5000 * "]"
        reply = self.app.call_raw(('{"id": 9, "cmd": "set_row_property", "args": {"relPath": "pages/lontra.md",'
                                    ' "key": "k", "value": ' + nested + '}}').encode())
        self.assertIn("recursion limit exceeded", reply["err"])
        page = self.app.ok("write_page", {"relPath": "pages/lontra.md", "body": "b", "title": "t"})
        self.assertEqual(page["title"], "t")


class Watcher(Base):
    def setUp(self):
        super().setUp()
        # The set-up hook has run (the watch is on) once a first reply came.
        self.app.ok("list_tree")

    def sentinel(self, name="pages/sentinel.md"):
        """A change that must be the next one reported, proving nothing came before it."""
        write(self.path(name), "sentinela")
        self.assertEqual(self.app.next_event(), [name])

    def test_saves_deletes_and_outside_edits_follow_the_index(self):
        self.app.ok("create_page", {"title": "Ideas"})
        self.assertEqual(self.app.next_event(), ["pages/ideas.md"])
        started = time.monotonic()
        self.app.ok("write_page", {"relPath": "pages/ideas.md", "body": "ornitorrinco azul"})
        self.assertEqual(self.app.next_event(), ["pages/ideas.md"])
        self.assertGreaterEqual(time.monotonic() - started, 0.35)
        self.assertEqual([h["rel_path"] for h in self.app.ok("search", {"query": "ornitorrinco"})],
                         ["pages/ideas.md"])

        os.remove(self.path("pages/ideas.md"))
        self.assertEqual(self.app.next_event(), ["pages/ideas.md"])
        self.assertEqual(self.app.ok("search", {"query": "ornitorrinco"}), [])

        # An editor's save: a temporary file renamed over the page.
        write(self.path("pages/edit.md"), "antes")
        self.assertEqual(self.app.next_event(), ["pages/edit.md"])
        write(self.path("pages/.edit.md.swp"), "depois capivara")
        os.rename(self.path("pages/.edit.md.swp"), self.path("pages/edit.md"))
        self.assertEqual(self.app.next_event(), ["pages/edit.md"])
        self.assertEqual(len(self.app.ok("search", {"query": "capivara"})), 1)

    def test_files_that_are_not_pages_are_not_reported(self):
        for rel in ["databases/meetings/_schema.yaml", "databases/meetings/_template.md",
                    "pages/_x.md", "pages/Note.MD", "databases/meetings/_audio/a.ogg",
                    ".tmp-rec/r/mic.wav", "pages/notes.txt"]:
            write(self.path(rel), "---\ntitle: t\n---\ntatu\n")
        self.sentinel()
        self.assertEqual(self.app.ok("search", {"query": "tatu"}), [])

    def test_moved_folders_are_not_followed(self):
        self.app.ok("create_page", {"title": "Pai"})
        self.app.ok("create_page", {"parentRel": "pages/pai.md", "title": "Filho"})
        self.app.ok("write_page", {"relPath": "pages/pai/filho.md", "body": "jaguatirica"})
        self.app.events_until("pages/pai/filho.md")
        self.app.ok("rename_page", {"relPath": "pages/pai.md", "newTitle": "Mae"})
        seen = self.app.events_until("pages/mae.md", "pages/pai.md")
        self.assertEqual(sorted(set(seen)), ["pages/mae.md", "pages/pai.md"])
        # The sub-page keeps its row under the old path until the next start.
        self.assertEqual([h["rel_path"] for h in self.app.ok("search", {"query": "jaguatirica"})],
                         ["pages/pai/filho.md"])
        os.rename(self.path("pages/mae"), self.path("pages/outro"))
        self.sentinel()
        # The moved folder is watched at its new place.
        write(self.path("pages/outro/filho.md"), "mudou")
        self.assertEqual(self.app.next_event(), ["pages/outro/filho.md"])

    def test_new_folders_and_bursts(self):
        os.makedirs(self.path("pages/novo/fundo"))
        write(self.path("pages/novo/fundo/p.md"), "quati")
        self.assertEqual(self.app.next_event(), ["pages/novo/fundo/p.md"])
        self.assertEqual(len(self.app.ok("search", {"query": "quati"})), 1)

        for i in range(100):
            write(self.path("pages/burst.md"), f"versao {i}")
        self.assertEqual(self.app.next_event(), ["pages/burst.md"])
        self.sentinel()


def make_deep(base, min_len=4300):
    """Folders nested past the system's path limit, made level by level relative
    to the one before; returns the deepest one's descriptor and path."""
    os.makedirs(base, exist_ok=True)
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    path, name = base, "d" * 200
    while len(path.encode()) < min_len:
        os.mkdir(name, dir_fd=fd)
        deeper = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd, path = deeper, path + "/" + name
    return fd, path


def write_at(dir_fd, name, data):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=dir_fd)
    os.write(fd, data.encode())
    os.close(fd)


def seed_odd_folders(vault):
    fd, _ = make_deep(os.path.join(vault, "pages/fundo"))
    write_at(fd, "p.md", "no fundo")
    os.close(fd)
    write(os.path.join(vault, "pages/real/x.md"), "ocapi antigo\n")
    os.symlink("real", os.path.join(vault, "pages/alias"))
    outside = os.path.join(os.path.dirname(vault), "outside")
    os.makedirs(outside)
    os.symlink(outside, os.path.join(vault, "pages/fora"))


class WatcherOverOddFolders(Base):
    """Folders past the path limit and folder links neither stop start-up nor
    blind the watcher; links inside the vault are followed, links outside are not."""
    setup_vault = staticmethod(seed_odd_folders)

    def sentinel(self, name="pages/sentinel.md"):
        write(self.path(name), "sentinela")
        self.assertEqual(self.app.next_event(), [name])

    def test_deep_folders_do_not_stop_the_watch(self):
        self.app.ok("list_tree")
        self.sentinel()
        fd, deep = make_deep(self.path("pages/novo"))
        write_at(fd, "fundo.md", "abissal")
        os.close(fd)
        deep_rel = os.path.relpath(deep, self.vault) + "/fundo.md"
        self.assertIn(deep_rel, self.app.events_until(deep_rel))
        self.sentinel("pages/depois.md")

    def test_folder_links_inside_are_followed_and_outside_are_not(self):
        self.app.ok("list_tree")
        write(self.path("pages/real/x.md"), "capivara nova\n")
        self.app.events_until("pages/real/x.md", "pages/alias/x.md")
        self.assertEqual(self.app.ok("search", {"query": "ocapi"}), [])
        self.assertTrue(self.app.ok("search", {"query": "capivara"}))
        write(os.path.join(self.tmp, "outside/o.md"), "forasteiro")
        self.sentinel()
        self.assertEqual(self.app.ok("search", {"query": "forasteiro"}), [])


class WatcherAsUnprivilegedUser(Base):
    """A folder the runner may not read, made while it runs, is passed over with
    one line on standard error; the rest stays watched."""
    NOBODY = 65534

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root and setpriv to switch to an unprivileged user")
        self.tmp = tempfile.mkdtemp(prefix="velmor-headless-")
        self.vault = os.path.join(self.tmp, "vault")
        os.makedirs(self.vault)
        for p in (self.tmp, self.vault):
            os.chown(p, self.NOBODY, self.NOBODY)
        self.app = Runner(self.vault, home=self.tmp, prefix=["setpriv", f"--reuid={self.NOBODY}",
                                                             f"--regid={self.NOBODY}", "--clear-groups"])

    def test_an_unreadable_folder_is_passed_over(self):
        self.app.ok("list_tree")
        os.mkdir(self.path("pages/fechada"), 0o000)
        write(self.path("pages/sentinel.md"), "sentinela")
        self.assertEqual(self.app.next_event(), ["pages/sentinel.md"])
        write(self.path("pages/depois.md"), "ainda observado")
        self.assertEqual(self.app.next_event(), ["pages/depois.md"])
        rc = self.app.close()
        stderr = self.app.stderr()
        self.assertEqual(self.app.bad_lines(), [])
        self.app = None
        lines = [l for l in stderr.splitlines() if "fechada" in l]
        self.assertEqual(len(lines), 1, stderr)
        self.assertIn("Permission denied", lines[0])
        self.assertEqual(rc, 0, stderr)

    def tearDown(self):
        if self.app:
            super().tearDown()
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


class RelativeVaultFolder(Base):
    relative = True

    def test_outside_edits_are_seen(self):
        self.app.ok("list_tree")
        write(self.path("pages/rel.md"), "tamandua")
        self.assertEqual(self.app.next_event(), ["pages/rel.md"])
        self.assertEqual([h["rel_path"] for h in self.app.ok("search", {"query": "tamandua"})],
                         ["pages/rel.md"])


if __name__ == "__main__":
    if not os.path.exists(runner_path()):
        print(f"missing {runner_path()}", file=sys.stderr)
        sys.exit(1)
    unittest.main()
