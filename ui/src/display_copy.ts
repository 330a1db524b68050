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
// - a character reference ("&nbsp;", "&copy;") is written as the character it stands for.
// Code, HTML and everything else are handed over as they stand.

export type Node = {
  type: string;
  position?: { start: { offset?: number }; end: { offset?: number } };
  children?: Node[];
  identifier?: string;
  referenceType?: string;
  url?: string;
  title?: string | null;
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
        if (node.type === "text") {
          for (const m of source.matchAll(REFERENCE)) {
            const shown = m.index! > 0 && source[m.index! - 1] === "\\" ? null : referenceShown(m[0]);
            if (shown !== null) edits.push({ start: start + m.index!, end: start + m.index! + m[0].length, text: shown });
          }
        }
        return;
      }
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
  return edits.sort((a, b) => a.start - b.start);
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

const SHOWN_OTHERWISE = /^ {0,3}(?:>|\[[^\]]*\]:)|&#?[A-Za-z0-9]+;/m;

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

// Whether what the editor is handed may differ from the body: when not, the body need not be
// read for it.
export function mayDiffer(body: string): boolean {
  return SHOWN_OTHERWISE.test(body) || mayHaveSoftBreaks(body);
}

// What the editor is handed for the whole body.
export function displayBody(body: string): string {
  return mayDiffer(body) ? applyEdits(body, displayEdits(body, fromMarkdown(body))) : body;
}

export function shownText(chunks: SourceChunk[]): string {
  return chunks.map((c) => c.shown ?? c.text).join("");
}
