import { describe, expect, it } from "vitest";
import { openEditor, type View } from "./test_editor";

// Types text as the keyboard does: each character through the editor's text input handling.
function type(view: View, text: string) {
  for (const ch of text) {
    const { from, to } = view.state.selection;
    const handled = view.someProp("handleTextInput", (f) => f(view, from, to, ch, () => view.state.tr.insertText(ch, from, to)));
    if (!handled) view.dispatch(view.state.tr.insertText(ch, from, to));
  }
}

function press(view: View, key: string, shiftKey = false) {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  const passed = view.dom.dispatchEvent(event);
  // Nothing took the key: the editor's own handling, as the page would run it.
  if (passed && view.someProp("handleKeyDown", (f) => f(view, event))) event.preventDefault();
}

function caretAtEnd(view: View) {
  const end = view.state.doc.content.size - 2;
  view.focus();
  view.dispatch(view.state.tr.setSelection((view.state.selection.constructor as any).near(view.state.doc.resolve(end), -1)));
}

const blockTexts = (view: View) => {
  const out: string[] = [];
  view.state.doc.descendants((node) => {
    if (node.isTextblock) {
      out.push(`${node.type.name}:${node.textBetween(0, node.content.size, undefined, "\n")}`);
      return false;
    }
    return true;
  });
  return out;
};

const settle = () => new Promise((r) => setTimeout(r, 30));

describe("the block menu", () => {
  it.each([
    ["at the start of an empty block", "", true],
    ["after a space", "Veja ", true],
    ["after a line break", "linha\n", true],
    ["inside an address", "https:", false],
    ["after a word", "e", false],
    ["after a path segment", "https://exemplo.com.br", false],
  ])("opens on '/' typed %s: %j", async (_case, before, opens) => {
    const { view, menuOpen } = await openEditor("");
    caretAtEnd(view);
    const [first, ...rest] = before.split("\n");
    type(view, first);
    if (rest.length > 0) press(view, "Enter", true);
    type(view, rest.join("") + "/");
    await settle();
    expect(menuOpen()).toBe(opens);
    expect(blockTexts(view)).toEqual([`paragraph:${before}/`]);
  });

  it("leaves a typed address with '/' in it as text, and Enter makes a new line", async () => {
    const { view, port } = await openEditor("");
    caretAtEnd(view);
    type(view, "https://exemplo.com.br/table");
    await settle();
    press(view, "Enter");
    type(view, "depois");
    await settle();
    expect(blockTexts(view)).toEqual(["paragraph:https://exemplo.com.br/table", "paragraph:depois"]);
    expect(port.exportMarkdown()).not.toContain("|");
  });

  it.each([
    ["Enter splits the block", false, ["paragraph:/qz", "paragraph:mais"]],
    ["Shift+Enter breaks the line", true, ["paragraph:/qz\nmais"]],
  ])("shows no item for an unknown word: %s", async (_case, shift, blocks) => {
    const { view, menuOpen } = await openEditor("");
    caretAtEnd(view);
    type(view, "/qz");
    await settle();
    expect(menuOpen()).toBe(true);
    press(view, "Enter", shift);
    type(view, "mais");
    await settle();
    expect(blockTexts(view)).toEqual(blocks);
    expect(menuOpen()).toBe(false);
  });

  it("still takes Enter to choose an item it shows", async () => {
    const { view, menuOpen } = await openEditor("");
    caretAtEnd(view);
    type(view, "/heading");
    await settle();
    expect(menuOpen()).toBe(true);
    press(view, "Enter");
    await settle();
    expect(blockTexts(view)[0]).toBe("heading:");
  });
});
