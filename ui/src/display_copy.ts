import { fromMarkdown } from "mdast-util-from-markdown";
import type { Root } from "mdast";
import { splitChunks, type SourceChunk } from "./markdown_chunks";

// What the editor is handed for a page body: the body as markdown renders it, where the editor's
// import reads it otherwise, with the save going back to the source (the blocks' edits carried
// onto it word by word):
// - a soft line break becomes a space: a wrapped paragraph reads as one, and a list item's
//   continuation lines, indented or lazy, stay in the item's text (a hard break, "\" or two
//   spaces before the line end, stays a line break);
// - a reference link, "[text][ref]", "[text][]" or "[text]" with its definition, is written as the
//   inline link it stands for, so it shows as a link and not as brackets;
// - a definition is written as a line of text (its bracket escaped), so it shows as written;
// - a character reference ("&nbsp;", "&copy;") is written as the character it stands for;
// - an indented code block is written as a fenced one holding the same text (the editor reads no
//   indented code: it would show a paragraph).
// Fenced code, HTML and everything else are handed over as they stand.

export type Node = {
  type: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: Node[];
  identifier?: string;
  referenceType?: string;
  url?: string;
  title?: string | null;
  value?: string;
};

interface Edit {
  start: number;
  end: number;
  text: string;
}

// A soft line break with the white space around it and, inside a quote, the markers of the next
// line.
const SOFT_BREAK = /[ \t]*\r?\n[ \t]*/g;
const QUOTED_SOFT_BREAK = /[ \t]*\r?\n(?:[ \t]*>)*[ \t]*/g;

function destination(url: string): string {
  return url === "" || /[\s()<>]/.test(url) ? `<${url.replace(/[<>]/g, (c) => `\\${c}`)}>` : url;
}

function inlineLink(url: string, title: string | null | undefined): string {
  return `(${destination(url)}${title ? ` "${title.replace(/["\\]/g, (c) => `\\${c}`)}"` : ""})`;
}

// Where the line holding `at` starts.
export function lineStartOf(text: string, at: number): number {
  while (at > 0 && text[at - 1] !== "\n") at--;
  return at;
}

// A fenced code block's opening fence, where its lines stand (from the start of the first to the
// end of the last, the fence lines not included) and whether a closing fence ends it (else it runs
// to the end of what holds it); null for indented code. `start`..`end` and `value`: the code's
// range and text as parsed.
export function fenceOf(
  text: string,
  start: number,
  end: number,
  value: string,
): { fence: string; closed: boolean; from: number; to: number } | null {
  // Up to three spaces before the fence: four are indented code holding a fence line.
  const open = text.slice(start, start + 8).match(/^ {0,3}(`{3,}|~{3,})/);
  if (!open) return null;
  const fence = open[1];
  const opened = text.indexOf("\n", start);
  if (opened < 0 || opened >= end) return { fence, closed: false, from: end, to: end };
  // The code's lines follow the fence line, as many as its text has.
  let to = opened;
  const count = value === "" ? 0 : value.split("\n").length;
  for (let n = 0; n < count && to < end; n++) {
    const next = text.indexOf("\n", to + 1);
    to = next < 0 || next > end ? end : next;
  }
  const from = opened + 1;
  if (count > 0 && text[to - 1] === "\r") to--;
  const rest = text.slice(to, end).replace(/^\r?\n/, "");
  const closing = rest.match(/^[ \t]*(`{3,}|~{3,})[ \t]*\r?\n?$/);
  const closed = closing !== null && closing[1][0] === fence[0] && closing[1].length >= fence.length;
  return { fence, closed, from, to: Math.max(from, to) };
}

// The end of indented code's last line of text: the range parsed may run on over white space
// lines after it, which are not the code's.
export function codeEnd(text: string, start: number, end: number, value: string): number {
  let at = start;
  for (let n = value.split("\n").length; n > 1; n--) {
    const next = text.indexOf("\n", at);
    if (next < 0 || next >= end) return end;
    at = next + 1;
  }
  const last = text.indexOf("\n", at);
  const to = last < 0 || last > end ? end : last;
  return to > at && text[to - 1] === "\r" ? to - 1 : to;
}

