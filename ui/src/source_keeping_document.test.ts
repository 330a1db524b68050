import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { BlockNoteEditor } from "@blocknote/core";
import { closeHistory } from "@tiptap/pm/history";
import { splitChunks } from "./markdown_chunks";
import { parseChunked, SourceKeepingDocument } from "./source_keeping_document";

// These run the editor's real markdown import and export.
const FIXTURES = join(__dirname, "fixtures", "markdown");
const realDocuments = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md"))
  .map((f) => [f, readFileSync(join(FIXTURES, f), "utf8")] as const);

let editor: BlockNoteEditor;
let doc: SourceKeepingDocument;
beforeAll(() => {
  editor = BlockNoteEditor.create();
  doc = new SourceKeepingDocument(editor);
});

function textOf(block: { content?: unknown }): string {
  return Array.isArray(block.content) ? block.content.map((c: { text?: string }) => c.text ?? "").join("") : "";
}

// Rewrites the text of the paragraph or list item nearest to `near` (a fraction of the document) and
// returns the chunk it came from.
function editParagraph(near: number, text: string): number {
  const blocks = editor.document;
  const start = Math.min(blocks.length - 1, Math.floor(blocks.length * near));
  const order = [...blocks.keys()].sort((a, b) => Math.abs(a - start) - Math.abs(b - start));
  const target = order
    .map((i) => blocks[i])
    .find((b) => ["paragraph", "bulletListItem", "numberedListItem"].includes(b.type) && textOf(b) !== "");
  if (!target) throw new Error("no block of text to edit");
  editor.updateBlock(target, { content: text });
  return doc.chunks.findIndex((c) => c.ids.includes(target.id));
}

// Every chunk but the edited ones appears in the body unchanged, in order, and nothing else.
function expectOnlyChanged(original: string, saved: string, edited: number[], typed: string[]) {
  const chunks = splitChunks(original);
  let at = 0;
  chunks.forEach((chunk, k) => {
    if (edited.includes(k)) return;
    if (k > 0 && edited.includes(k - 1)) {
      const found = saved.indexOf(chunk.text, at);
      expect(found, `chunk ${k} after an edited one`).toBeGreaterThanOrEqual(at);
      const between = saved.slice(at, found);
      expect(typed.some((t) => between.includes(t)), `edit before chunk ${k}`).toBe(true);
      at = found;
    }
    expect(saved.slice(at, at + chunk.text.length), `chunk ${k}`).toBe(chunk.text);
    at += chunk.text.length;
  });
  if (edited.includes(chunks.length - 1)) {
    expect(typed.some((t) => saved.slice(at).includes(t))).toBe(true);
  } else {
    expect(at).toBe(saved.length);
  }
}

