import { describe, expect, it } from "vitest";
import { TextSelection } from "prosemirror-state";
import { openEditor, type View } from "./test_editor";

// The test window inserts nothing itself for a key press: a character reaches the document only
// if the editor takes the key press, so these show what the page editor does with typed keys.

// The page editor holding `markdown`, with the focus, as a typing user has it.
async function openFocused(markdown: string) {
  const opened = await openEditor(markdown);
  opened.view.focus();
  return opened;
}

interface Key {
  key: string;
  charCode?: number;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

// A key as the window sends it: keydown, then, unless taken, keypress carrying the character.
// Whether the keypress was taken (its default, the engine's own insert, prevented).
function pressKey(view: View, k: Key): boolean {
  const { charCode, keyCode, ...init } = k;
  const down = new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true });
  Object.defineProperty(down, "keyCode", { value: keyCode ?? 0 });
  if (!view.dom.dispatchEvent(down)) return true;
  const press = new KeyboardEvent("keypress", { ...init, bubbles: true, cancelable: true });
  Object.defineProperty(press, "charCode", { value: charCode ?? k.key.codePointAt(0) ?? 0 });
  Object.defineProperty(press, "keyCode", { value: keyCode ?? charCode ?? k.key.codePointAt(0) ?? 0 });
  return !view.dom.dispatchEvent(press);
}

// Backspace or Delete as the window sends it: keydown, then, unless taken, the input event that
// names the text the engine would remove (`chars` positions before or after the caret; none when
// `named` is false). Whether it was taken.
function pressDelete(view: View, key: "Backspace" | "Delete", chars = 1, named = true): boolean {
  const down = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
  Object.defineProperty(down, "keyCode", { value: key === "Backspace" ? 8 : 46 });
  if (!view.dom.dispatchEvent(down)) return true;
  const caret = view.state.selection.head;
  const [from, to] = key === "Backspace" ? [caret - chars, caret] : [caret, caret + chars];
  const start = view.domAtPos(from);
  const end = view.domAtPos(to);
  const range = { startContainer: start.node, startOffset: start.offset, endContainer: end.node, endOffset: end.offset };
  const input = new InputEvent("beforeinput", {
    inputType: key === "Backspace" ? "deleteContentBackward" : "deleteContentForward",
    bubbles: true,
    cancelable: true,
  });
  Object.defineProperty(input, "getTargetRanges", { value: () => (named ? [range] : []) });
  return !view.dom.dispatchEvent(input);
}

function typeKeys(view: View, text: string) {
  for (const ch of text) expect(pressKey(view, { key: ch })).toBe(true);
}

function caretAt(view: View, text: string, offset = text.length) {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(text)) at = pos + node.text!.indexOf(text) + offset;
  });
  expect(at).toBeGreaterThan(0);
  view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, at)));
}

const blockTexts = (view: View) => {
  const out: string[] = [];
  view.state.doc.descendants((node) => {
    if (!node.isTextblock) return true;
    out.push(`${node.type.name}:${node.textBetween(0, node.content.size, undefined, "\n")}`);
    return false;
  });
  return out;
};

const settle = () => new Promise((r) => setTimeout(r, 30));

