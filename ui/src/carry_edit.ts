import { diffArrays } from "diff";
import { fromMarkdown } from "mdast-util-from-markdown";
import { codeEnd, fenceOf, lineStartOf } from "./display_copy";
import type { LoadedChunk } from "./markdown_chunks";
import { mergeWords, tokens } from "./word_merge";

// Blocks as plain data, whatever the editor's schema.
type Block = { type: string; props?: Record<string, unknown>; content?: unknown; children?: Block[] };

// Props whose change the markdown shows inside the words (a checked box: "[ ]" to "[x]").
const INLINE_PROPS = new Set(["checked"]);

function sameShape(before: Block, now: Block): boolean {
  if (before.type !== now.type) return false;
  const keys = new Set([...Object.keys(before.props ?? {}), ...Object.keys(now.props ?? {})]);
  for (const key of keys) {
    if (!INLINE_PROPS.has(key) && JSON.stringify(before.props?.[key]) !== JSON.stringify(now.props?.[key])) return false;
  }
  return true;
}

// The text to write for a chunk whose blocks the user edited in place: its source with the
// change between the editor's markdown of those blocks at load and now carried onto it. Null
// when a block's type or layout changed (a paragraph made a heading, a heading's level): the
// blocks are written as the editor exports them then.
//
// `readBack` reads a chunk's text the way the page is shown; the merged text must read back as
// the blocks the user has, else (the source so far from the editor's markdown that a word lands
// in the wrong place, inside an HTML attribute say) the blocks are exported too.
//
// `exportHtml`, for an HTML block: the blocks as HTML, the form their source has. Markdown's marks
// are no markup inside an HTML block (bold put on a word there must be written as a tag), so the
// change is carried in that form first, then, where that does not read back, in markdown's.
export function carryEdit(
  chunk: LoadedChunk,
  blocks: Block[],
  exportBlocks: (blocks: Block[]) => string,
  readBack?: (text: string) => Block[],
  exportHtml?: (blocks: Block[]) => string,
): string | null {
  if (blocks.length !== chunk.keys.length || chunk.keys.some((k) => k === "")) return null;
  const before: Block[] = chunk.keys.map((k) => JSON.parse(k));
  if (!before.every((b, i) => sameShape(b, blocks[i]))) return null;
  const code = carryCode(chunk.text, before, blocks);
  if (code === null) return null;
  const forms = [...(exportHtml && readBack ? [exportHtml] : []), exportBlocks];
  for (const exportIn of forms) {
    const html = exportIn === exportHtml;
    const base = baseExport(chunk, before, exportIn, html ? "html" : "markdown");
    const mine = exportIn(code.blocks);
    const sound = (text: string | null): text is string =>
      text !== null && !addsWords(base, mine, code.text, text) && (!readBack || text === "" || readsAs(readBack(text), blocks));
    // The word's place may be a later one of the words it stands beside (the heading's "chai", not
    // the "chai" of an image's file name before it).
    for (const fromEnd of [false, true]) {
      if (!html) {
        const merged = mergeWords(base, mine, code.text, fromEnd);
        if (sound(merged)) return merged;
        continue;
      }
      for (const merged of mergedHtml(base, mine, code.text, fromEnd)) if (sound(merged)) return merged;
    }
  }
  return null;
}

// Where a table's rows and cells start, in the editor's HTML and in the source's.
const CELL_START = /<t[rdh][\s>/]/gi;
const CLOSING_TAGS = /^(?:<\/[a-z][a-z0-9-]*\s*>)+/i;
const OPENING_TAGS = /(?:<[a-z][a-z0-9-]*(?:\s[^<>]*)?>)+$/i;

function cutAtCells(text: string): string[] {
  const starts = [0, ...[...text.matchAll(CELL_START)].map((m) => m.index!)];
  return starts.map((at, i) => text.slice(at, starts[i + 1] ?? text.length));
}

