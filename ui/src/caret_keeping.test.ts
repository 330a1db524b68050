import { beforeAll, describe, expect, it } from "vitest";
import { BlockNoteEditor } from "@blocknote/core";
import { keepingCaret } from "./caret_keeping";
import { SourceKeepingDocument } from "./source_keeping_document";

let editor: BlockNoteEditor;
let doc: SourceKeepingDocument;
beforeAll(() => {
  editor = BlockNoteEditor.create();
  doc = new SourceKeepingDocument(editor);
});

// "|" marks the caret in the body shown; the body is re-read as `outside`, and a key typed then.
describe("a re-read page keeps the caret among the same words", () => {
  it.each([
    ["text put before it", "aaa\n\nbbb c|cc\n", "zz aaa\n\nbbb ccc\n", "zz aaa\n\nbbb cXcc\n"],
    ["a block put before it", "aaa\n\nbbb c|cc\n", "novo\n\naaa\n\nbbb ccc\n", "novo\n\naaa\n\nbbb cXcc\n"],
    ["a block taken away before it", "aaa\n\nbbb c|cc\n", "bbb ccc\n", "bbb cXcc\n"],
    ["text added after it", "aaa| bbb\n", "aaa bbb\n\nfim\n", "aaaX bbb\n\nfim\n"],
    ["a list item put before it", "- um\n- do|is\n", "- zero\n- um\n- dois\n", "- zero\n- um\n- doXis\n"],
    ["its own word changed", "aaa b|bb ccc\n", "aaa dd ccc\n", "aaa dXd ccc\n"],
  ])("%s", (_, shown, outside, typed) => {
    const at = shown.indexOf("|");
    doc.load(shown.replace("|", ""));
    const caret = editor.prosemirrorState.doc;
    // The position with that many characters of text before it, block boundaries counted once.
    let pos = 0;
    const wanted = shown.slice(0, at).replace(/^- /gm, "").replace(/\n\n/g, "\n").length;
    while (caret.textBetween(0, pos, "\n").length < wanted) pos++;
    editor._tiptapEditor.commands.setTextSelection(pos);
    keepingCaret(editor, () => doc.load(outside));
    editor._tiptapEditor.commands.insertContent("X");
    expect(doc.body()).toBe(typed);
  });
});