describe("a document loaded and saved through the editor", () => {
  it.each([
    ["HTML comment", "Um.\n\n<!-- nota: revisar -->\n\nDois.\n\nTrês.\n"],
    ["reference definitions", "Veja [o site][s] e [isto][1].\n\nMeio.\n\n[s]: https://example.com\n[1]: <https://example.org> \"t\"\n\nFim.\n"],
    ["footnote definitions", "Texto[^1].\n\nMeio.\n\n[^1]: A nota.\n\nFim.\n"],
    ["setext headings", "Título\n======\n\nMeio.\n\nSub\n---\n\nFim.\n"],
    ["an aligned table", "| a | b |\n|:--|--:|\n| 1 | 2 |\n\nMeio.\n\nFim.\n"],
    ["an image on its own", "![logo](https://example.com/x.png)\n\nMeio.\n\nFim.\n"],
    ["an HTML block", "<div align=\"center\">\n  <img src=\"x.png\">\n</div>\n\nMeio.\n\nFim.\n"],
    ["star bullets and a nested list", "* a\n    * b\n\nMeio.\n\n1) um\n2) dois\n\nFim.\n"],
    ["CRLF line ends", "# T\r\n\r\nUm.\r\n\r\n- a\r\n- b\r\n\r\nMeio.\r\n\r\nFim.\r\n"],
    ["no final line feed", "# T\n\nMeio.\n\n<!-- c -->\n\nFim."],
    ["a hard line break and trailing spaces", "linha  \nquebrada\n\nMeio.\n\nFim.  \n"],
  ])("%s: unedited it is the same; edited, only the edited blocks change", (_case, body) => {
    doc.load(body);
    expect(doc.body()).toBe(body);
    expect(doc.chunks.length).toBe(splitChunks(body).length);
    const middle = editParagraph(0.5, "Meio editado");
    const end = editParagraph(1, "Fim editado");
    const saved = doc.body();
    expectOnlyChanged(body, saved, [middle, end], ["Meio editado", "Fim editado"]);
    expect(saved).toMatch(/Meio editado(\r?\n)/);
  });

  it.each(realDocuments)("%s: an edit in the middle and one at the end change nothing else", (_name, body) => {
    doc.load(body);
    expect(doc.body()).toBe(body);
    // Every chunk was told apart in the editor's parse: none had to be joined to another.
    expect(doc.chunks.length).toBe(splitChunks(body).length);
    const middle = editParagraph(0.5, "Palavra nova no meio.");
    const end = editParagraph(1, "Palavra nova no fim.");
    expectOnlyChanged(body, doc.body(), [middle, end], ["Palavra nova no meio.", "Palavra nova no fim."]);
  }, 60_000);

  it("reads an empty checklist item back as a checklist item after a save", () => {
    doc.load("## Action items\n\n- [ ] \n");
    editor.updateBlock(editor.document[0], { content: "Ações" });
    const saved = doc.body();
    expect(saved).toBe("## Ações\n\n- [ ] \n");
    doc.load("- [ ]\n\n- [x]\n");
    expect(editor.document.map((b) => [b.type, (b.props as { checked?: boolean }).checked])).toEqual([
      ["checkListItem", false],
      ["checkListItem", true],
    ]);
  });

  it("reads a line break back without a leading space", () => {
    doc.load("x\n");
    editor.updateBlock(editor.document[0], { content: "primeira\nsegunda" });
    const saved = doc.body();
    doc.load(saved);
    expect(textOf(editor.document[0])).toBe("primeira\nsegunda");
    expect(doc.body()).toBe(saved);
  });

  it("keeps the indentation of code lines", () => {
    doc.load("```js\nif (a) {\n  b();\n}\n```\n");
    expect(textOf(editor.document[0])).toBe("if (a) {\n  b();\n}");
  });

  it("writes what the user typed into an empty page", () => {
    doc.load("");
    editor.updateBlock(editor.document[0], { content: "Olá" });
    expect(doc.body()).toBe("Olá\n");
  });
});

// The block found by its text (nested ones included) with a word typed at its end.
function appendWord(starts: string, word: string) {
  const all = (blocks: any[]): any[] => blocks.flatMap((b) => [b, ...all(b.children ?? [])]);
  const target = all(editor.document).find((b) => textOf(b).trim().startsWith(starts));
  if (!target) throw new Error(`no block starting ${starts}`);
  editor.updateBlock(target, { content: [...target.content, { type: "text", text: word, styles: {} }] });
}

