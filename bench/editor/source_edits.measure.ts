// What one edit does to the file, over a corpus the unit tests do not use: the CommonMark spec's
// examples (npm commonmark-spec) and real documents shipped inside the front end's npm packages
// (read from ui/node_modules at run time, each under its package's licence). Run:
//   cd ui && npx vitest run --config ../bench/editor/source_saves.config.ts source_edits
//
// Each edit loads the document into the real editor (BlockNote under happy-dom), makes one change
// through the editor's API as typing would, and saves through SourceKeepingDocument. Two checks:
// - "only the edit": the file after the save is the file before with exactly the edit made (the
//   word and one space beside it; the "**" around the word; the new paragraph's line with the
//   blank lines around it that the blocks beside it need; the deleted block's lines gone);
// - "renders the same": the CommonMark HTML (npm commonmark) of the saved file, with the edit
//   taken out of the HTML, equals that of the file before (for a deleted block: that of the file
//   with the block's lines removed).
// "either": one of the two holds (a page that renders otherwise changed by the edit alone: the
// typed word itself changed how the block reads, a word typed into a definition line, say).
// "typed into a definition": edits whose first changed character is inside a link reference
// definition, which a typed word turns into a paragraph whatever the save does; beside it, "renders
// the same" over the other edits.
// "as typed in the source": renders the same, or the file changed by the edit alone and the edited
// block, read back from the saved file, reads as the user left it: the edit stands exactly where it
// was typed, and what renders otherwise is what typing it there in the source would render (a word
// after a definition makes it a paragraph, a word after "* * *" makes it text).
// "whole-block export" is the same save with every edited block written as the editor exports it.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { BlockNoteEditor } from "@blocknote/core";
import { HtmlRenderer, Parser } from "commonmark";
import { fromMarkdown } from "mdast-util-from-markdown";
import spec from "commonmark-spec";
import { composeBody } from "../../ui/src/markdown_chunks";
import { mendExported, SourceKeepingDocument } from "../../ui/src/source_keeping_document";

const MODULES = join(__dirname, "..", "..", "ui", "node_modules");
const REAL_DOCUMENTS = [
  "diff/README.md",
  "debug/README.md",
  "ws/README.md",
  "commonmark/README.md",
  "micromark/readme.md",
  "mdast-util-from-markdown/readme.md",
  "prosemirror-model/CHANGELOG.md",
  "prosemirror-state/CHANGELOG.md",
  "prosemirror-tables/README.md",
  "prosemirror-changeset/README.md",
  "tabbable/CHANGELOG.md",
  "minimist/CHANGELOG.md",
  "magic-string/README.md",
  "picomatch/README.md",
  "source-map-js/README.md",
  "tinybench/README.md",
  "pretty-format/README.md",
  "node-diff3/README.md",
  "convert-source-map/README.md",
  "js-tokens/README.md",
  "chai/README.md",
  "entities/readme.md",
  "whatwg-mimetype/README.md",
  "es-module-lexer/README.md",
  "fast-equals/README.md",
];
// Edits per real document and kind, spread evenly over its blocks (all blocks of a spec example).
const PER_DOCUMENT = Number(process.env.EDITS_PER_DOCUMENT ?? 8);

const W = "zqxv";
const NEW_BLOCK = `${W} novo`;

type Block = any;
type Editor = BlockNoteEditor<any, any, any>;

const parser = new Parser();
const renderer = new HtmlRenderer();
const html = (md: string) => renderer.render(parser.parse(md));

function withoutOne(text: string, forms: string[], original: string): boolean {
  return forms.some((f) => {
    const at = text.indexOf(f);
    return at >= 0 && text.slice(0, at) + text.slice(at + f.length) === original;
  });
}

// Whether `text` with one of the places where it holds `form` written `plain` is `original`.
function anyOne(text: string, form: string, plain: string, original: string): boolean {
  for (let at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1)) {
    if (text.slice(0, at) + plain + text.slice(at + form.length) === original) return true;
  }
  return false;
}