// An indented code block (`start`..`end`, the code's own indentation on its first line to the end
// of its last line) written as a fenced block of the same text, in the container's indentation;
// null where the source does not hold the text line by line after its indentation (a tab partly
// indentation), or where the first line also holds a list marker.
export function fencedCode(body: string, start: number, end: number, value: string): string | null {
  const indent = body.slice(lineStartOf(body, start), start);
  if (!/^[ \t]*$/.test(indent)) return null;
  const lines = body.slice(start, end).split(/\r?\n/);
  const code = value.split(/\r?\n/);
  if (lines.length !== code.length) return null;
  for (let i = 0; i < lines.length; i++) {
    const head = lines[i].slice(0, lines[i].length - code[i].length);
    if (!lines[i].endsWith(code[i]) || !/^[ \t]*$/.test(head)) return null;
  }
  const eol = /\r\n/.test(body.slice(start, end)) ? "\r\n" : "\n";
  const longest = Math.max(0, ...(value.match(/`+/g) ?? []).map((run) => run.length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  const line = (text: string) => (text === "" ? "" : indent + text);
  return [fence, ...code.map(line), indent + fence].join(eol);
}

// A character reference ("&nbsp;", "&#35;", "&#x22;"), which the editor would show as written.
const REFERENCE = /&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/g;
const references = new Map<string, string | null>();

// The character a reference stands for, as the editor is handed it (a mark escaped, so that it
// stays a character); null for a name markdown does not know, or a space or line end (which
// would read as the text's own).
function referenceShown(reference: string): string | null {
  let shown = references.get(reference);
  if (shown === undefined) {
    const text = (fromMarkdown(reference) as Node).children?.[0]?.children?.[0] as { type: string; value?: string } | undefined;
    const value = text?.type === "text" ? text.value : undefined;
    shown =
      value === undefined || value === reference || /[\x00-\x20\x7f]/.test(value)
        ? null
        : /^[!-/:-@[-`{-~]$/.test(value)
          ? `\\${value}`
          : value;
    references.set(reference, shown);
  }
  return shown;
}

// The changes that turn `body` into what the editor is handed, in order, none overlapping.
// `known` holds the definitions of the page that `body` is a piece of, which come first.
export function displayEdits(body: string, tree: Root, known?: ReadonlyMap<string, Node>): Edit[] {
  const definitions = new Map<string, Node>();
  const collect = (node: Node) => {
    if (node.type === "definition" && node.identifier && !definitions.has(node.identifier)) {
      definitions.set(node.identifier, node);
    }
    node.children?.forEach(collect);
  };
  collect(tree as Node);

  const edits: Edit[] = [];
  const startOf = (n: Node) => n.position?.start.offset;
  const endOf = (n: Node) => n.position?.end.offset;
  const walk = (node: Node, quoted: boolean) => {
    const start = startOf(node);
    const end = endOf(node);
    if (start === undefined || end === undefined) return;
    switch (node.type) {
      case "text":
      case "inlineCode": {
        const source = body.slice(start, end);
        const breaks = quoted ? QUOTED_SOFT_BREAK : SOFT_BREAK;
        for (const m of source.matchAll(breaks)) {
          edits.push({ start: start + m.index!, end: start + m.index! + m[0].length, text: " " });
        }
        if (node.type === "inlineCode") edits.push(...codeSpanEdits(body, start, end));
        if (node.type === "text") {
          for (const m of source.matchAll(REFERENCE)) {
            const shown = m.index! > 0 && source[m.index! - 1] === "\\" ? null : referenceShown(m[0]);
            if (shown !== null) edits.push({ start: start + m.index!, end: start + m.index! + m[0].length, text: shown });
          }
        }
        return;
      }
      case "code": {
        // The editor's quotes hold text only: code inside one is left as it stands.
        if (quoted) return;
        const fence = fenceOf(body, start, end, node.value ?? "");
        if (fence === null) {
          const to = codeEnd(body, start, end, node.value ?? "");
          const fenced = fencedCode(body, start, to, node.value ?? "");
          if (fenced !== null) edits.push({ start, end: to, text: fenced });
        } else if (!fence.closed && fence.to > fence.from) {
          // A fence left open runs to the end of what holds it; the editor would take in the line
          // end after it as a line of code.
          const indent = body.slice(lineStartOf(body, start), start).replace(/\S/g, " ");
          const eol = body[fence.to] === "\r" ? "\r\n" : "\n";
          edits.push({ start: fence.to, end: fence.to, text: `${eol}${indent}${fence.fence}` });
        }
        return;
      }
      case "paragraph":
        // The editor reads a table where markdown without tables reads a paragraph: its lines
        // are not joined.
        if (holdsTable(body.slice(start, end))) return;
        break;
      case "listItem":
        edits.push(...itemStartEdits(body, start, node));
        break;
      case "definition":
        // Footnotes ("[^1]: ...") are left to the editor.
        if (!node.identifier?.startsWith("^") && body[start] === "[") edits.push({ start, end: start, text: "\\" });
        return;
      case "linkReference":
      case "imageReference": {
        const target = node.identifier ? (known?.get(node.identifier) ?? definitions.get(node.identifier)) : undefined;
        if (!target || node.identifier!.startsWith("^")) break;
        const link = inlineLink(target.url ?? "", target.title);
        if (node.type === "imageReference") {
          const source = body.slice(start, end);
          const alt =
            node.referenceType === "full"
              ? source.slice(2, source.lastIndexOf("]["))
              : source.slice(2, node.referenceType === "collapsed" ? -3 : -1);
          edits.push({ start, end, text: `![${alt.replace(SOFT_BREAK, " ")}]${link}` });
          return;
        }
        const children = node.children ?? [];
        const last = children.length > 0 ? endOf(children[children.length - 1]) : undefined;
        if (last === undefined) {
          edits.push({ start, end, text: `[]${link}` });
          return;
        }
        children.forEach((c) => walk(c, quoted));
        edits.push({ start: last, end, text: `]${link}` });
        return;
      }
    }
    node.children?.forEach((c) => walk(c, quoted || node.type === "blockquote"));
  };
  walk(tree as Node, false);
  for (const node of tree.children as Node[]) if (node.type === "heading") edits.push(...headingEdits(body, node));
  return edits.sort((a, b) => a.start - b.start);
}

// A table's delimiter row ("|---|:--|"), after a line holding a cell's bar.
const TABLE_DELIMITER = /\|[^\r\n]*\r?\n[ \t>]*\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*(?:\r?\n|$)/;

function holdsTable(text: string): boolean {
  return text.includes("-") && TABLE_DELIMITER.test(text) && /^[^\r\n]*\|[^\r\n]*\r?\n[^\r\n]*\|/m.test(text);
}

// A code span that opens a line with three backticks or more, which the editor reads as a fence:
// written with the fewest backticks that its text allows (its text as it stands).
function codeSpanEdits(body: string, start: number, end: number): Edit[] {
  const run = body.slice(start, end).match(/^`{3,}/)?.[0].length ?? 0;
  if (run === 0 || !/^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?$/.test(body.slice(lineStartOf(body, start), start))) return [];
  const inner = body.slice(start + run, end - run);
  const runs = new Set((inner.match(/`+/g) ?? []).map((r) => r.length));
  let fewest = 1;
  while (runs.has(fewest)) fewest++;
  if (fewest >= 3) return [];
  const fence = "`".repeat(fewest);
  return [
    { start, end: start + run, text: fence },
    { start: end - run, end, text: fence },
  ];
}