// The HTML merges to try, best first. A table's rows and cells are merged each on its own where
// the source has as many as the editor writes: the diff then follows a cell's few words rather
// than the whole table, far from the editor's form of it. A word typed beside a tag may belong on
// its other side (after the "</a>" of a link the source closes after its "</sub>"): that place is
// tried next, past each of the tags around it in turn.
function* mergedHtml(base: string, mine: string, source: string, fromEnd: boolean): Generator<string | null> {
  const parts = [base, mine, source].map(cutAtCells);
  if (parts[0].length === 1 || parts[1].length !== parts[0].length || parts[2].length !== parts[0].length) {
    yield mergeWords(base, mine, source, fromEnd);
    return;
  }
  const [bases, mines, sources] = parts;
  const changed = bases.flatMap((b, i) => (b === mines[i] ? [] : [i]));
  const out = [...sources];
  for (const i of changed) {
    const merged = mergeWords(bases[i], mines[i], sources[i], fromEnd);
    if (merged === null) return yield null;
    out[i] = merged;
  }
  yield out.join("");
  if (changed.length !== 1) return;
  const i = changed[0];
  for (const moved of movedPastTags(sources[i], out[i])) {
    out[i] = moved;
    yield out.join("");
  }
}

// A text inserted into `source`, making `merged`, moved past each closing tag after it, one more
// each time, and before each opening tag before it.
function* movedPastTags(source: string, merged: string): Generator<string> {
  let head = 0;
  while (head < source.length && source[head] === merged[head]) head++;
  let tail = 0;
  while (tail < source.length - head && source[source.length - 1 - tail] === merged[merged.length - 1 - tail]) tail++;
  if (head + tail !== source.length) return;
  const typed = merged.slice(head, merged.length - tail);
  const before = source.slice(0, head);
  const after = source.slice(head);
  const closing = after.match(CLOSING_TAGS)?.[0] ?? "";
  let at = 0;
  for (const tag of closing.match(/<[^>]*>/g) ?? []) {
    at += tag.length;
    yield before + after.slice(0, at) + typed + after.slice(at);
  }
  const opening = before.match(OPENING_TAGS)?.[0] ?? "";
  const tags = opening.match(/<[^>]*>/g) ?? [];
  let cut = before.length;
  for (const tag of [...tags].reverse()) {
    cut -= tag.length;
    yield before.slice(0, cut) + typed + before.slice(cut) + after;
  }
}

// Whether the merged text holds a word more often than the source did plus what the user added
// of it: where the source is far from the editor's markdown (a page read as one block), the diff
// may match the source's words elsewhere and write the editor's form of a span beside the
// source's own, the words twice.
function addsWords(base: string, mine: string, source: string, merged: string): boolean {
  const count = (text: string) => {
    const n = new Map<string, number>();
    for (const t of tokens(text)) if (/^[\p{L}\p{M}\p{N}]/u.test(t)) n.set(t, (n.get(t) ?? 0) + 1);
    return n;
  };
  const [b, m, s] = [count(base), count(mine), count(source)];
  for (const [word, n] of count(merged)) {
    if (n > (s.get(word) ?? 0) + Math.max(0, (m.get(word) ?? 0) - (b.get(word) ?? 0))) return true;
  }
  return false;
}

function readsAs(read: Block[], blocks: Block[]): boolean {
  return read.length >= blocks.length && blocks.every((b, i) => sameWords(b, read[i]));
}

// Two blocks hold the same words, formatting, links and nesting (HTML shows a run of white space
// as one space, and none at a block's ends: so do these).
function sameWords(a: Block, b: Block): boolean {
  return JSON.stringify(words(a)) === JSON.stringify(words(b));
}

