"""The meetings database through the real UI: new rows, each property editor written to the
row's front matter, sorting and filtering."""

import os
import unittest

from velmor_test.pages import shots_dir, split_page, wait_file
from velmor_test.ui import ENTER, TAB, element, open_database, ref, replace_text, wait_text
from velmor_test.webdriver import App


# Sets a field the way a user's input does: the native value setter, then the events React reads.
SET_VALUE = """const [el, value] = arguments;
el.focus();
const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));
el.blur();"""


def titles(app):
    return app.js("return [...document.querySelectorAll('tbody tr td:first-child button')].map(b => b.textContent)")


def cell(app, row_index, column):
    """The editor in a row's cell, by the column's header text."""
    return element(app.js("""const [i, name] = arguments;
        const heads = [...document.querySelectorAll('thead th')].map(th => th.textContent.replace(/ [↑↓]$/, ''));
        return document.querySelectorAll('tbody tr')[i].children[heads.indexOf(name)].querySelector('input, select');""",
                  row_index, column))


def new_row(app, title):
    field = app.find("input[placeholder='Título da nova linha']")
    app.type(field, title)
    app.keys(ENTER)
    app.wait_until(lambda: app.find_all("[placeholder='Sem título']"))


class MeetingsThroughTheUi(unittest.TestCase):
    def test_rows_properties_sort_and_filter(self):
        with App() as app:
            app.wait_for("aside")
            folder = os.path.join(app.vault, "databases", "meetings")
            open_database(app, "Meetings")
            wait_text(app, "Nenhuma linha ainda — crie a primeira acima.")

            new_row(app, "  Kickoff  ")
            path = os.path.join(folder, "kickoff.md")
            keys, body = split_page(wait_file(path))
            self.assertIn(("Status", "Agendada"), keys)
            self.assertIn("## Pauta", body)
            wait_text(app, "Gravar reunião")

            open_database(app, "Meetings")
            app.wait_until(lambda: titles(app) == ["Kickoff"])
            app.js(SET_VALUE, ref(cell(app, 0, "Date")), "2024-05-01")
            wait_file(path, lambda t: "2024-05-01" in t)
            replace_text(app, cell(app, 0, "Attendees"), "Ana, , Bruno ,")
            app.keys(TAB)
            wait_file(path, lambda t: "Bruno" in t)
            app.js(SET_VALUE, ref(cell(app, 0, "Status")), "Realizada")
            wait_file(path, lambda t: "Realizada" in t)
            replace_text(app, cell(app, 0, "Project"), "Velmor")
            app.keys(TAB)
            text = wait_file(path, lambda t: "Velmor" in t)
            keys, _ = split_page(text)
            values = dict((k, v.strip("'\"")) for k, v in keys if k)
            self.assertEqual(values["Date"], "2024-05-01")
            self.assertEqual(values["Status"], "Realizada")
            self.assertEqual(values["Project"], "Velmor")
            self.assertEqual([v for k, v in keys if k is None], ["- Ana", "- Bruno"])
            app.wait_until(lambda: app.js("return arguments[0].value", ref(cell(app, 0, "Attendees"))) == "Ana, Bruno")

            new_row(app, "Alpha review")
            open_database(app, "Meetings")
            app.wait_until(lambda: len(titles(app)) == 2)
            replace_text(app, cell(app, titles(app).index("Alpha review"), "Project"), "Zeta")
            app.keys(TAB)
            wait_file(os.path.join(folder, "alpha-review.md"), lambda t: "Zeta" in t)

            header = app.find("thead th")
            app.click(header)
            app.wait_until(lambda: titles(app) == ["Alpha review", "Kickoff"])
            self.assertEqual(app.text(header), "Título ↑")
            app.click(header)
            app.wait_until(lambda: titles(app) == ["Kickoff", "Alpha review"])
            self.assertEqual(app.text(header), "Título ↓")

            filt = app.find("input[placeholder='Filtrar…']")
            app.type(filt, "zeta")
            app.wait_until(lambda: titles(app) == ["Alpha review"])
            replace_text(app, filt, "project")
            app.wait_until(lambda: len(titles(app)) == 2)
            app.screenshot(os.path.join(shots_dir(), "database-light.png"))


if __name__ == "__main__":
    unittest.main()