// The file after is the file before with the new paragraph's line put in, and blank lines
// around it where the blocks beside it need them; nothing else.
function onlyNewLine(before: string, after: string): boolean {
  const at = after.indexOf(`${NEW_BLOCK}\n`);
  if (at < 0 || (at > 0 && after[at - 1] !== "\n")) return false;
  const head = after.slice(0, at).replace(/\n+$/, "");
  const tail = after.slice(at + NEW_BLOCK.length + 1).replace(/^\n+/, "");
  if (!before.startsWith(head)) return false;
  const rest = before.slice(head.length);
  return /^\n*$/.test(rest.slice(0, rest.length - tail.length)) && rest.endsWith(tail);
}

// Whether the first place where `after` differs from `before` is inside a link reference
// definition of `before`: a word typed there makes the definition a paragraph, whatever the save
// does (the links that use it then show as brackets).
function inDefinition(before: string, after: string): boolean {
  let at = 0;
  while (at < before.length && before[at] === after[at]) at++;
  type N = { type: string; position?: { start: { offset?: number }; end: { offset?: number } }; children?: N[] };
  const inside = (n: N): boolean =>
    (n.type === "definition" && n.position!.start.offset! <= at && at <= n.position!.end.offset!) || (n.children ?? []).some(inside);
  return inside(fromMarkdown(before) as N);
}

// Blocks in document order, nested ones included, each by its path of indices from the top.
function blockPaths(blocks: Block[], prefix: number[] = []): number[][] {
  return blocks.flatMap((b, i) => [[...prefix, i], ...blockPaths(b.children ?? [], [...prefix, i])]);
}

function at(editor: Editor, path: number[]): Block {
  let block = editor.document[path[0]];
  for (const i of path.slice(1)) block = block.children[i];
  return block;
}

function spread<T>(list: T[], n: number): T[] {
  if (list.length <= n) return list;
  return Array.from({ length: n }, (_, i) => list[Math.floor((i * list.length) / n)]);
}

const hasText = (b: Block) =>
  Array.isArray(b.content) && b.content.some((c: Block) => c.type === "text" && c.text.trim() !== "");

interface Kind {
  name: string;
  // The places to edit in a document as loaded.
  targets(editor: Editor, doc: SourceKeepingDocument): number[][];
  // Makes the edit; false when there is nothing to edit there.
  apply(editor: Editor, path: number[]): boolean | string;
  // The two checks, given the file before and after.
  check(before: string, after: string, detail: string | true): { exact: boolean; render: boolean };
}

const wordChecks = (before: string, after: string) => ({
  exact: withoutOne(after, [` ${W}`, `${W} `], before),
  render: withoutOne(html(after), [` ${W}`, `${W} `, W], html(before)),
});

