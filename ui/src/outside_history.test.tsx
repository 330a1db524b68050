import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { render, waitFor } from "@testing-library/react";
import { BlockNoteEditor } from "@blocknote/core";
import PageEditor from "./PageEditor";
import { PageSession, type EditorPort } from "./page_session";
import { outsideHistory } from "./outside_history";
import { SourceKeepingDocument } from "./source_keeping_document";
import type { Page } from "./types";

// These run the real editor, mounted, with its own undo history.
let editor: BlockNoteEditor;
let doc: SourceKeepingDocument;
beforeAll(() => {
  editor = BlockNoteEditor.create();
  const place = document.createElement("div");
  document.body.append(place);
  editor.mount(place);
  doc = new SourceKeepingDocument(editor);
});

type View = NonNullable<BlockNoteEditor["prosemirrorView"]>;

// Types `typed` at the end of the first text that reads `after`, as a key press does: one
// transaction of the user's, recorded in the history.
function typeAfter(view: View, after: string, typed: string) {
  let at = -1;
  view.state.doc.descendants((node, pos) => {
    if (at < 0 && node.isText && node.text!.includes(after)) at = pos + node.text!.indexOf(after) + after.length;
  });
  if (at < 0) throw new Error(`no text "${after}"`);
  view.dispatch(view.state.tr.insertText(typed, at));
}

function undoAll() {
  for (let k = 0; k < 50 && editor.undo(); k++);
}

const FIXTURE = readFileSync(join(__dirname, "fixtures", "markdown", "chalk-readme.md"), "utf8");

describe("blocks put in from the page stay out of the undo history", () => {
  it.each([
    ["plain paragraphs", "# Notas\n\nUm.\n\nDois.\n", "Um.", "Parágrafo de fora.\n"],
    ["a page with what the editor reshapes", "Um.\n\n<!-- nota -->\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nDois.\n", "Um.", "Parágrafo de fora.\n"],
    ["a real document", FIXTURE, "Multiple arguments will be separated by space.", "Parágrafo de fora.\n"],
  ])("%s: undo takes back the user's edit and nothing else", (_case, body, after, outside) => {
    doc.load(body);
    // Right after a load there is nothing to undo: the page is not emptied.
    undoAll();
    expect(doc.body()).toBe(body);

    typeAfter(editor.prosemirrorView!, after, " mais");
    const mine = doc.body();
    expect(mine).toContain(`${after} mais`);
    // Another program appends a paragraph; the page takes it in.
    const merged = `${mine}\n${outside}`;
    doc.load(merged);
    expect(doc.body()).toBe(merged);

    editor.undo();
    expect(doc.body()).toBe(`${body}\n${outside}`);
    // Nothing further to undo: the outside paragraph and the page as loaded stay.
    undoAll();
    expect(doc.body()).toBe(`${body}\n${outside}`);
    editor.redo();
    expect(doc.body()).toBe(merged);
  });

  it("an outside change between the user's edits leaves both edits undoable, one by one", () => {
    doc.load("Primeiro.\n\nMeio.\n\nÚltimo.\n");
    typeAfter(editor.prosemirrorView!, "Primeiro.", " A");
    // Edits in places apart are two steps of the history.
    typeAfter(editor.prosemirrorView!, "Último.", " B");
    doc.load(doc.body().replace("Meio.\n", "Meio.\n\nInserido de fora.\n"));
    expect(doc.body()).toBe("Primeiro. A\n\nMeio.\n\nInserido de fora.\n\nÚltimo. B\n");
    editor.undo();
    expect(doc.body()).toBe("Primeiro. A\n\nMeio.\n\nInserido de fora.\n\nÚltimo.\n");
    editor.undo();
    expect(doc.body()).toBe("Primeiro.\n\nMeio.\n\nInserido de fora.\n\nÚltimo.\n");
    editor.redo();
    editor.redo();
    expect(doc.body()).toBe("Primeiro. A\n\nMeio.\n\nInserido de fora.\n\nÚltimo. B\n");
  });

  it("a re-read that changes nothing keeps every block as shown", () => {
    doc.load("# T\n\nUm.\n\nDois.\n");
    const ids = editor.document.map((b) => b.id);
    doc.load("# T\n\nUm.\n\nDois.\n");
    expect(editor.document.map((b) => b.id)).toEqual(ids);
    doc.load("# T\n\nUm.\n\nOutro.\n\nDois.\n");
    const now = editor.document.map((b) => b.id);
    expect([now[0], now[1], now[3]]).toEqual(ids);
    // The document still writes the untouched blocks as read.
    editor.updateBlock(editor.document[2], { content: "Outro editado." });
    expect(doc.body()).toBe("# T\n\nUm.\n\nOutro editado.\n\nDois.\n");
  });
});