describe("an edited block keeps its source form", () => {
  it.each([
    ["a hard-wrapped paragraph", "Um parágrafo\nquebrado em\nlinhas.\n\nFim.\n", "Um parágrafo", " novo", "Um parágrafo\nquebrado em\nlinhas. novo\n\nFim.\n"],
    ["a list item with a continuation line", "* item um\n  continua aqui\n* dois\n", "item um", " mais", "* item um\n  continua aqui mais\n* dois\n"],
    ["a nested item", "+ a\n    + b\n+ c\n", "b", " dentro", "+ a\n    + b dentro\n+ c\n"],
    ["a numbered item", "3) três\n4) quatro\n", "quatro", " e meio", "3) três\n4) quatro e meio\n"],
    ["a setext heading", "Título\n======\n\ntexto\n", "Título", " novo", "Título novo\n======\n\ntexto\n"],
    ["an escape", "snake\\_case aqui\n", "snake", " ali", "snake\\_case aqui ali\n"],
    ["a hard break of two spaces", "linha  \nquebrada\n", "linha", " fim", "linha  \nquebrada fim\n"],
    ["a fence of tildes", "~~~\ncódigo\n~~~\n", "código", "2", "~~~\ncódigo2\n~~~\n"],
    ["a lazy continuation line", "- item\nsegue sem recuo\n\nFim.\n", "item", " x", "- item\nsegue sem recuo x\n\nFim.\n"],
    ["a reference link's paragraph", "Veja [o site][s] e [isto][].\n\n[s]: https://e.com \"T\"\n[isto]: /x\n", "Veja", " hoje", "Veja [o site][s] e [isto][]. hoje\n\n[s]: https://e.com \"T\"\n[isto]: /x\n"],
    ["a definition", "Veja [o site][s].\n\n[s]: https://e.com\n", "[s]:", " x", "Veja [o site][s].\n\n[s]: https://e.com x\n"],
    ["a quote's wrapped lines", "> um\n> dois\n", "um", " três", "> um\n> dois três\n"],
    ["a character reference", "um&nbsp;dois fim\n", "um", " x", "um&nbsp;dois fim x\n"],
    ["a line break the editor reads as a backslash", "* **`a`**`: b`\\\n  texto\n", "a: b", " x", "* **`a`**`: b` x\\\n  texto\n"],
    [
      "an HTML heading whose word stands in a file name before it",
      '<h1 align=center>\n  <img alt="Chai" src="chai-logo.png">\n  chai\n</h1>\n\nFim.\n',
      "chai",
      "novo",
      '<h1 align=center>\n  <img alt="Chai" src="chai-logo.png">\n  chai novo\n</h1>\n\nFim.\n',
    ],
    ["a later paragraph of an item", "- um\n\n  segundo\n  parágrafo\n- dois\n", "segundo", " novo", "- um\n\n  segundo\n  parágrafo novo\n- dois\n"],
    ["indented code", "Texto.\n\n    a = 1\n\n\tb = 2\n\nFim.\n", "a = 1", " + x", "Texto.\n\n    a = 1\n\n\tb = 2 + x\n\nFim.\n"],
    ["indented code holding fence lines", "Texto.\n\n    ```\n    aaa\n    ```\n", "```", "x", "Texto.\n\n    ```\n    aaa\n    ```x\n"],
    ["indented code followed by a line of white space", "    a\n    \nFim.\n", "a", "\nb", "    a\n    b\n    \nFim.\n"],
    ["a line typed into indented code", "    a = 1\n      b = 2\n\nFim.\n", "a = 1", "\nc = 3", "    a = 1\n      b = 2\n    c = 3\n\nFim.\n"],
    ["indented code in a list item", "- item\n\n      código\n- dois\n", "código", " novo", "- item\n\n      código novo\n- dois\n"],
    ["a line typed into a list item's indented code", "1. item\n\n       a\n2. dois\n", "a", "\nb", "1. item\n\n       a\n       b\n2. dois\n"],
    ["a line typed into a list item's fenced code", "- item\n\n  ```\n  a\n  ```\n- dois\n", "a", "\nb", "- item\n\n  ```\n  a\n  b\n  ```\n- dois\n"],
    ["a fence left open", "Texto.\n\n```\na\n", "a", " b", "Texto.\n\n```\na b\n"],
    ["an indented heading", "  ## Título ##\n\ntexto\n", "Título", " novo", "  ## Título novo ##\n\ntexto\n"],
    ["a page read as one block, whose words the diff could match elsewhere", "-\n  foo\n-\n  ```\n  bar\n  ```\n-\n      baz\n", "foo", " novo", "-\n  foo novo\n-\n  ```\n  bar\n  ```\n-\n      baz\n"],
    ["a code span opening the paragraph with three backticks", "``` ```\naaa\n\nFim.\n", "aaa", " novo", "``` ```\naaa novo\n\nFim.\n"],
  ])("%s", (_case, body, starts, word, expected) => {
    doc.load(body);
    appendWord(starts, word);
    expect(doc.body()).toBe(expected);
  });

  // A project's table of people: a picture and a name in each cell, which the editor shows as the
  // name's link alone. Typed after the name, the word goes after the link in that cell, and every
  // picture and attribute stays; the diff follows one cell, not the whole table.
  it("a word typed in a cell of an HTML table", () => {
    const cell = (r: number, c: number) =>
      `    <td align="center"><a href="https://e.com/u${r}${c}"><img src="https://e.com/${r}${c}.png" width="100px;" alt=""/><br /><sub><b>Pessoa ${r}${c}</b></sub></a></td>`;
    const row = (r: number) => `  <tr>\n${[0, 1, 2, 3].map((c) => cell(r, c)).join("\n")}\n  </tr>`;
    const body = `Antes.\n\n<table>\n${[0, 1, 2, 3, 4, 5].map(row).join("\n")}\n</table>\n\nDepois.\n`;
    doc.load(body);
    const table = editor.document.find((b) => b.type === "table")!;
    const content = structuredClone(table.content) as any;
    content.rows[2].cells[1].content.push({ type: "text", text: " nova", styles: {} });
    editor.updateBlock(table, { content });
    expect(doc.body()).toBe(body.replace("<b>Pessoa 21</b></sub></a>", "<b>Pessoa 21</b></sub></a> nova"));
  });

  // Markdown's marks are no markup inside an HTML block.
  it.each([
    ["an HTML heading", '<h1 align="center">Picomatch</h1>\n\nFim.\n', "Picomatch", '<h1 align="center"><strong>Picomatch</strong></h1>\n\nFim.\n'],
    ["an HTML block's text", "<div>\n*Emphasized* text.\n</div>\n", "text", "<div>\n*Emphasized* <strong>text</strong>.\n</div>\n"],
    ["a processing instruction", "<?php\n\n  echo '>';\n\n?>\nokay\n", "echo", "<?php\n\n  <strong>echo</strong> '>';\n\n?>\nokay\n"],
  ])("bold put on a word in %s is written as a tag", (_case, body, word, expected) => {
    doc.load(body);
    const block = editor.document.find((b) => textOf(b).includes(word))!;
    const content = block.content as any[];
    const i = content.findIndex((c) => c.type === "text" && c.text.includes(word));
    const text: string = content[i].text;
    const at = text.indexOf(word);
    const parts = [
      { type: "text", text: text.slice(0, at), styles: {} },
      { type: "text", text: word, styles: { bold: true } },
      { type: "text", text: text.slice(at + word.length), styles: {} },
    ].filter((p) => p.text !== "");
    editor.updateBlock(block, { content: [...content.slice(0, i), ...parts, ...content.slice(i + 1)] as any });
    expect(doc.body()).toBe(expected);
  });

  it("writes the editor's export for an HTML block whose words the merge would put elsewhere", () => {
    // The heading's word "chai" also stands in the image's file name.
    doc.load('<h1 align=center>\n  <img alt="Chai" src="chai-logo.png">\n  chai\n</h1>\n\nFim.\n');
    appendWord("chai", " novo");
    const saved = doc.body();
    expect(saved).toMatch(/chai\s+novo\n/);
    expect(saved).not.toContain("novo-logo");
    expect(saved.endsWith("\n\nFim.\n")).toBe(true);
  });

  it("writes indented code fenced when its text starts or ends with a blank line, which indented code cannot hold", () => {
    doc.load("Texto.\n\n    a\n\nFim.\n");
    appendWord("a", "\n");
    // (The editor's export drops the blank last line.)
    expect(doc.body()).toBe("Texto.\n\n```text\na\n```\n\nFim.\n");
  });

  it("writes the editor's export for a block whose type changed", () => {
    doc.load("Título\n======\n\ntexto\n");
    editor.updateBlock(editor.document[0], { props: { level: 2 } });
    expect(doc.body()).toBe("## Título\n\ntexto\n");
  });
});

