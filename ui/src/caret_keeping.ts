import type { BlockNoteEditor } from "@blocknote/core";

type Editor = BlockNoteEditor<any, any, any>;
type Doc = Editor["prosemirrorState"]["doc"];

// Offsets count the document's text as read: each block boundary and each leaf without text
// (an image, a hard break) is one character, so that an offset names one place in the words.
function textUpTo(doc: Doc, pos: number): number {
  return doc.textBetween(0, pos, "\n", "\ufffc").length;
}

function wholeText(doc: Doc): string {
  return doc.textBetween(0, doc.content.size, "\n", "\ufffc");
}

// Where the place at `offset` in `before` is in `after`: it stays put while the text before it
// is unchanged, moves with the text after it while that is unchanged, and inside the changed
// span keeps its distance from the span's start, at most to the span's new end.
function carryOffset(offset: number, before: string, after: string): number {
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  let tail = 0;
  const same = (k: number) => before.charCodeAt(before.length - 1 - k) === after.charCodeAt(after.length - 1 - k);
  while (tail < shorter - head && same(tail)) tail++;
  if (offset <= head) return offset;
  if (offset >= before.length - tail) return offset + after.length - before.length;
  return Math.min(offset, after.length - tail);
}

// The first position with `offset` characters of text before it.
function positionAt(doc: Doc, offset: number): number {
  let low = 0;
  let high = doc.content.size;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (textUpTo(doc, middle) < offset) low = middle + 1;
    else high = middle;
  }
  return low;
}

// Runs `replace`, which puts new blocks in place of the editor's, and puts the caret or the
// selection back among the same words: a page re-read after a change made elsewhere must not
// send the next keys typed to the end of the page.
export function keepingCaret(editor: Editor, replace: () => void) {
  const { doc, selection } = editor.prosemirrorState;
  const before = wholeText(doc);
  const from = textUpTo(doc, selection.from);
  const to = textUpTo(doc, selection.to);
  replace();
  const now = editor.prosemirrorState.doc;
  const after = wholeText(now);
  editor._tiptapEditor.commands.setTextSelection({
    from: positionAt(now, carryOffset(from, before, after)),
    to: positionAt(now, carryOffset(to, before, after)),
  });
}
