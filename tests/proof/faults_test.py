#!/usr/bin/env python3
"""The headless runner over a vault that fails under it: a full file system,
a read-only one, and pages that turn into a folder or into bytes that are
not UTF-8 while the app has them open. Every failure is the store's message
and no page loses its text."""

import os
import shutil
import tempfile
import unittest

from velmor_test import scratch_fs
from velmor_test.headless import Runner
from velmor_test.pages import write


def snapshot(root):
    """{rel_path: bytes} of every file under root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = f.read()
    return files


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmor-proof-faults-")
        self.vault = os.path.join(self.tmp, "vault")
        os.makedirs(self.vault)
        self.mounted = []
        self.app = None

    def tearDown(self):
        if self.app:
            rc = self.app.close()
            self.assertEqual(rc, 0, self.app.stderr())
        for point in reversed(self.mounted):
            scratch_fs.unmount(point)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def mount_or_skip(self, point, *args):
        error = scratch_fs.mount(point, *args)
        if error:
            self.skipTest(f"mounting is not permitted here: {error}")
        self.mounted.append(point)

    def start(self):
        self.app = Runner(self.vault)
        return self.app

    def seed(self, app):
        """Two pages, a sub-page and a row, with text that must survive."""
        a = app.ok("create_page", {"title": "Plano"})
        app.ok("write_page", {"relPath": a["rel_path"], "body": "O plano inteiro.\n"})
        sub = app.ok("create_page", {"parentRel": a["rel_path"], "title": "Etapa"})
        app.ok("write_page", {"relPath": sub["rel_path"], "body": "Primeira etapa.\n"})
        row = app.ok("create_row", {"db": "meetings", "title": "Kickoff"})
        app.ok("set_row_property", {"relPath": row["rel_path"], "key": "Status",
                                    "value": "Agendada"})
        return a["rel_path"], sub["rel_path"], row["rel_path"]

    def writes(self, page, row):
        """One call of every command that writes, with what it would write."""
        big = "x" * (256 * 1024)
        return [
            ("write_page", {"relPath": page, "body": big}),
            ("write_page", {"relPath": page, "body": "curto", "title": "Novo título"}),
            ("create_page", {"title": "Outra " + big[:1000]}),
            ("create_page", {"parentRel": page, "title": "Filha"}),
            ("rename_page", {"relPath": page, "newTitle": "Renomeado " + big[:2000]}),
            ("set_row_property", {"relPath": row, "key": "Project", "value": big}),
            ("create_row", {"db": "meetings", "title": "Segunda " + big[:1000]}),
            ("create_database", {"schema": {"name": "Projetos", "properties": []}}),
        ]


class FullDisk(Base):
    def test_writes_fail_with_io_error_and_lose_nothing(self):
        self.mount_or_skip(self.vault, "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs")
        app = self.start()
        page, sub, row = self.seed(app)
        filler = scratch_fs.fill(self.vault)
        before = snapshot(self.vault)

        for cmd, args in self.writes(page, row):
            with self.subTest(cmd=cmd):
                err = app.err(cmd, args)
                self.assertIsInstance(err, str)
                self.assertTrue(err.startswith("io error: "), err)
        self.assertEqual(snapshot(self.vault), before)
        self.assertEqual(app.ok("read_page", {"relPath": page})["body"], "O plano inteiro.\n")
        self.assertEqual(app.ok("read_page", {"relPath": sub})["body"], "Primeira etapa.\n")
        self.assertEqual(app.ok("list_rows", {"db": "meetings"})[0]["props"]["Status"], "Agendada")

        # With room again, the same writes go through, and the watcher,
        # which saw the failures, still follows them.
        os.remove(filler)
        seen = len(app.events("vault-changed"))
        app.ok("write_page", {"relPath": page, "body": "Depois do disco cheio.\n"})
        self.assertEqual(app.ok("read_page", {"relPath": page})["body"], "Depois do disco cheio.\n")
        app.wait_event("vault-changed", lambda paths: page in paths, after=seen)
        self.assertEqual([h["rel_path"] for h in app.ok("search", {"query": "cheio"})], [page])


class ReadOnly(Base):
    def test_read_only_vault(self):
        app = self.start()
        page, sub, row = self.seed(app)
        app.close()
        self.app = None
        # As root, permission bits do not stop writes: a read-only bind mount does.
        self.mount_or_skip(self.vault, "--bind", self.vault)
        self.assertIsNone(scratch_fs.mount(self.vault, "-o", "remount,bind,ro"))
        before = snapshot(self.vault)

        # A vault that is already laid out starts without writing anything.
        app = self.start()
        self.assertEqual([h["rel_path"] for h in app.ok("search", {"query": "plano"})], [page])
        self.assertEqual(app.ok("read_page", {"relPath": sub})["body"], "Primeira etapa.\n")
        self.assertEqual(len(app.ok("list_tree")), 1)
        for cmd, args in self.writes(page, row) + [("delete_page", {"relPath": page})]:
            with self.subTest(cmd=cmd):
                err = app.err(cmd, args)
                self.assertIsInstance(err, str)
                self.assertTrue(err.startswith("io error: "), err)
        self.assertEqual(snapshot(self.vault), before)


class PageChangesUnderneath(Base):
    def test_page_replaced_by_a_folder_or_by_invalid_utf8(self):
        app = self.start()
        page, sub, row = self.seed(app)
        other = app.ok("create_page", {"title": "Vizinha"})["rel_path"]
        app.ok("write_page", {"relPath": other, "body": "Texto da vizinha.\n"})
        app.ok("read_page", {"relPath": row})

        # Another program puts a folder where the row page was, and
        # bytes that are not UTF-8 into the top page.
        seen = len(app.events("vault-changed"))
        row_file = os.path.join(self.vault, row)
        os.remove(row_file)
        write(os.path.join(row_file, "dentro.txt"), "conteúdo da pasta")
        bad = b"---\ntitle: Plano\n---\nO plano \xff\xfe inteiro.\n"
        write(os.path.join(self.vault, page), bad)
        # Both changes are reported although neither page can be indexed.
        app.wait_event("vault-changed", lambda paths: page in paths, after=seen)
        app.wait_event("vault-changed", lambda paths: row in paths, after=seen)
        before = snapshot(self.vault)

        for rel in (row, page):
            with self.subTest(page=rel):
                self.assertEqual(app.err("read_page", {"relPath": rel}), f"not found: {rel}")
                self.assertEqual(app.err("write_page", {"relPath": rel, "body": "novo"}),
                                 f"not found: {rel}")
                self.assertEqual(app.err("set_row_property",
                                         {"relPath": rel, "key": "Status", "value": "Feita"}),
                                 f"not found: {rel}")
                self.assertTrue(app.err("rename_page", {"relPath": rel, "newTitle": "Outro"})
                                .startswith("io error: "))
        # The listings go on: the unreadable page is listed under its file
        # stem, the folder in the row's place is no row.
        self.assertNotIn(row, [r["rel_path"] for r in app.ok("list_rows", {"db": "meetings"})])
        stem = os.path.splitext(os.path.basename(page))[0]
        top = [n for n in app.ok("list_tree") if n["rel_path"] == page]
        self.assertEqual([(n["title"], [c["rel_path"] for c in n["children"]]) for n in top],
                         [(stem, [sub])])
        # A folder in a page's place is not removed as if it were the page.
        self.assertTrue(app.err("delete_page", {"relPath": row}).startswith("io error: "))
        self.assertEqual(snapshot(self.vault), before)
        self.assertEqual(app.ok("read_page", {"relPath": other})["body"], "Texto da vizinha.\n")
        self.assertEqual(app.ok("read_page", {"relPath": sub})["body"], "Primeira etapa.\n")
        self.assertIsInstance(app.ok("search", {"query": "plano"}), list)


if __name__ == "__main__":
    unittest.main(verbosity=2)