describe("a paragraph typed between blocks that one block of the source holds", () => {
  const images =
    '<p align=center>\n  <a href="https://a.com">\n    <img\n      src="https://a.com/a.svg"\n    />\n  </a>\n  <a href="https://b.com">\n    <img src="https://b.com/b.svg">\n  </a>\n</p>\n\nFim.\n';
  it.each([
    [
      "an HTML block cut into two where the paragraph goes",
      images,
      0,
      '<p align=center>\n  <a href="https://a.com">\n    <img\n      src="https://a.com/a.svg"\n    />\n  </a>\n\nnovo\n\n  <a href="https://b.com">\n    <img src="https://b.com/b.svg">\n  </a>\n</p>\n\nFim.\n',
    ],
    ["an HTML block and the text it holds after it", "<div>\nbar\n</div>\n*foo*\n", 0, "<div>\nbar\n\nnovo\n\n</div>\n*foo*\n"],
    [
      "a definition and a paragraph read as one",
      "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]\n",
      0,
      "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\nnovo\n\n[Foo*bar\\]]\n",
    ],
    ["a definition read into the setext heading after it", "[foo]: /url\nbar\n===\n[foo]\n", 0, "[foo]: /url\n\nnovo\n\nbar\n===\n[foo]\n"],
  ])("%s", (_case, body, after, expected) => {
    doc.load(body);
    expect(doc.chunks.some((c) => c.ids.length > 1)).toBe(true);
    editor.insertBlocks([{ type: "paragraph", content: "novo" }], editor.document[after], "after");
    expect(doc.body()).toBe(expected);
  });

  it("cuts no block where the paragraph would not be one (inside a textarea)", () => {
    doc.load("<textarea>\n\n*foo*\n\n_bar_\n\n</textarea>\n");
    editor.insertBlocks([{ type: "paragraph", content: "novo" }], editor.document[0], "after");
    expect(doc.body()).not.toMatch(/<textarea>[\s\S]*novo/);
  });
});

