import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { BlockNoteEditor } from "@blocknote/core";
import { closeHistory, undoDepth } from "@tiptap/pm/history";
import { displayBody } from "./display_copy";
import { splitChunks } from "./markdown_chunks";
import { pageDefinitions, Pieces, runsOn, type Idle } from "./page_slices";
import { mendImported, SourceKeepingDocument } from "./source_keeping_document";

const FIXTURES = join(__dirname, "fixtures", "markdown");
const documents = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md"))
  .sort()
  .map((f) => readFileSync(join(FIXTURES, f), "utf8"));
// Real documents one after the other, as a long pasted page holds them.
const realPage = documents.map((d) => d.replace(/\n*$/, "\n\n")).join("");

// Places where a cut would change how the page reads, each inside a longer text.
const TRAPS: [string, string][] = [
  ["a fence holding blank lines and headings", "```\ncode\n\n# not a heading\n\nText in code\n```\n"],
  ["a tilde fence with a longer closer", "~~~~\n~~~\n\nStill code\n~~~~~\n"],
  ["a fence never closed", "```js\nlet a = 1;\n\nWords after it are code\n"],
  ["an HTML comment over blank lines", "<!--\nhidden\n\nParagraph inside the comment\n-->\n"],
  ["a pre block over blank lines", "<pre>\nkept\n\nAs written\n</pre>\n"],
  ["a list with a blank line between items", "- one\n\n- two\n\n  continued\n\n3. three\n"],
  ["a quote over a blank line", "> quoted\n>\n> on\n"],
  ["an indented code block over blank lines", "    code\n\n    more code\n"],
];

function trapPage(traps = TRAPS): string {
  const filler = documents[0];
  return traps.map(([, text]) => `${filler}\n${text}\n`).join("") + filler;
}

// Read whole, the editor drops everything after an HTML comment that holds a blank line; read
// in pieces, only the rest of that comment's piece. Pages compared block for block leave it out.
// The blocks compared with are those of the whole body as the editor is handed it.
const editorTrapPage = trapPage(TRAPS.filter(([name]) => name !== "an HTML comment over blank lines"));

// A stand-in for the window's idle callbacks, run one at a time by the test.
function idleQueue() {
  const queue: (() => void)[] = [];
  const idle: Idle = (work) => {
    const run = () => work({ timeRemaining: () => 0 });
    queue.push(run);
    return () => {
      const at = queue.indexOf(run);
      if (at >= 0) queue.splice(at, 1);
    };
  };
  return {
    idle,
    get pending() {
      return queue.length;
    },
    step: () => queue.shift()?.(),
    drain() {
      while (queue.length > 0) queue.shift()!();
    },
  };
}

function withoutIds(blocks: unknown): string {
  return JSON.stringify(blocks, (key, value) => (key === "id" ? undefined : value));
}

// Real documents run through the editor: slow on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

describe("cutting a body into pieces", () => {
  it.each([
    ["real documents", realPage],
    ["real documents with traps between them", trapPage()],
  ])("%s: the pieces join to the body and hold the same top-level blocks", (_, body) => {
    for (const least of [1, 200, 2000]) {
      const pieces = new Pieces(body);
      const parts: string[] = [];
      while (!pieces.done) parts.push(pieces.next(least));
      expect(parts.join("")).toBe(body);
      expect(parts.length).toBeGreaterThan(1);
      const apart = parts.flatMap((p) => splitChunks(p).map((c) => [c.kind, c.text]));
      expect(apart).toEqual(splitChunks(body).map((c) => [c.kind, c.text]));
    }
  });

  it("never cuts inside a trap", () => {
    const body = trapPage();
    const pieces = new Pieces(body);
    const parts: string[] = [];
    while (!pieces.done) parts.push(pieces.next(1));
    for (const [name, text] of TRAPS) {
      expect(parts.some((p) => p.includes(text)), name).toBe(true);
    }
  });

});

