import { beforeEach, describe, expect, it } from "vitest";
import { BlockNoteEditor } from "@blocknote/core";
import { endBareLinksAtLineBreaks, LinkEndingExtension } from "./link_ending";
import { SourceKeepingDocument } from "./source_keeping_document";

type View = NonNullable<BlockNoteEditor["prosemirrorView"]>;

let editor: BlockNoteEditor;
let view: View;
let doc: SourceKeepingDocument;
beforeEach(() => {
  editor = BlockNoteEditor.create({ extensions: [LinkEndingExtension()] });
  const place = document.createElement("div");
  document.body.append(place);
  editor.mount(place);
  view = editor.prosemirrorView!;
  doc = new SourceKeepingDocument(editor);
  doc.load("");
  editor.setTextCursorPosition(editor.document[0], "end");
});

// Types text as the keyboard does, each character through the editor's text input handling.
function type(text: string) {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp("handleTextInput", (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

function press(key: string, shiftKey = false) {
  view.someProp("handleKeyDown", (f) => f(view, new KeyboardEvent("keydown", { key, shiftKey })));
}

// Each link of the document with the text it covers, and the text of each block.
function links(): [string, string][] {
  const out: [string, string][] = [];
  view.state.doc.descendants((node) => {
    const link = node.marks.find((m) => m.type.name === "link");
    if (node.isText && link) out.push([node.text!, link.attrs.href]);
  });
  return out;
}

function lines(): string[] {
  const out: string[] = [];
  view.state.doc.descendants((node) => {
    if (!node.isTextblock) return true;
    out.push(node.textBetween(0, node.content.size, undefined, "\n"));
    return false;
  });
  return out;
}

// What a save writes and what the page then reads back.
function savedAndReread(): { saved: string; reread: [string, string][] } {
  const saved = doc.body();
  doc.load(saved);
  return { saved, reread: links() };
}

describe("a link ends where its address ends", () => {
  it.each([
    ["Enter", false, "", ["https://example.com/abc", "próxima linha"]],
    ["Shift+Enter", true, "", ["https://example.com/abc\npróxima linha"]],
    ["Shift+Enter, in a block after others", true, "Um.\n\nDois.\n\n", ["Um.", "Dois.", "https://example.com/abc\npróxima linha"]],
  ])("typed address, %s, more text: the link is the address alone", (_case, shift, before, shown) => {
    if (before !== "") {
      doc.load(before);
      const [typedIn] = editor.insertBlocks([{ type: "paragraph" }], editor.document[editor.document.length - 1], "after");
      editor.setTextCursorPosition(typedIn, "end");
    }
    type("https://example.com/abc");
    press("Enter", shift);
    type("próxima linha");
    expect(lines()).toEqual(shown);
    expect(links()).toEqual([["https://example.com/abc", "https://example.com/abc"]]);
    const { saved, reread } = savedAndReread();
    expect(saved).toContain("próxima linha");
    expect(saved).not.toMatch(/abc\S*próxima/);
    expect(reread).toEqual([["https://example.com/abc", "https://example.com/abc"]]);
  });

  it.each([
    ["as markdown (the editor's default for plain text)", (text: string) => editor.pasteMarkdown(text)],
    ["as plain text", (text: string) => editor.pasteText(text)],
  ])("pasted %s, a next line is not joined to the address", (_case, paste) => {
    paste("Veja https://example.com/abc\nlinha seguinte");
    expect(lines().join("\n")).toBe("Veja https://example.com/abc\nlinha seguinte");
    expect(links()).toEqual([["https://example.com/abc", "https://example.com/abc"]]);
    const { saved, reread } = savedAndReread();
    expect(saved).not.toContain("abclinha");
    expect(reread).toEqual([["https://example.com/abc", "https://example.com/abc"]]);
  });

  it("keeps a link whose own label runs over a line break", () => {
    editor.pasteMarkdown("[um  \ndois](https://example.com/x) fim");
    expect(links().map(([, href]) => href)).toEqual(["https://example.com/x", "https://example.com/x"]);
  });

  it("leaves a page as it was read: only the user's changes are looked at", () => {
    doc.load("Veja https://example.com/abc\nlinha seguinte\n");
    expect(doc.body()).toBe("Veja https://example.com/abc\nlinha seguinte\n");
  });
});

describe("endBareLinksAtLineBreaks", () => {
  it.each([
    ["Veja https://example.com/abc\\\nlinha\n", "Veja <https://example.com/abc>\\\nlinha\n"],
    ["https://example.com/a?b=1\\\r\nlinha\r\n", "<https://example.com/a?b=1>\\\r\nlinha\r\n"],
    ["(mailto:a@b.com\\\nx\n", "(<mailto:a@b.com>\\\nx\n"],
    ["[site](https://example.com)\\\nx\n", "[site](https://example.com)\\\nx\n"],
    ["<https://example.com>\\\nx\n", "<https://example.com>\\\nx\n"],
    ["Veja https://example.com/abc\n", "Veja https://example.com/abc\n"],
    ["```\nhttps://example.com\\\n```\nhttps://example.com\\\nx\n", "```\nhttps://example.com\\\n```\n<https://example.com>\\\nx\n"],
  ])("%j", (markdown, expected) => {
    expect(endBareLinksAtLineBreaks(markdown)).toBe(expected);
  });
});
