"""What the meeting recorder bar shows in the real window: its text, the texts it went through,
its clock and its two level bars; and the meetings table's text."""

import re

MEETINGS = "databases/meetings/"


def table_text(app):
    return app.js("return document.querySelector('main table')?.textContent ?? ''")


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