describe("what the editor shows", () => {
  const inline = (block: any): unknown =>
    block.content.map((c: any) => (c.type === "link" ? { link: c.href, text: c.content.map((t: any) => t.text).join("") } : c.text));
  it.each<[string, string, unknown[]]>([
    ["soft line breaks as spaces", "um parágrafo\nquebrado em\nlinhas\n", [["um parágrafo quebrado em linhas"]]],
    ["a hard break as a line break", "linha  \nquebrada\\\nfim\n", [["linha\nquebrada\nfim"]]],
    ["a list item's continuation lines in the item", "- um\n  dois\ntrês\n- quatro\n", [["um dois três"], ["quatro"]]],
    ["a list item's text on the line after its marker in the item", "-\n  um\n- dois\n", [["um"], ["dois"]]],
    [
      "reference links as links, definitions as lines of text",
      "Veja [o\nsite][s] e [isto][].\n\n[s]: https://e.com \"T\"\n[isto]: /x\n",
      [
        ["Veja ", { link: "https://e.com", text: "o site" }, " e ", { link: "/x", text: "isto" }, "."],
        ["[s]: ", { link: "https://e.com", text: "https://e.com" }, ' "T"'],
        ["[isto]: /x"],
      ],
    ],
    ["code as written", "```\num\ndois\n```\n", [["um\ndois"]]],
    ["character references as their characters", "um&nbsp;dois &copy;\n", [["um\u00a0dois ©"]]],
  ])("%s", (_case, body, shown) => {
    doc.load(body);
    expect(editor.document.map(inline)).toEqual(shown);
    expect(doc.body()).toBe(body);
  });

  it.each([
    ["indented code", "Texto.\n\n    um\n\n\tdois  \n\nFim.\n", [["paragraph"], ["codeBlock", "um\n\ndois  "], ["paragraph"]]],
    ["a list item's indented code", "- item\n\n      um\n       dois\n- fim\n", [["bulletListItem", ["codeBlock", "um\n dois"]], ["bulletListItem"]]],
    ["a fence left open", "```\num\n", [["codeBlock", "um"]]],
  ])("%s as code, the page unedited written back byte for byte", (_case, body, shown) => {
    doc.load(body);
    const outline = (b: any): unknown[] => [
      b.type,
      ...(b.type === "codeBlock" ? [textOf(b)] : []),
      ...b.children.map(outline),
    ];
    expect(editor.document.map(outline)).toEqual(shown);
    expect(doc.body()).toBe(body);
  });

  it("keeps an item's later paragraphs inside it", () => {
    doc.load("- um\n\n  segundo\n  parágrafo\n- dois\n\nfim\n");
    expect(editor.document.map((b) => [b.type, textOf(b), b.children.map(textOf)])).toEqual([
      ["bulletListItem", "um", ["segundo parágrafo"]],
      ["bulletListItem", "dois", []],
      ["paragraph", "fim", []],
    ]);
  });
});