// A list item whose first line holds its marker alone, its text starting on the next line: the
// editor reads an empty item and a paragraph after it. It is handed the text on the marker's line.
function itemStartEdits(body: string, start: number, item: Node): Edit[] {
  const first = item.children?.[0];
  const from = first?.position?.start.offset;
  if (!first || from === undefined || !["paragraph", "heading"].includes(first.type)) return [];
  const marker = body.slice(start, from).match(/^(?:[-*+]|\d{1,9}[.)])/)?.[0];
  if (!marker || !/^[ \t]*\r?\n[ \t]*$/.test(body.slice(start + marker.length, from))) return [];
  return [{ start: start + marker.length, end: from, text: " " }];
}

// A heading at the top level as the editor reads one: an ATX heading's line without the one to
// three spaces before its "#" marks, a setext heading's underline indented or shorter than three
// "-" written "===" or "---" (the editor reads neither).
function headingEdits(body: string, node: Node & { depth?: number }): Edit[] {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  if (start === undefined || end === undefined) return [];
  const first = lineStartOf(body, start);
  if (body[start] === "#") return start > first ? [{ start: first, end: start, text: "" }] : [];
  let last = end;
  while (last > start && body[last - 1] !== "\n") last--;
  const underline = body.slice(last, end).replace(/\r$/, "");
  const misread = /^ {1,3}=+[ \t]*$|^ {0,3}-{1,2}[ \t]*$/.test(underline);
  return last > start && misread ? [{ start: last, end: last + underline.length, text: node.depth === 1 ? "===" : "---" }] : [];
}