// A page on a stand-in disk, answering on the next turn like the bridge.
class Disk {
  body = "";
  writes: string[] = [];
  async readPage(relPath: string): Promise<Page> {
    await null;
    return { rel_path: relPath, id: "01J", title: "Notas", body: this.body, meta: {} };
  }
  async writePage(_relPath: string, body: string) {
    await null;
    this.writes.push(body);
    this.body = body;
    return null;
  }
}

describe("the page view with the real editor", () => {
  async function open(body: string) {
    const disk = new Disk();
    disk.body = body;
    let port: EditorPort | null = null;
    const { container } = render(<PageEditor theme="light" onReady={(p) => (port = p)} />);
    await waitFor(() => expect(port).not.toBeNull());
    const session = new PageSession("pages/notas.md", disk, 30);
    session.start();
    session.attachEditor(port!);
    await waitFor(() => expect(session.getState().loaded).toBe(true));
    // The editing view keeps its editor on its element.
    const view = (container.querySelector(".ProseMirror") as unknown as { editor: { view: View } }).editor.view;
    shownText = () => container.querySelector(".bn-editor")!.textContent;
    return { disk, session, view };
  }

  function pressUndo(view: View) {
    view.dom.dispatchEvent(new KeyboardEvent("keydown", { key: "z", code: "KeyZ", ctrlKey: true, bubbles: true }));
  }

  let shownText = () => "";

  it.each([
    ["while its save is pending (the save merges)", true],
    ["after its save went out (a re-read)", false],
  ])("typed, then another program appends a paragraph %s, then Ctrl+Z: the file keeps that paragraph", async (_case, pending) => {
    const { disk, session, view } = await open("# Notas\n\nUm.\n\nDois.\n");
    typeAfter(view, "Um.", " mais");
    if (!pending) {
      await waitFor(() => expect(disk.body).toBe("# Notas\n\nUm. mais\n\nDois.\n"));
      await waitFor(() => expect(session.getState().status).toBe("saved"));
      // The page's own save comes back as a change of the vault.
      session.vaultChanged();
      await new Promise((r) => setTimeout(r, 50));
    }
    disk.body = `${disk.body}\nDe fora.\n`;
    session.vaultChanged();
    await waitFor(() => expect(shownText()).toContain("De fora."));
    await waitFor(() => expect(session.getState().status).not.toBe("saving"));
    expect(disk.body).toBe("# Notas\n\nUm. mais\n\nDois.\n\nDe fora.\n");
    const writes = disk.writes.length;

    pressUndo(view);
    await waitFor(() => expect(disk.writes.length).toBeGreaterThan(writes));
    await waitFor(() => expect(session.getState().status).toBe("saved"));
    expect(disk.body).toBe("# Notas\n\nUm.\n\nDois.\n\nDe fora.\n");
    expect(shownText()).toContain("De fora.");
    expect(shownText()).not.toContain("mais");
  });

  it("Ctrl+Z right after opening a page changes nothing and writes nothing", async () => {
    const { disk, view } = await open("# Notas\n\nUm.\n\nDois.\n");
    pressUndo(view);
    await new Promise((r) => setTimeout(r, 100));
    expect(disk.writes).toEqual([]);
    expect(shownText()).toContain("Dois.");
  });
});

describe("outsideHistory", () => {
  it("keeps blocks added by the editor's own calls out of the history", () => {
    doc.load("Um.\n");
    typeAfter(editor.prosemirrorView!, "Um.", " mais");
    outsideHistory(editor, () => editor.insertBlocks([{ type: "paragraph", content: "Parte carregada depois." }], editor.document.at(-1)!, "after"));
    undoAll();
    expect(editor.document.map((b) => (b.content as { text: string }[]).map((c) => c.text).join(""))).toEqual([
      "Um.",
      "Parte carregada depois.",
    ]);
  });
});
