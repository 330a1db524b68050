import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { BlockNoteEditor } from "@blocknote/core";
import { closeHistory, undoDepth } from "@tiptap/pm/history";
import { displayBody } from "./display_copy";
import { splitChunks } from "./markdown_chunks";
import { pageDefinitions, PieceSizer, Pieces, runsOn, type Idle } from "./page_slices";
import { mendImported, SourceKeepingDocument } from "./source_keeping_document";
import { joinTableParts, tableParts } from "./table_parts";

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

// A project's contributors as its README lists them: one HTML block of `rows` rows of seven
// cells, each with a picture, a name and links (about 2.3 KB a row).
function contributors(rows: number, tag = "r"): string {
  const cell = (r: number, c: number) =>
    `      <td align="center" valign="top" width="14.28%"><a href="https://example.com/${tag}${r}x${c}"><img src="https://example.com/a/${tag}${r}x${c}.png?s=100" width="100px;" alt="Pessoa ${tag}${r}x${c}"/><br /><sub><b>Pessoa ${tag}${r}x${c}</b></sub></a><br /><a href="https://example.com/commits?author=${tag}${r}x${c}" title="Code">💻</a> <a href="#doc-${tag}${r}x${c}" title="Documentation">📖</a></td>`;
  const row = (r: number) => `    <tr>\n${Array.from({ length: 7 }, (_, c) => cell(r, c)).join("\n")}\n    </tr>`;
  return `<table>\n  <tbody>\n${Array.from({ length: rows }, (_, r) => row(r)).join("\n")}\n  </tbody>\n</table>\n`;
}

// A list of `items` items, one block each, with one nested list.
function longList(items: number): string {
  return Array.from({ length: items }, (_, k) => `- item ${k} da lista longa${k === 7 ? "\n  - dentro do item sete" : ""}`).join("\n") + "\n";
}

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