describe("typed characters go in through the editor", () => {
  it.each([
    ["at the end of a line", "Primeira linha.\n\nÚltima linha.\n", "Última linha.", undefined, " E mais: ção, ü, 1/2 & fim.", "Primeira linha.\n\nÚltima linha. E mais: ção, ü, 1/2 & fim.\n"],
    ["inside a word", "Uma palavra.\n", "Uma pala", undefined, "-", "Uma pala-vra.\n"],
    ["over a selection within a line", "Troque isto aqui.\n", "isto", 0, "aquilo", "Troque aquilo aqui.\n"],
  ])("%s: the text reaches the file", async (_case, body, at, offset, typed, saved) => {
    const { view, port } = await openFocused(body);
    caretAt(view, at, offset ?? at.length);
    if (offset === 0) {
      const { from } = view.state.selection;
      view.dispatch(view.state.tr.setSelection(TextSelection.create(view.state.doc, from, from + at.length)));
    }
    typeKeys(view, typed);
    expect(port.exportMarkdown()).toBe(saved);
  });

  it("a mark turned on with nothing selected applies to what is typed next", async () => {
    const { view, port } = await openFocused("Texto\n");
    caretAt(view, "Texto");
    view.dispatch(view.state.tr.addStoredMark(view.state.schema.marks.bold.create()));
    typeKeys(view, " forte");
    view.dispatch(view.state.tr.setStoredMarks([]));
    typeKeys(view, " fraco");
    expect(port.exportMarkdown()).toBe("Texto **forte** fraco\n");
  });

  it.each([
    ["# ", "heading:Título", "# Título\n"],
    ["- ", "bulletListItem:Item", "- Item\n"],
    ["1. ", "numberedListItem:Item", "1. Item\n"],
  ])("the input rule %j at the start of a block still turns it", async (rule, block, saved) => {
    const { view, port } = await openFocused("");
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(1))));
    typeKeys(view, rule + block.split(":")[1]);
    expect(blockTexts(view)).toEqual([block]);
    expect(port.exportMarkdown()).toBe(saved);
  });

  it("'/' at the start of a block opens the block menu, and after a word does not", async () => {
    const { view, menuOpen } = await openFocused("Veja\n");
    caretAt(view, "Veja");
    typeKeys(view, "/");
    await settle();
    expect(menuOpen()).toBe(false);
    typeKeys(view, " /");
    await settle();
    expect(menuOpen()).toBe(true);
    expect(blockTexts(view)).toEqual(["paragraph:Veja/ /"]);
  });

  it("undo takes back what was typed, and only that; redo puts it back", async () => {
    const body = "Primeira linha.\n\nSegunda linha.\n";
    const { view, port } = await openFocused(body);
    caretAt(view, "Segunda linha.");
    typeKeys(view, " Mais texto");
    const typed = port.exportMarkdown();
    expect(typed).toBe("Primeira linha.\n\nSegunda linha. Mais texto\n");
    expect(pressKey(view, { key: "z", ctrlKey: true })).toBe(true);
    expect(port.exportMarkdown()).toBe(body);
    expect(pressKey(view, { key: "z", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(port.exportMarkdown()).toBe(typed);
  });

  it("a typed address's link ends at the line break, the next line typed after it", async () => {
    const { view, port } = await openFocused("");
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(1))));
    typeKeys(view, "https://example.com/abc ");
    pressKey(view, { key: "Enter", shiftKey: true, charCode: 13, keyCode: 13 });
    typeKeys(view, "próxima linha");
    const links: [string, string][] = [];
    view.state.doc.descendants((node) => {
      const link = node.marks.find((m) => m.type.name === "link");
      if (node.isText && link) links.push([node.text!, link.attrs.href]);
    });
    expect(links).toEqual([["https://example.com/abc", "https://example.com/abc"]]);
    expect(port.exportMarkdown()).toBe("https://example.com/abc \\\npróxima linha\n");
  });

  it("a character typed before the editor has heard of a caret the window moved goes where that caret is", async () => {
    const { view, port } = await openFocused("Antes depois\n");
    caretAt(view, "Antes");
    const text = view.domAtPos(view.state.selection.from).node;
    const word = [...(text.nodeType === 3 ? [text] : text.childNodes)].find((n) => n.nodeType === 3)!;
    // The window's news of the caret held back, as when it is still on its way.
    const holdBack = (e: Event) => e.stopImmediatePropagation();
    window.addEventListener("selectionchange", holdBack, { capture: true });
    try {
      globalThis.document.getSelection()!.collapse(word, word.textContent!.length);
      await settle();
      expect(view.state.selection.from).toBe(view.state.doc.resolve(view.state.selection.from).start() + "Antes".length);
      expect(pressKey(view, { key: "x" })).toBe(true);
    } finally {
      window.removeEventListener("selectionchange", holdBack, { capture: true });
    }
    expect(port.exportMarkdown()).toBe("Antes depoisx\n");
  });
});