function words(block: Block & { content?: unknown; children?: Block[] }): unknown {
  const inline = (content: unknown): unknown => {
    if (!Array.isArray(content)) return content ?? null;
    const out: { text?: string; styles?: unknown; href?: string; content?: unknown }[] = [];
    for (const c of content as { type: string; text?: string; styles?: unknown; href?: string; content?: unknown }[]) {
      const last = out[out.length - 1];
      const text = (c.text ?? "").replace(/\s+/g, " ");
      if (c.type === "text" && last?.text !== undefined && JSON.stringify(last.styles) === JSON.stringify(c.styles)) {
        last.text = (last.text + text).replace(/\s+/g, " ");
      } else if (c.type === "text") out.push({ text, styles: c.styles });
      else out.push({ href: c.href, content: inline(c.content) });
    }
    const first = out[0];
    const end = out[out.length - 1];
    if (first?.text !== undefined) first.text = first.text.trimStart();
    if (end?.text !== undefined) end.text = end.text.trimEnd();
    return out;
  };
  return [block.type, block.props?.checked ?? null, inline(block.content), (block.children ?? []).map(words)];
}

// The markdown (or HTML) of a chunk's blocks as loaded, made once per chunk and form.
const bases = { markdown: new WeakMap<LoadedChunk, string>(), html: new WeakMap<LoadedChunk, string>() };

function baseExport(chunk: LoadedChunk, before: Block[], exportIn: (blocks: Block[]) => string, form: keyof typeof bases): string {
  let text = bases[form].get(chunk);
  if (text === undefined) bases[form].set(chunk, (text = exportIn(before)));
  return text;
}

// Code keeps its form, fences and indentation: the lines of its text that the user changed are
// written in the source's indentation (each in that of the line it takes the place of), the
// others as they stand. This is what indented code, which the editor is shown as a fenced block,
// needs, and it keeps a line typed into code inside a list item in that item. The text returned
// holds those lines; the blocks returned are the user's with that code as it was at load, for the
// rest of the chunk to be carried as any other edit. Code the source does not hold line by line
// as the editor had it is left to that too. Null when indented code's new text cannot be written
// indented (a blank first or last line, which indented code does not hold) or the text written
// does not read back as the code the user has: the chunk is exported then.
function carryCode(text: string, before: Block[], now: Block[]): { text: string; blocks: Block[] } | null {
  const was = codeBlocks(before);
  const is = codeBlocks(now);
  const unchanged = { text, blocks: now };
  if (was.length !== is.length || was.every((b, i) => codeText(b) === codeText(is[i]))) return unchanged;
  const nodes = codeNodes(fromMarkdown(text) as MdNode);
  if (nodes.length !== was.length) return unchanged;
  const carried = was.flatMap((b, i) => {
    if (codeText(b) === codeText(is[i]) || nodes[i].value === "" || !sameLines(nodes[i].value, codeText(b))) return [];
    const region = contentOf(text, nodes[i]);
    return region ? [{ i, region }] : [];
  });
  if (carried.length === 0) return unchanged;
  let out = text;
  // From the last, so that the offsets of those before stay.
  for (const { i, region } of [...carried].reverse()) {
    const written = codeWritten(out, region, lines(nodes[i].value), lines(codeText(is[i])));
    if (written === null) return null;
    out = out.slice(0, region.from) + written + out.slice(region.to);
  }
  const read = codeNodes(fromMarkdown(out) as MdNode);
  if (read.length !== is.length || carried.some(({ i }) => !sameLines(read[i].value, codeText(is[i])))) return null;
  const restored = new Map(carried.map(({ i }) => [is[i], was[i]]));
  return { text: out, blocks: withCode(now, restored) };
}

type MdNode = {
  type: string;
  value?: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: MdNode[];
};

// The code nodes of a markdown tree in order, with their ranges, those in quotes left out (the
// editor's quotes hold text only, no code block).
function codeNodes(node: MdNode): { start: number; end: number; value: string }[] {
  if (node.type === "blockquote") return [];
  if (node.type === "code") {
    return [{ start: node.position!.start.offset!, end: node.position!.end.offset!, value: node.value ?? "" }];
  }
  return (node.children ?? []).flatMap(codeNodes);
}