describe("the link definitions of a page", () => {
  // The plain reading: every line, a definition where the text before it leaves no block open.
  function definitionsLineByLine(body: string): Map<string, string> {
    const found = new Map<string, string>();
    const lines = body.split("\n");
    let at = 0;
    lines.forEach((raw, k) => {
      const line = raw.replace(/\r$/, "");
      const match = line.match(/^ {0,3}\[((?:[^\]\\\n]|\\.)+)\]:/);
      if (match && !runsOn(body.slice(0, at))) {
        const next = (lines[k + 1] ?? "").replace(/\r$/, "");
        const label = match[1].trim().replace(/\s+/g, " ").toLowerCase();
        if (!found.has(label)) found.set(label, /^\s+["'(]/.test(next) ? `${line}\n${next}` : line);
      }
      at += raw.length + 1;
    });
    return found;
  }

  const inBlocks = [
    "[Outside]: https://a.example\n",
    "```\n[in fence]: https://b.example\n```\n",
    "  ```\n[in an indented fence]: x\n   ```\n[after an indented fence]: y\n",
    "~~~~\n~~~\n[in tilde fence]: https://c.example\n~~~~~\n",
    "<!--\n[in comment]: https://d.example\n\nits end -->\n[after comment]: https://e.example\n",
    "<pre>\n[in pre]: x\n</pre> [same line as the end]: y\n[after pre]: https://f.example\n",
    "<?php\n[in instruction]: x\n?>\n<!DOCTYPE\n[in declaration]: x\n>\n<![CDATA[\n[in cdata]: x\n]]>\n",
    "[titled]: https://g.example\n   'A title'\n[OUTSIDE]: https://again.example\n",
    "[crlf]: https://h.example\r\n  \"title\"\r\n```\r\n[crlf in fence]: x\r\n```\r\n",
    "text\r[after a lone return]: x\n   [indented three]: y\n    [indented four]: z\n",
    "```js `not a fence\n[after a false fence]: x\n",
    "```\nnever closed\n[after an open fence]: x\n",
  ];

  it.each([
    ["real documents one after the other", realPage],
    ["real documents with traps between them", trapPage()],
    ["definitions inside and outside blocks", inBlocks.join("\n")],
    ["the same, each after a real document", inBlocks.map((b) => `${documents[0]}\n${b}`).join("")],
  ])("%s: found as a line by line reading finds them", (_, body) => {
    expect([...pageDefinitions(body)]).toEqual([...definitionsLineByLine(body)]);
  });
});

describe("a long body loaded in slices", () => {
  let editor: BlockNoteEditor;
  beforeAll(() => {
    editor = BlockNoteEditor.create();
    // Mounted, with its undo history.
    const place = document.createElement("div");
    document.body.append(place);
    editor.mount(place);
  });

  function sliced(first = 2000) {
    const queue = idleQueue();
    const doc = new SourceKeepingDocument(editor, { from: 0, first, idleLoad: Infinity, idle: queue.idle });
    return { doc, queue };
  }

  it.each([
    ["real documents", realPage],
    ["real documents with traps between them", editorTrapPage],
  ])("%s: shows the top first and ends with the blocks of the whole body, saved as read", (_, body) => {
    const { doc, queue } = sliced();
    doc.load(body);
    const firstCount = editor.document.length;
    expect(queue.pending).toBe(1);
    expect(doc.body()).toBe(body);
    queue.drain();
    expect(editor.document.length).toBeGreaterThan(firstCount);
    expect(withoutIds(editor.document)).toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(body)))));
    expect(doc.body()).toBe(body);
  });

  it("reads a link defined in a later piece as the whole body reads it", () => {
    const body = `${documents[0]}\n\nSee [the guide].\n\n${documents[1]}\n\n[the guide]: https://guide.example\n`;
    const { doc, queue } = sliced(500);
    doc.load(body);
    queue.drain();
    expect(withoutIds(editor.document)).toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(body)))));
    expect(doc.body()).toBe(body);
  });

  // The editor's import reads this table with spans that the editor then refuses to take in.
  const SPANNED = "<table>\n<tr>\n<td rowspan=\"2\">Vercel</td>\n<td rowspan=\"2\">Motif</td>\n</tr>\n<tr>\n<td>GitBook</td>\n</tr>\n</table>\n";
  it.each([
    ["in the first piece", `${SPANNED}\nAfter the table.\n\n${realPage}`],
    ["in a later piece", `${realPage}${SPANNED}\nAfter the table.\n\n${documents[0]}`],
  ])("a block the editor refuses %s is shown unspanned, the rest of the page comes in, saved as read", (_, body) => {
    const { doc, queue } = sliced();
    doc.load(body);
    queue.drain();
    expect(queue.pending).toBe(0);
    const text = editor.prosemirrorState.doc.textContent;
    for (const word of ["Vercel", "Motif", "GitBook", "After the table."]) expect(text).toContain(word);
    expect(editor.document.length).toBe(editor.tryParseMarkdownToBlocks(displayBody(body)).length);
    expect(doc.body()).toBe(body);
  });

  it("a save while slices are still coming keeps the edit and the part not yet loaded", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    queue.step();
    const blocks = editor.document;
    const target = blocks.find((b) => b.type === "paragraph" && Array.isArray(b.content) && b.content.length > 0)!;
    editor.updateBlock(target, { content: "Edited while the page was loading" });
    const midway = doc.body();
    expect(midway).toContain("Edited while the page was loading");
    // Everything after the edited paragraph is there once, as read.
    const tail = realPage.slice(realPage.length - 3000);
    expect(midway.endsWith(tail)).toBe(true);
    expect(midway.split(tail).length).toBe(2);
    queue.drain();
    expect(doc.body()).toBe(midway);
  });

  it("blocks typed at the end of the loaded part stay before the part loaded after them", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    const last = editor.document[editor.document.length - 1];
    editor.insertBlocks([{ type: "paragraph", content: "Typed at the loaded end" }], last, "after");
    const before = doc.body();
    queue.drain();
    const after = doc.body();
    expect(after).toBe(before);
    const at = after.indexOf("Typed at the loaded end");
    expect(at).toBeGreaterThan(0);
    expect(after.replace("Typed at the loaded end\n\n", "")).toBe(realPage);
  });

  it("a reload while slices are still coming replaces the whole page once", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    queue.step();
    const other = editorTrapPage;
    doc.load(other);
    queue.drain();
    expect(withoutIds(editor.document)).toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(other)))));
    expect(doc.body()).toBe(other);
  });

  it("the slices are no edit and no undo step; undo takes back only the user's edit", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    const depth = undoDepth(editor.prosemirrorState);
    const edits: boolean[] = [];
    const stop = editor.onChange(() => edits.push(doc.inserting));
    queue.drain();
    stop();
    expect(edits.length).toBeGreaterThan(0);
    expect(edits.every((inserting) => inserting)).toBe(true);
    expect(undoDepth(editor.prosemirrorState)).toBe(depth);
    const count = editor.document.length;
    const view = editor.prosemirrorView!;
    view.dispatch(closeHistory(view.state.tr));
    // A key press's transaction, near the end of the page.
    let at = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.isText && node.text!.includes("Sindre Sorhus")) at = pos + node.text!.length;
    });
    view.dispatch(view.state.tr.insertText(" An edit to undo", at));
    expect(doc.body()).toContain(" An edit to undo");
    editor.undo();
    expect(editor.document.length).toBe(count);
    expect(doc.body()).toBe(realPage);
  });

  it("past what is loaded while idle, the rest waits until the user nears the end", () => {
    const queue = idleQueue();
    const doc = new SourceKeepingDocument(editor, { from: 0, first: 2000, idleLoad: 6000, idle: queue.idle });
    // Where the last block stands, as the window would lay it out.
    let top = window.innerHeight * 10;
    const proto = HTMLElement.prototype as { getBoundingClientRect: () => DOMRect };
    const rect = proto.getBoundingClientRect;
    proto.getBoundingClientRect = function (this: HTMLElement) {
      return { ...rect.call(this).toJSON(), top };
    };
    try {
      doc.load(realPage);
      queue.drain();
      const waiting = editor.document.length;
      expect(withoutIds(editor.document)).not.toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(realPage)))));
      expect(doc.body()).toBe(realPage);
      top = window.innerHeight * 2;
      document.dispatchEvent(new Event("scroll"));
      queue.drain();
      expect(editor.document.length).toBeGreaterThan(waiting);
      expect(withoutIds(editor.document)).toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(realPage)))));
      expect(doc.body()).toBe(realPage);
    } finally {
      proto.getBoundingClientRect = rect;
    }
  });

  it("holds the slices back while the user types", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    const count = editor.document.length;
    editor.updateBlock(editor.document[0], { type: "paragraph", content: "Typing" });
    queue.step();
    queue.step();
    expect(editor.document.length).toBe(count);
    expect(doc.body().startsWith("Typing\n\n")).toBe(true);
  });

  // The window moves the caret for a key or a press of the pointer itself, and the editor reads it
  // a moment later; a slice put in between would put the caret back.
  it.each([
    ["a key in the editor holds them", () => new KeyboardEvent("keydown", { key: "End", bubbles: true }), true, true],
    ["a press of the pointer in the editor holds them", () => new PointerEvent("pointerdown", { bubbles: true }), true, true],
    ["a drag in the editor holds them", () => new PointerEvent("pointermove", { buttons: 1, bubbles: true }), true, true],
    ["the pointer passing over the editor does not", () => new PointerEvent("pointermove", { bubbles: true }), true, false],
    ["a key outside the editor does not", () => new KeyboardEvent("keydown", { key: "End", bubbles: true }), false, false],
  ])("slices and input that moves the caret: %s", (_, event, inEditor, holds) => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    const count = editor.document.length;
    const target = inEditor ? editor.domElement!.querySelector(".bn-inline-content")! : document.body;
    target.dispatchEvent(event());
    queue.step();
    queue.step();
    expect(editor.document.length > count).toBe(!holds);
    queue.drain();
    expect(doc.body()).toBe(realPage);
  });

  it("a save exports only the blocks edited", () => {
    const { doc, queue } = sliced();
    doc.load(realPage);
    queue.drain();
    const blocks = editor.document;
    const target = blocks[Math.floor(blocks.length / 2)];
    editor.updateBlock(target, { type: "paragraph", content: "Only this one" });
    const exported: number[] = [];
    const original = editor.blocksToMarkdownLossy.bind(editor);
    editor.blocksToMarkdownLossy = (run?: any) => {
      exported.push(run.length);
      return original(run);
    };
    try {
      expect(doc.body()).toContain("Only this one");
      expect(exported).toEqual([1]);
    } finally {
      editor.blocksToMarkdownLossy = original;
    }
  });
});