// The text from `from` to `to` with the edits that fall inside it made.
export function applyEdits(body: string, edits: Edit[], from = 0, to = body.length): string {
  let out = "";
  let at = from;
  for (const e of edits) {
    // An insertion where the range ends belongs to the text after it.
    if (e.start < from || e.end > to || (e.start === to && e.end === to && to < body.length)) continue;
    out += body.slice(at, e.start) + e.text;
    at = e.end;
  }
  return out + body.slice(at, to);
}

// The body's chunks, each with what the editor is handed for it where that differs.
export function shownChunks(body: string, known?: ReadonlyMap<string, Node>): SourceChunk[] {
  const tree = fromMarkdown(body);
  const chunks = splitChunks(body, tree);
  const edits = displayEdits(body, tree, known);
  if (edits.length === 0) return chunks;
  let at = 0;
  return chunks.map((chunk) => {
    const from = at;
    at += chunk.text.length;
    const shown = applyEdits(body, edits, from, at);
    return shown === chunk.text ? chunk : { ...chunk, shown };
  });
}

// A line that opens a block of its own rather than going on with the line before it.
const OPENS_BLOCK = /^[ \t]*(?:[-*+][ \t]|[-*+]$|1[.)](?:[ \t]|$)|#{1,6}(?:[ \t]|$)|```|~~~|>|\||<|=+[ \t]*$|-+[ \t]*$)/;
// A line whose end is a hard break, or that ends a block by itself.
const ENDS_LINE = /(?: {2}|\\)$|^[ \t]*(?:#{1,6}(?:[ \t]|$)|```|~~~)/;

const SHOWN_OTHERWISE = /^ {0,3}(?:>|\[[^\]]*\]:)|&#?[A-Za-z0-9]+;|^ {1,3}(?:#|=+[ \t]*\r?$)|^ {0,3}-{1,2}[ \t]*\r?$/m;
// A line opened by a code span of three backticks or more, or a list item's marker alone on its
// line with text on the next.
const READ_AS_FENCE_OR_EMPTY = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)?`{3,}[^`\r\n]*`|^[ \t>]*(?:[-*+]|\d{1,9}[.)])[ \t]*\r?\n[ \t]*\S/m;
// A line indented as code, at the start or after a blank line (inside a list item too).
const INDENTED_CODE = /(?:^|\n[ \t]*\r?\n)(?: {4}| {0,3}\t)[ \t]*\S/;

// Whether the body may hold a soft line break: two lines of text in a row, the second not
// opening a block. Most bodies without one are read no further (parsing a long page takes a
// while); what this lets through is only ever read the way it was before.
function mayHaveSoftBreaks(body: string): boolean {
  const lines = body.split(/\r?\n/);
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i];
    const before = lines[i - 1];
    if (line.trim() === "" || before.trim() === "") continue;
    if (!OPENS_BLOCK.test(line) && !ENDS_LINE.test(before)) return true;
  }
  return false;
}

// Whether a fence at the top level is left open to the body's end.
function fenceLeftOpen(body: string): boolean {
  if (!/^ {0,3}(?:```|~~~)/m.test(body)) return false;
  let open: string | null = null;
  for (const line of body.split("\n")) {
    const fence = line.match(/^ {0,3}(`{3,}|~{3,})(.*)$/);
    if (!fence) continue;
    if (open === null) {
      if (fence[1][0] === "~" || !fence[2].includes("`")) open = fence[1];
    } else if (fence[1][0] === open[0] && fence[1].length >= open.length && fence[2].trim() === "") open = null;
  }
  return open !== null;
}

// Whether what the editor is handed may differ from the body: when not, the body need not be
// read for it.
export function mayDiffer(body: string): boolean {
  return SHOWN_OTHERWISE.test(body) || READ_AS_FENCE_OR_EMPTY.test(body) || INDENTED_CODE.test(body) || mayHaveSoftBreaks(body) || fenceLeftOpen(body);
}

// What the editor is handed for the whole body.
export function displayBody(body: string): string {
  return mayDiffer(body) ? applyEdits(body, displayEdits(body, fromMarkdown(body))) : body;
}

export function shownText(chunks: SourceChunk[]): string {
  return chunks.map((c) => c.shown ?? c.text).join("");
}