describe("reading a page of plain blocks without separators", () => {
  it("gives the same chunks and blocks as the reading with separators", () => {
    const parts: string[] = [];
    for (let i = 1; i <= 120; i++) {
      if (i % 20 === 1) parts.push(`## Seção ${i}`);
      else if (i % 7 === 0) parts.push(`- item ${i} com **negrito**\n    - dentro ${i}`);
      else if (i % 11 === 0) parts.push("```js\nconst x = " + i + ";\n```");
      else if (i % 13 === 0) parts.push(`1. passo ${i}\n2. outro`);
      else parts.push(`Parágrafo ${i}: *notas* e [um link](https://example.com/${i}).  \nsegunda linha`);
    }
    const body = parts.join("\n\n") + "\n";
    const strip = (groups: unknown[][]) => JSON.stringify(groups).replace(/"id":"[^"]*",?/g, "");
    const fast = parseChunked(editor, body);
    const reference = parseChunked(editor, body, true);
    expect(fast.chunks).toEqual(reference.chunks);
    expect(strip(fast.groups)).toBe(strip(reference.groups));
    expect(fast.groups.every((g) => g.length === 1)).toBe(true);
  }, 60_000);
});

describe("a body shown at once and cut later", () => {
  const plainFixtures = realDocuments.filter(([, body]) => !/^ {0,3}(<|\[[^\]]*\]:|>)|\|/m.test(body));
  it.each<readonly [string, string]>([
    ["blocks of one kind each", "# Título\n\nUm parágrafo.\n\n- item\n- outro\n\n```\ncódigo\n```\n"],
    ["a rule and a list that goes on after it", "Antes.\n\n***\n\n1. um\n2. dois\n\n---\n\n3. três\n"],
    ["a hard line break and a loose list", "Linha um  \nlinha dois\n\n- a\n\n- b\n\n  mais de b\n"],
    ...plainFixtures,
  ])("%s: binds the chunks and blocks that parsing at once binds", (_, body) => {
    const shownLater = new SourceKeepingDocument(editor);
    shownLater.load(body);
    const later = shownLater.chunks.map((c) => [c.kind, c.text, c.shown, c.ids.length]);
    const now = parseChunked(editor, body);
    expect(later).toEqual(now.chunks.map((c, k) => [c.kind, c.text, c.shown, now.groups[k].length]));
  }, 60_000);
});