// The editor's code blocks among `blocks`, nested ones included, in document order.
function codeBlocks(blocks: Block[]): Block[] {
  return blocks.flatMap((b) => [...(b.type === "codeBlock" ? [b] : []), ...codeBlocks(b.children ?? [])]);
}

function codeText(block: Block): string {
  return Array.isArray(block.content) ? block.content.map((c: { text?: string }) => c.text ?? "").join("") : "";
}

function lines(text: string): string[] {
  return text.split(/\r?\n/);
}

function sameLines(a: string, b: string): boolean {
  return lines(a).join("\n") === lines(b).join("\n");
}

// The blocks with each code block that `restored` names given the content of the one it maps to.
function withCode(blocks: Block[], restored: Map<Block, Block>): Block[] {
  return blocks.map((b) => {
    const old = restored.get(b);
    const children = b.children ? withCode(b.children, restored) : undefined;
    return { ...b, ...(old ? { content: old.content } : {}), ...(children ? { children } : {}) };
  });
}

interface CodeRegion {
  // The code's lines: from the start of the first (for indented code, after the indentation of
  // the block that holds it) to the end of the last.
  from: number;
  to: number;
  // What stands before `from` on its line.
  lead: string;
  indented: boolean;
}

// Where a code node's lines stand: between a fenced block's fence lines (a fence left open runs
// to the block's end), or the whole of an indented block.
function contentOf(text: string, node: { start: number; end: number; value: string }): CodeRegion | null {
  const fence = fenceOf(text, node.start, node.end, node.value);
  if (!fence) {
    const lead = text.slice(lineStartOf(text, node.start), node.start);
    const to = codeEnd(text, node.start, node.end, node.value);
    return /^[ \t]*$/.test(lead) ? { from: node.start, to, lead, indented: true } : null;
  }
  return fence.to > fence.from ? { from: fence.from, to: fence.to, lead: "", indented: false } : null;
}

// The code's lines written anew for the text `now`, the source's lines kept where `was` had them.
function codeWritten(text: string, region: CodeRegion, was: string[], now: string[]): string | null {
  const blank = (l: string) => l.trim() === "";
  if (region.indented && (blank(now[0]) || blank(now[now.length - 1]))) return null;
  const part = text.slice(region.from, region.to);
  const eol = /\r\n/.test(part) ? "\r\n" : "\n";
  // Each source line whole, with what stands before the code on the first one.
  const source = lines(part).map((l, j) => (j === 0 ? region.lead + l : l));
  if (source.length !== was.length || source.some((l, j) => !l.endsWith(was[j]))) return null;
  const headOf = (j: number) => source[j].slice(0, source[j].length - was[j].length);
  const model = was.findIndex((l) => l !== "");
  if (model < 0) return null;
  const usual = headOf(model);
  const out: string[] = [];
  let j = 0;
  // The source lines just removed, whose indentation the lines put in their place take.
  let removed: { from: number; count: number } | null = null;
  for (const change of diffArrays(was, now)) {
    if (change.removed) {
      removed = { from: j, count: change.count };
      j += change.count;
      continue;
    }
    if (change.added) {
      change.value.forEach((line, k) => {
        const replaced = removed && k < removed.count && was[removed.from + k] !== "" ? removed.from + k : null;
        out.push(line === "" ? "" : (replaced !== null ? headOf(replaced) : usual) + line);
      });
    } else {
      for (let k = 0; k < change.count; k++) out.push(source[j++]);
    }
    removed = null;
  }
  if (!out[0].startsWith(region.lead)) return null;
  return [out[0].slice(region.lead.length), ...out.slice(1)].join(eol);
}