function textOf(block: { content?: unknown }): string {
  return Array.isArray(block.content) ? block.content.map((c: { text?: string }) => c.text ?? "").join("") : "";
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

  it("a block longer than the most a piece may hold is a piece of its own, the blocks around it pieces apart", () => {
    const table = contributors(12);
    const body = `${documents[0]}\n${table}\n${documents[1]}`;
    const pieces = new Pieces(body);
    const parts: string[] = [];
    while (!pieces.done) parts.push(pieces.next(2000, undefined, 8000));
    expect(parts.join("")).toBe(body);
    const long = parts.filter((p) => p.length > 8000);
    expect(long.length).toBe(1);
    expect(long[0].trimEnd()).toBe(table.trimEnd());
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

describe("the length of the next piece", () => {
  // Costs a kilobyte vary five times from one piece to the next (code reads fast, links slowly):
  // a cheap piece after a dear one must not double the next, which may be dear again.
  it.each([
    ["a dear piece halves the next", [[4096, 48]], 2048],
    ["a cheap piece after a dear one keeps to the dear one's cost", [[4096, 48], [2048, 2]], 2048],
    ["cheap pieces alone grow it, a double at a time", [[2048, 2], [4096, 2]], 8192],
    ["never past the largest", [[2048, 1], [4096, 1], [8192, 1], [8192, 1]], 8192],
    ["never below the least", [[2048, 500]], 1024],
  ] as const)("%s", (_, pieces, next) => {
    const sizer = new PieceSizer(2048, 1024, 8192);
    for (const [bytes, ms] of pieces) sizer.record(bytes, ms);
    expect(sizer.next()).toBe(next);
  });
});

describe("a long HTML table read a run of rows at a time", () => {
  let editor: BlockNoteEditor;
  beforeAll(() => {
    editor = BlockNoteEditor.create();
  });

  it.each([
    ["a table of cells with pictures and links", contributors(9)],
    ["its rows apart by CRLF line ends", contributors(9).replace(/\n/g, "\r\n")],
    ["a table of one-line rows with attributes", `<table border="1">\n${Array.from({ length: 40 }, (_, k) => `<tr class="r"><td>${k}</td><td><b>bold ${k}</b> &amp; text</td></tr>`).join("\n")}\n</table>\n\n`],
  ])("%s: the parts read together give the table the whole gives", (_, table) => {
    const { parts } = tableParts(table, 600)!;
    expect(parts.length).toBeGreaterThan(2);
    const joined = joinTableParts(parts.map((p) => editor.tryParseMarkdownToBlocks(p)));
    expect(withoutIds(joined)).toBe(withoutIds(editor.tryParseMarkdownToBlocks(table)[0]));
  });

  it.each([
    ["a cell spanning rows", contributors(4).replace("<td ", '<td rowspan="2" ')],
    ["a header row", contributors(4).replace("<tbody>", "<thead><tr><th>Nome</th></tr></thead><tbody>")],
    ["a table in a cell", contributors(4).replace("<sub>", "<table><tr><td>x</td></tr></table><sub>")],
    ["text after the table in the same block", contributors(4) + "Depois da tabela\n"],
    ["a blank line inside", contributors(4).replace("    </tr>\n", "    </tr>\n\n")],
    ["not a table", "<div>\n" + "<p>linha</p>\n".repeat(200) + "</div>\n"],
  ])("is read whole: %s", (_, text) => {
    const parts = tableParts(text, 500)?.parts;
    if (parts) expect(joinTableParts(parts.map((p) => editor.tryParseMarkdownToBlocks(p)))).toBeNull();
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

  // Blocks too heavy for one slice: a table of 196 cells (about 65 KB, one HTML block, with the
  // comment lines its tool keeps around it) and a list of 400 items, among real documents.
  const heavyPage =
    `${documents[0]}\n<!-- ALL-CONTRIBUTORS-LIST:START - Do not remove or modify this section -->\n<!-- prettier-ignore-start -->\n` +
    `${contributors(28)}\n<!-- prettier-ignore-end -->\n\n${documents[1]}\n${longList(400)}\n${documents[2]}`;
  const wholeBlocks = () => withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(heavyPage))));
  const tableIn = () => editor.document.find((b) => b.type === "table" && JSON.stringify(b.content).includes("Pessoa r")) as any;

  const listIn = () => editor.document.filter((b) => b.type === "bulletListItem" && textOf(b).includes("da lista longa")).length;

  // Steps the load until the table, or the list, is partly in.
  function untilPartlyIn(queue: ReturnType<typeof idleQueue>, what: "table" | "list") {
    const partly = () => (what === "table" ? (tableIn()?.content.rows.length ?? 0) % 28 > 0 : listIn() % 400 > 0);
    while (queue.pending > 0 && !partly()) queue.step();
    expect(partly()).toBe(true);
  }

  it("a table and a list too heavy for a slice are read and put in over several; the blocks are the whole body's, saved as read throughout", () => {
    const { doc, queue } = sliced();
    const reads: number[] = [];
    const read = editor.tryParseMarkdownToBlocks.bind(editor);
    editor.tryParseMarkdownToBlocks = (markdown: string) => {
      reads.push(markdown.length);
      return read(markdown);
    };
    try {
      doc.load(heavyPage);
      const rowsSeen = new Set<number>();
      let listSeen = new Set<number>();
      while (queue.pending > 0) {
        queue.step();
        const table = tableIn();
        if (table) rowsSeen.add(table.content.rows.length);
        listSeen.add(editor.document.filter((b) => b.type === "bulletListItem").length);
        expect(doc.body()).toBe(heavyPage);
      }
      // The table came in a few rows at a time, the list a run of items at a time.
      expect(rowsSeen.size).toBeGreaterThan(3);
      listSeen = new Set([...listSeen].filter((n) => n > 0 && n < 400));
      expect(listSeen.size).toBeGreaterThan(1);
      // No reading took the whole table.
      expect(Math.max(...reads)).toBeLessThan(contributors(28).length / 2);
    } finally {
      editor.tryParseMarkdownToBlocks = read;
    }
    expect(withoutIds(editor.document)).toBe(wholeBlocks());
    expect(doc.body()).toBe(heavyPage);
  });

  it("a long pipe table, read in one slice, goes in a run of rows at a time, saved as read", () => {
    const rows = Array.from({ length: 300 }, (_, k) => `| Pessoa p${k} | autora | Lisboa | nota ${k} com **destaque** |`);
    const page = `${documents[0]}\n| Nome | Papel | Cidade | Nota |\n|---|:--|--:|---|\n${rows.join("\n")}\n\n${documents[1]}`;
    const { doc, queue } = sliced();
    doc.load(page);
    const counts = new Set<number>();
    while (queue.pending > 0) {
      queue.step();
      const table = editor.document.find((b) => b.type === "table" && JSON.stringify(b.content).includes("Pessoa p")) as any;
      if (table) counts.add(table.content.rows.length);
      expect(doc.body()).toBe(page);
    }
    expect([...counts].filter((n) => n < 301).length).toBeGreaterThan(1);
    expect(withoutIds(editor.document)).toBe(withoutIds(mendImported(editor.tryParseMarkdownToBlocks(displayBody(page)))));
    expect(doc.body()).toBe(page);
  });

  it.each([
    ["typed in an item of the list", "list", "item 3 da lista longa", " editado"],
    ["typed in a paragraph above the table", "table", "MIT ©", " editado"],
  ] as const)("an edit %s while it is partly in reaches the save; nothing is lost or doubled", (_, what, at, typed) => {
    const { doc, queue } = sliced();
    doc.load(heavyPage);
    untilPartlyIn(queue, what);
    const view = editor.prosemirrorView!;
    let pos = -1;
    view.state.doc.descendants((node, p) => {
      if (pos < 0 && node.isText && node.text!.includes(at)) pos = p + node.text!.indexOf(at) + at.length;
    });
    expect(pos).toBeGreaterThan(0);
    view.dispatch(view.state.tr.insertText(typed, pos));
    const saved = doc.body();
    expect(saved).toBe(heavyPage.replace(at, `${at}${typed}`));
    queue.drain();
    expect(tableIn().content.rows.length).toBe(28);
    expect(listIn()).toBe(400);
    expect(doc.body()).toBe(saved);
    // Undo takes back the edit alone.
    editor.undo();
    expect(doc.body()).toBe(heavyPage);
  });

  it("the table removed while it is partly in takes none of its rows with the rest; saved as when removed once all in", () => {
    const { doc, queue } = sliced();
    doc.load(heavyPage);
    queue.drain();
    editor.removeBlocks([tableIn().id]);
    const removedWhenIn = doc.body();
    doc.load(heavyPage);
    untilPartlyIn(queue, "table");
    editor.removeBlocks([tableIn().id]);
    // While the rest is still to come it starts after a blank line.
    const lines = (text: string) => text.replace(/\n{2,}/g, "\n");
    expect(doc.body()).not.toContain("Pessoa r");
    expect(lines(doc.body())).toBe(lines(removedWhenIn));
    queue.drain();
    expect(tableIn()).toBeUndefined();
    expect(doc.body()).toBe(removedWhenIn);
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