describe("saves one after another on a long page, each composed again only around what changed", () => {
  // Real documents one after the other, loaded in slices to the end as the window loads a long
  // page, into an editor with its undo history.
  const page = realDocuments.map(([, d]) => d.replace(/\n*$/, "\n\n")).join("");
  let mounted: BlockNoteEditor;
  beforeAll(() => {
    mounted = BlockNoteEditor.create();
    const place = document.createElement("div");
    document.body.append(place);
    mounted.mount(place);
  });

  function loadAll() {
    const queue: (() => void)[] = [];
    const idle = (work: (d: { timeRemaining(): number }) => void) => {
      queue.push(() => work({ timeRemaining: () => 0 }));
      return () => {};
    };
    const long = new SourceKeepingDocument(mounted, { from: 0, first: 2000, idleLoad: Infinity, idle });
    long.load(page);
    while (queue.length > 0) queue.shift()!();
    const view = mounted.prosemirrorView!;
    view.dispatch(closeHistory(view.state.tr));
    // Paragraphs that are a chunk of their own, one line of words found once in the page, spread
    // over it.
    const plain = mounted.document.filter(
      (b) => b.type === "paragraph" && /^[A-Za-z][A-Za-z ,.]{20,}$/.test(textOf(b)) && page.split(`\n\n${textOf(b)}\n\n`).length === 2,
    );
    expect(plain.length).toBeGreaterThan(6);
    const at = (f: number) => plain[Math.floor(f * (plain.length - 1))];
    return { long, view, top: at(0.05), middle: at(0.5), end: at(0.95) };
  }

  // Types `word` at the end of the block's text, one undo step.
  function type(view: NonNullable<BlockNoteEditor["prosemirrorView"]>, id: string, word: string) {
    let end = -1;
    view.state.doc.descendants((node, pos) => {
      if (node.attrs.id === id) end = pos + node.firstChild!.nodeSize;
      return end < 0;
    });
    view.dispatch(view.state.tr.insertText(word, end));
    view.dispatch(closeHistory(view.state.tr));
  }
  const typedIn = (body: string, block: { content?: unknown }, word: string) =>
    body.replace(`\n\n${textOf(block)}\n\n`, `\n\n${textOf(block)}${word}\n\n`);

  it("edits in different chunks, save after save, and again in a chunk written as read before", () => {
    const { long, view, top, middle, end } = loadAll();
    expect(long.body()).toBe(page);
    let expected = page;
    for (const [block, word] of [[end, " um"], [top, " dois"], [middle, " três"], [end, " quatro"], [top, " cinco"]] as const) {
      const before = textOf(mounted.getBlock(block.id)!);
      type(view, block.id, word);
      expected = expected.replace(`\n\n${before}\n\n`, `\n\n${before}${word}\n\n`);
      expect(long.body()).toBe(expected);
    }
  });

  it("an edit, a save, undo, a save: the page as read; the same with edits far apart", () => {
    const { long, view, top, end } = loadAll();
    type(view, end.id, " desfeito");
    expect(long.body()).toBe(typedIn(page, end, " desfeito"));
    mounted.undo();
    expect(long.body()).toBe(page);
    type(view, top.id, " alto");
    type(view, end.id, " baixo");
    expect(long.body()).toBe(typedIn(typedIn(page, top, " alto"), end, " baixo"));
    mounted.undo();
    expect(long.body()).toBe(typedIn(page, top, " alto"));
    mounted.undo();
    expect(long.body()).toBe(page);
    mounted.redo();
    expect(long.body()).toBe(typedIn(page, top, " alto"));
  });

  it("a block deleted, then one added, between saves", () => {
    const { long, top, middle, end } = loadAll();
    type(mounted.prosemirrorView!, end.id, " fim");
    expect(long.body()).toBe(typedIn(page, end, " fim"));
    mounted.removeBlocks([middle.id]);
    const deleted = typedIn(page, end, " fim").replace(`\n\n${textOf(middle)}\n\n`, "\n\n");
    expect(long.body()).toBe(deleted);
    mounted.insertBlocks([{ type: "paragraph", content: "Um parágrafo novo" }], top.id, "after");
    expect(long.body()).toBe(deleted.replace(`\n\n${textOf(top)}\n\n`, `\n\n${textOf(top)}\n\nUm parágrafo novo\n\n`));
    mounted.undo();
    mounted.undo();
    expect(long.body()).toBe(typedIn(page, end, " fim"));
  });
});