// A chunk's source cut in two at a line end before the source of its block `at`, for a block the
// user put between its blocks; null where no cut will do. The cut must read, in the
// editor, as the chunk's blocks before `at` and those from it (`readBack`), and, for markdown, as
// the chunk's own blocks with a paragraph between them: an HTML block may be cut into two (its
// lines are written as they stand), a paragraph may not.
export function cutBefore(text: string, blocks: Block[], at: number, readBack: (text: string) => Block[]): [string, string] | null {
  if (at <= 0 || at >= blocks.length || text.length > MAX_CUT) return null;
  const nodes = (fromMarkdown(text) as MdNode).children ?? [];
  const original = nodes.map(withoutPositions);
  // A cut goes between two of the source's blocks (one ending on the line counts: a setext
  // heading's range may take in a definition before it), or inside an HTML block before a line that
  // may open one.
  const cuttable = (end: number) => {
    const inside = nodes.find((n) => n.position!.start.offset! < end && end < n.position!.end.offset!);
    const line = lineStartOf(text, end - 1);
    const endsOnLine = nodes.some((n) => line <= n.position!.end.offset! && n.position!.end.offset! < end);
    return !inside || endsOnLine || (inside.type === "html" && /^ {0,3}</.test(text.slice(end)));
  };
  const lineEnds = [...text.matchAll(/\n/g)].map((m) => m.index! + 1).filter((end) => end < text.length && cuttable(end));
  if (lineEnds.length > MAX_CUTS) return null;
  // From the last: the cut goes right before the next block's own lines.
  for (const end of lineEnds.reverse()) {
    const head = text.slice(0, end);
    const tail = text.slice(end);
    // Blank lines go with the part before them.
    if (head.trim() === "" || tail.trim() === "" || /^[ \t]*\r?\n/.test(tail)) continue;
    if (!sameTree(withParagraphBetween(head, tail), original)) continue;
    if (readsExactly(readBack(head), blocks.slice(0, at)) && readsExactly(readBack(tail), blocks.slice(at))) return [head, tail];
  }
  return null;
}

// Whether `read` holds the same blocks as `blocks`, empty paragraphs left out (the editor reads one
// from what an HTML block's part holds beside its elements: white space, a closing tag).
function readsExactly(read: Block[], blocks: Block[]): boolean {
  const full = (list: Block[]) => list.filter((b) => !(b.type === "paragraph" && codeText(b).trim() === "" && !(b.children ?? []).length));
  const a = full(read);
  const b = full(blocks);
  return a.length === b.length && readsAs(a, b);
}

// Longer chunks, or more places to cut, are not tried: each cut tried reads the chunk and its parts.
const MAX_CUT = 8 * 1024;
const MAX_CUTS = 50;
const PARAGRAPH = "velmorcutx";

type TreeNode = { type: string; value?: string; children?: TreeNode[] };

// The top-level nodes of `head` and `tail` read with a paragraph between them, the paragraph left
// out; null when it is not read as a paragraph of its own.
function withParagraphBetween(head: string, tail: string): TreeNode[] | null {
  const eol = head.endsWith("\r\n") ? "\r\n" : "\n";
  const nodes = readTree(`${head}${eol}${PARAGRAPH}${eol}${eol}${tail}`);
  const at = nodes.findIndex((n) => n.type === "paragraph" && n.children?.length === 1 && n.children[0].value === PARAGRAPH);
  if (at < 0) return null;
  // An HTML block cut in two reads as its lines did.
  const before = nodes[at - 1];
  const after = nodes[at + 1];
  if (before?.type === "html" && after?.type === "html") {
    return [...nodes.slice(0, at - 1), { type: "html", value: `${before.value}${eol}${after.value}` }, ...nodes.slice(at + 2)];
  }
  return [...nodes.slice(0, at), ...nodes.slice(at + 1)];
}

function readTree(text: string): TreeNode[] {
  return ((fromMarkdown(text) as MdNode).children ?? []).map(withoutPositions);
}

function withoutPositions(node: MdNode | TreeNode): TreeNode {
  const { position: _position, children, ...rest } = node as TreeNode & { position?: unknown };
  return children ? { ...rest, children: children.map(withoutPositions) } : rest;
}

function sameTree(a: TreeNode[] | null, b: TreeNode[]): boolean {
  return a !== null && JSON.stringify(a) === JSON.stringify(b);
}
