"""Pages that move or go while open, in the real window: the parent of the open sub-page renamed
in the tree takes the open view with it, so the words typed next land in the moved file; a page
deleted by another program while open is written back, with its front matter, once the user
types."""

import os
import unittest

from velmor_test.pages import split_page, temp_vault, wait_file
from velmor_test.ui import caret_at_end, rename_row, shown_path, wait_text, wait_title
from velmor_test.webdriver import App


def type_at_end(app, text):
    caret_at_end(app, ".bn-editor .bn-inline-content")
    app.keys(text)


class MovedPages(unittest.TestCase):
    def test_parent_renamed_in_the_tree_and_page_deleted_outside(self):
        vault = temp_vault(self, {"pai.md": "---\ntitle: Pai\n---\npai\n"})
        os.makedirs(os.path.join(vault, "pages", "pai"))
        child = os.path.join(vault, "pages", "pai", "filho.md")
        with open(child, "w") as f:
            f.write("---\nid: 01J0000000000000000000000F\ntitle: Filho\n---\nlinha do filho\n")
        with App(vault=vault) as app:
            app.click(wait_title(app, "Filho"))
            wait_text(app, "linha do filho")
            type_at_end(app, " antes")
            rename_row(app, "Pai", "Mae")
            app.wait_until(lambda: shown_path(app) == "pages/mae/filho.md", timeout=10)
            wait_text(app, "linha do filho antes")
            type_at_end(app, " depois")
            moved = os.path.join(vault, "pages", "mae", "filho.md")
            _, body = split_page(wait_file(moved, lambda t: "depois" in t))
            self.assertIn("linha do filho antes depois", body)
            self.assertFalse(os.path.exists(child))

            # Deleted by another program while open: written back once the user types.
            os.remove(moved)
            app.wait_until(lambda: not os.path.exists(moved))
            type_at_end(app, " devolvido")
            keys, body = split_page(wait_file(moved, lambda t: "devolvido" in t))
            self.assertIn(("id", "01J0000000000000000000000F"), keys)
            self.assertIn("linha do filho antes depois devolvido", body)


if __name__ == "__main__":
    unittest.main()