const KINDS: Kind[] = [
  {
    name: "a word appended to a block (nested ones included)",
    targets: (editor) => blockPaths(editor.document).filter((p) => hasText(at(editor, p))),
    apply(editor, path) {
      const b = at(editor, path);
      // Typed after the space the block's text may end with (a soft break before what the editor
      // does not show), the word takes no space of its own.
      const last = b.content[b.content.length - 1];
      const spaced = last?.type === "text" && /[^\S\n]$/.test(last.text);
      editor.updateBlock(b, { content: [...b.content, { type: "text", text: spaced ? W : ` ${W}`, styles: {} }] });
      return true;
    },
    check: wordChecks,
  },
  {
    name: "a word typed in the middle of a block",
    targets: (editor) => blockPaths(editor.document).filter((p) => hasText(at(editor, p))),
    apply(editor, path) {
      const b = at(editor, path);
      const content: Block[] = b.content;
      const total = content.reduce((n, c) => n + (c.type === "text" ? c.text.length : 0), 0);
      // The space nearest the middle of the block's text, in a text node of its own.
      let best: { i: number; j: number; d: number } | null = null;
      let seen = 0;
      content.forEach((c, i) => {
        if (c.type !== "text") return;
        for (let j = 1; j < c.text.length - 1; j++) {
          if (c.text[j] !== " " || /\s/.test(c.text[j + 1]) || /\s/.test(c.text[j - 1])) continue;
          const d = Math.abs(seen + j - total / 2);
          if (!best || d < best.d) best = { i, j, d };
        }
        seen += c.text.length;
      });
      if (!best) return false;
      const { i, j } = best;
      const c = content[i];
      const text = `${c.text.slice(0, j + 1)}${W} ${c.text.slice(j + 1)}`;
      editor.updateBlock(b, { content: content.map((x, k) => (k === i ? { ...x, text } : x)) });
      return true;
    },
    check: wordChecks,
  },
  {
    name: "bold added to a word",
    targets: (editor) =>
      blockPaths(editor.document).filter((p) => hasText(at(editor, p)) && at(editor, p).type !== "codeBlock"),
    apply(editor, path) {
      const b = at(editor, path);
      const content: Block[] = b.content;
      // A word that touches the text beside its node (which may be bold already: "foo**bar**")
      // would join that text's formatting, and the HTML check could not take the edit out.
      const wordsOf = (c: Block, i: number) =>
        c.type !== "text" || Object.keys(c.styles).length > 0
          ? []
          : [...(c.text as string).matchAll(/\p{L}{3,}/gu)].filter(
              (m) => !((m.index === 0 && i > 0) || (m.index! + m[0].length === c.text.length && i < content.length - 1)),
            );
      const i = content.findIndex((c, k) => wordsOf(c, k).length > 0);
      if (i < 0) return false;
      const c = content[i];
      const words = wordsOf(c, i);
      const m = words[Math.floor(words.length / 2)];
      const start = m.index!;
      const end = start + m[0].length;
      const parts = [
        { type: "text", text: c.text.slice(0, start), styles: {} },
        { type: "text", text: m[0], styles: { bold: true } },
        { type: "text", text: c.text.slice(end), styles: {} },
      ].filter((p) => p.text !== "");
      editor.updateBlock(b, { content: [...content.slice(0, i), ...parts, ...content.slice(i + 1)] });
      return m[0];
    },
    check(before, after, word) {
      const w = word as string;
      // The word may stand in bold elsewhere already: any one of its bold places may be the edit.
      // Inside an HTML block bold is a tag.
      return {
        exact: anyOne(after, `**${w}**`, w, before) || anyOne(after, `<strong>${w}</strong>`, w, before),
        render: anyOne(html(after), `<strong>${w}</strong>`, w, html(before)),
      };
    },
  },
  {
    name: "a new paragraph typed between two blocks",
    targets: (editor) =>
      editor.document
        .map((_b, i) => [i])
        .filter(([i]) => {
          const next = editor.document[i + 1];
          const list = (b: Block) => b && /ListItem$/.test(b.type);
          return next && !(list(editor.document[i]) && list(next));
        }),
    apply(editor, path) {
      editor.insertBlocks([{ type: "paragraph", content: NEW_BLOCK }], editor.document[path[0]], "after");
      return true;
    },
    check: (before, after) => ({
      exact: onlyNewLine(before, after),
      render: withoutOne(html(after), [`<p>${NEW_BLOCK}</p>\n`], html(before)),
    }),
  },
  {
    name: "a block deleted",
    targets: (editor, doc) =>
      doc.chunks.filter((c) => c.ids.length === 1).map((c) => [editor.document.findIndex((b: Block) => b.id === c.ids[0])]),
    apply(editor, path) {
      // The editor always keeps one block.
      if (editor.document.length < 2) return false;
      editor.removeBlocks([editor.document[path[0]]]);
      return true;
    },
    check: () => ({ exact: false, render: false }), // replaced below: it needs the chunk
  },
];

// What a block shows: its type (and heading level), then its text with bold and links marked and
// its white space run together.
function shown(block: Block): { kind: string; text: string } {
  const mark = (x: Block): string =>
    x.type === "link"
      ? `[${(x.content as Block[]).map(mark).join("")}](${x.href})`
      : x.styles?.bold
        ? `**${x.text}**`
        : (x.text ?? "");
  const text = Array.isArray(block.content) ? (block.content as Block[]).map(mark).join("") : "";
  return { kind: `${block.type} ${block.props?.level ?? ""}`, text: text.replace(/\s+/g, " ").trim() };
}