describe("Backspace and Delete within a line go through the editor", () => {
  it.each<[string, string, string, "Backspace" | "Delete", number, string]>([
    ["Backspace at the end of a line", "Primeira.\n\nÚltima linha.\n", "Última linha.", "Backspace", 3, "Primeira.\n\nÚltima lin\n"],
    ["Backspace inside a word", "Palavra.\n", "Pala", "Backspace", 2, "Pavra.\n"],
    ["Delete inside a word", "Palavra.\n", "Pa", "Delete", 2, "Pavra.\n"],
    ["Backspace over a bold word's end", "Um **forte** fim\n", "forte", "Backspace", 2, "Um **for** fim\n"],
  ])("%s: the file as the keys left it", async (_case, body, at, key, times, saved) => {
    const { view, port } = await openFocused(body);
    caretAt(view, at);
    for (let k = 0; k < times; k++) expect(pressDelete(view, key)).toBe(true);
    expect(port.exportMarkdown()).toBe(saved);
  });

  it("undo after Backspace and typing gives back the line exactly", async () => {
    const body = "Uma linha com erro.\n";
    const { view, port } = await openFocused(body);
    caretAt(view, "erro");
    for (let k = 0; k < 4; k++) pressDelete(view, "Backspace");
    typeKeys(view, "acerto");
    expect(port.exportMarkdown()).toBe("Uma linha com acerto.\n");
    for (let k = 0; k < 5 && port.exportMarkdown() !== body; k++) pressKey(view, { key: "z", ctrlKey: true });
    expect(port.exportMarkdown()).toBe(body);
  });

  it("Backspace at the start of a block still joins it to the one before, through the editor's keymap", async () => {
    const { view, port } = await openFocused("Antes\n\nDepois\n");
    caretAt(view, "Depois", 0);
    expect(pressDelete(view, "Backspace")).toBe(true);
    expect(blockTexts(view)).toEqual(["paragraph:AntesDepois"]);
    expect(port.exportMarkdown().trim()).toBe("AntesDepois");
  });

  it("Backspace right after an input rule still undoes the rule", async () => {
    const { view } = await openFocused("");
    view.dispatch(view.state.tr.setSelection(TextSelection.near(view.state.doc.resolve(1))));
    typeKeys(view, "# ");
    expect(blockTexts(view)).toEqual(["heading:"]);
    expect(pressDelete(view, "Backspace")).toBe(true);
    expect(blockTexts(view)).toEqual([expect.stringMatching(/^paragraph:# /)]);
  });

  it.each<[string, string, string, number, boolean]>([
    ["the engine names no range", "Palavra.\n", "Pala", 1, false],
    ["the range reaches past the block's start", "Antes\n\nDepois\n", "De", 4, true],
  ])("left to the window when %s", async (_case, body, at, chars, named) => {
    const { view, port } = await openFocused(body);
    caretAt(view, at);
    expect(pressDelete(view, "Backspace", chars, named)).toBe(false);
    expect(port.exportMarkdown()).toBe(body);
  });
});

describe("keys left to the window", () => {
  it.each<[string, Key]>([
    ["a character while an input method composes", { key: "a", isComposing: true }],
    ["a key an input method handles", { key: "a", keyCode: 229 }],
    ["text an input method commits, longer than the key's character", { key: "ão", charCode: "ã".codePointAt(0) }],
    ["a key with no character of its own", { key: "Unidentified", charCode: 97 }],
    ["Ctrl with a letter", { key: "q", ctrlKey: true }],
    ["Alt with a letter", { key: "x", altKey: true }],
    ["Meta with a letter", { key: "x", metaKey: true }],
  ])("%s: not taken, the document as it was", async (_case, k) => {
    const { view, port } = await openFocused("Linha.\n");
    caretAt(view, "Linha.");
    const before = view.state.doc;
    expect(pressKey(view, k)).toBe(false);
    expect(view.state.doc.eq(before)).toBe(true);
    expect(port.exportMarkdown()).toBe("Linha.\n");
  });

  it("Enter still splits the block through the editor's keymap", async () => {
    const { view } = await openFocused("Antes depois\n");
    caretAt(view, "Antes");
    expect(pressKey(view, { key: "Enter", charCode: 13, keyCode: 13 })).toBe(true);
    typeKeys(view, "novo ");
    expect(blockTexts(view)).toEqual(["paragraph:Antes", "paragraph:novo  depois"]);
  });
});