// Whether a block of `blocks` (nested ones included) is of the kind of `edited` and holds its text
// (`whole`: that text alone).
function holds(blocks: Block[], edited: { kind: string; text: string }, whole: boolean): boolean {
  return blocks.some((b) => {
    const s = shown(b);
    const same = s.kind === edited.kind && (whole ? s.text === edited.text : s.text.includes(edited.text));
    return same || holds(b.children ?? [], edited, whole);
  });
}

interface Tally {
  edits: number;
  exact: number;
  render: number;
  // Renders the same, or only the edit and the edited block reads back as the user left it.
  typed: number;
  // Either check passed: where the page renders otherwise, the typed text alone made it so.
  either: number;
  exportExact: number;
  exportRender: number;
  // Edits typed into a definition, and of the others those that render the same.
  inDefinition: number;
  renderElsewhere: number;
}

function wholeBlockExport(editor: Editor, doc: SourceKeepingDocument): string {
  const source = (doc as any).source();
  // The blocks keyed as the document keys them, so that unchanged chunks are told apart.
  const current = (doc as any).keys.current(editor);
  return composeBody(source, current, (run) => mendExported(editor.blocksToMarkdownLossy(run.map((r) => r.block))));
}

// `it` comes from the runner (globals).
it("one edit against the file", async () => {
  let editor = BlockNoteEditor.create();
  let doc = new SourceKeepingDocument(editor);
  const corpus: { name: string; body: string; real: boolean }[] = [
    ...(process.env.ONLY_REAL ? [] : (spec.tests as { markdown: string; number: number; section: string }[])).map((t) => ({
      name: `spec ${t.number} (${t.section})`,
      body: t.markdown,
      real: false,
    })),
    ...REAL_DOCUMENTS.map((f) => ({ name: f, body: readFileSync(join(MODULES, f), "utf8"), real: true })),
  ];
  const only = process.env.ONLY_KIND;
  const tallies = new Map<string, { real: Tally; all: Tally }>();
  const failures = new Map<string, string[]>();
  // Every edit that fails a check, for FAILURES_FILE (JSON lines).
  const dumped: unknown[] = [];
  let unedited = 0;
  let uneditedSame = 0;
  const started = performance.now();
  const errors: string[] = [];
  for (const { name, body, real } of corpus) {
    // A fresh editor per document, and the timers a load sets let run, so that nothing a load
    // keeps for later piles up over the run.
    editor = BlockNoteEditor.create();
    doc = new SourceKeepingDocument(editor);
    await new Promise((resolve) => setTimeout(resolve, 0));
    try {
      measure(name, body, real);
    } catch (e) {
      errors.push(`${name}: ${(e as Error).message}`);
      editor = BlockNoteEditor.create();
      doc = new SourceKeepingDocument(editor);
    }
  }
  function measure(name: string, body: string, real: boolean) {
    doc.load(body);
    unedited++;
    if (doc.body() === body) uneditedSame++;
    for (const kind of KINDS) {
      if (only && !kind.name.includes(only)) continue;
      doc.load(body);
      const chunksAtLoad = doc.chunks.map((c) => ({ ids: c.ids, text: c.text }));
      const idsAtLoad = editor.document.map((b: Block) => b.id);
      const targets = real ? spread(kind.targets(editor, doc), PER_DOCUMENT) : kind.targets(editor, doc);
      for (const path of targets) {
        doc.load(body);
        let deleted: string | null = null;
        if (kind.name === "a block deleted") {
          // Ids change at each load: the chunk is found again by its place.
          const chunk = chunksAtLoad.find((c) => c.ids[0] === idsAtLoad[path[0]]);
          if (!chunk) continue;
          let offset = 0;
          for (const c of chunksAtLoad) {
            if (c === chunk) break;
            offset += c.text.length;
          }
          deleted = body.slice(0, offset) + body.slice(offset + chunk.text.length);
        }
        const detail = kind.apply(editor, path);
        if (detail === false) continue;
        // The block the edit went into (a new paragraph: the one after `path`).
        const newBlock = kind.name.includes("new paragraph");
        const editedPath = newBlock ? [path[0] + 1] : path;
        const editedShown = deleted === null ? shown(at(editor, editedPath)) : null;
        // A block that held nothing but the edit cannot be told from another holding it.
        const told = editedShown !== null && editedShown.text.replace(/\*\*/g, "").trim() !== (detail === true ? W : detail);
        const after = doc.body();
        const whole = wholeBlockExport(editor, doc);
        const judge = (saved: string) =>
          deleted !== null ? { exact: saved === deleted, render: html(saved) === html(deleted) } : kind.check(body, saved, detail);
        const mine = judge(after);
        const theirs = judge(whole);
        let readsBack = false;
        if (mine.exact && !mine.render && told) {
          doc.load(after);
          readsBack = holds(editor.document, editedShown!, newBlock);
        }
        const t = tallies.get(kind.name) ?? {
          real: { edits: 0, exact: 0, render: 0, typed: 0, either: 0, exportExact: 0, exportRender: 0, inDefinition: 0, renderElsewhere: 0 },
          all: { edits: 0, exact: 0, render: 0, typed: 0, either: 0, exportExact: 0, exportRender: 0, inDefinition: 0, renderElsewhere: 0 },
        };
        tallies.set(kind.name, t);
        // Only a word typed into a block can land in a definition: a new paragraph goes beside it.
        const definition = kind.name.includes("word") && inDefinition(body, after);
        for (const tally of real ? [t.real, t.all] : [t.all]) {
          tally.edits++;
          tally.inDefinition += Number(definition);
          tally.renderElsewhere += Number(!definition && mine.render);
          tally.exact += Number(mine.exact);
          tally.render += Number(mine.render);
          tally.typed += Number(mine.render || readsBack);
          tally.either += Number(mine.exact || mine.render);
          tally.exportExact += Number(theirs.exact);
          tally.exportRender += Number(theirs.render);
        }
        if (!mine.exact || !mine.render) {
          dumped.push({ kind: kind.name, name, path, detail, real, exact: mine.exact, render: mine.render, readsBack, before: body, after });
          const list = failures.get(kind.name) ?? [];
          failures.set(kind.name, list);
          if (list.length < Number(process.env.SHOW_FAILURES ?? 0)) {
            list.push(
              `${name} ${JSON.stringify(path)} exact=${mine.exact} render=${mine.render}\n--- before\n${body}\n--- after\n${after}\n--- html before\n${html(body)}--- html after\n${html(after)}`,
            );
          }
        }
      }
    }
  }
  if (process.env.FAILURES_FILE) writeFileSync(process.env.FAILURES_FILE, dumped.map((d) => JSON.stringify(d)).join("\n") + "\n");
  console.log(`errors: ${errors.length}\n${errors.slice(0, 10).join("\n")}`);
  const pct = (n: number, of: number) => (of === 0 ? "-" : `${((100 * n) / of).toFixed(1)} %`);
  const rows = [...tallies].map(
    ([kind, { real: r, all: a }]) =>
      `| ${kind} | ${a.edits} (${r.edits}) | ${pct(a.exact, a.edits)} (${pct(r.exact, r.edits)}) | ${pct(a.render, a.edits)} (${pct(r.render, r.edits)}) | ${pct(a.typed, a.edits)} (${pct(r.typed, r.edits)}) | ${pct(a.either, a.edits)} (${pct(r.either, r.edits)}) | ${a.inDefinition} (${r.inDefinition}): ${pct(a.renderElsewhere, a.edits - a.inDefinition)} (${pct(r.renderElsewhere, r.edits - r.inDefinition)}) | ${pct(a.exportExact, a.edits)} / ${pct(a.exportRender, a.edits)} (${pct(r.exportExact, r.edits)} / ${pct(r.exportRender, r.edits)}) |`,
  );
  console.log(
    [
      `${corpus.length - REAL_DOCUMENTS.length} spec examples and ${REAL_DOCUMENTS.length} real documents; unedited saves that give the file back: ${uneditedSame} of ${unedited}; ${((performance.now() - started) / 1000).toFixed(0)} s`,
      "",
      "| edit | edits, all (real documents) | only the edit | renders the same | as typed in the source | either | typed into a definition: renders the same without them | whole-block export: only the edit / renders the same |",
      "|---|---|---|---|---|---|---|---|",
      ...rows,
    ].join("\n"),
  );
  for (const [kind, list] of failures) for (const f of list) console.log(`#### ${kind}\n${f}`);
}, 3_600_000);
