import { fromMarkdown } from "mdast-util-from-markdown";
import { normalize_bullets } from "./normalize_bullets";

// A page body kept as its source: the body cut into top-level chunks, each one markdown block
// (a list item counts as a block of its own) with its exact bytes, the blank lines after it
// included. Joined in order the chunks give back the body byte for byte.
//
// At load every chunk learns which editor blocks it became; at save a chunk whose blocks are all
// still there, side by side, in their order and unchanged, is written back as it was read. Only
// what the user changed, added or moved goes through the editor's markdown export.

export interface SourceChunk {
  text: string;
  // The markdown node type that opens the chunk ("paragraph", "heading", "listItem", "html", ...).
  kind: string;
  // For a list item, which of the body's lists it belongs to (their count from the top).
  list?: number;
  // What the editor is handed for the chunk, where that differs from its source.
  shown?: string;
}

export function splitChunks(body: string, tree = fromMarkdown(body)): SourceChunk[] {
  const starts: { offset: number; kind: string; list?: number }[] = [];
  let lists = 0;
  for (const node of tree.children) {
    const list = node.type === "list" ? lists++ : undefined;
    const parts = node.type === "list" ? node.children : [node];
    for (const part of parts) {
      const offset = part.position?.start.offset;
      if (offset !== undefined) starts.push({ offset: lineStart(body, offset), kind: part.type, list });
    }
  }
  if (starts.length === 0) return body === "" ? [] : [{ text: body, kind: "blank" }];
  starts[0].offset = 0;
  return starts.map((start, i) => ({
    text: body.slice(start.offset, i + 1 < starts.length ? starts[i + 1].offset : body.length),
    kind: start.kind,
    ...(start.list !== undefined ? { list: start.list } : {}),
  }));
}

// A block's start moved back over the indentation before it on its line, so that a chunk holds
// whole lines.
function lineStart(body: string, offset: number): number {
  let i = offset;
  while (i > 0 && (body[i - 1] === " " || body[i - 1] === "\t")) i--;
  return i === 0 || body[i - 1] === "\n" ? i : offset;
}

// The body handed to the editor's parser so that its blocks can be told apart by chunk: after
// each chunk a paragraph holding only `separator(k)`. A paragraph after a blank line always
// starts a block of its own at the top level, so it ends whatever the chunk opened.
// Without `last`, the last chunk gets none.
export function withSeparators(chunks: SourceChunk[], separator: (k: number) => string, last = true): string {
  const out: string[] = [];
  chunks.forEach((chunk, k) => {
    const text = chunk.shown ?? chunk.text;
    out.push(text);
    if (k === chunks.length - 1 && !last) return;
    out.push(`${text.endsWith("\n") ? "" : "\n"}\n${separator(k)}\n\n`);
  });
  return out.join("");
}

// A separator word that the body does not hold.
export function separatorFor(body: string): (k: number) => string {
  let nonce = 0;
  while (body.includes(`velmorchunk${nonce}x`)) nonce++;
  return (k) => `velmorchunk${nonce}x${k}`;
}

// The parsed blocks of `withSeparators` grouped by chunk. `separatorIndex` tells a separator
// paragraph's k (null for any other block). `missing` lists each separator that did not come back
// as a block of its own (the parser read it into something else): the chunks around it must be
// joined and parsed again. Blocks after the last separator belong to no chunk.
export function groupBlocks<T>(
  blocks: T[],
  chunkCount: number,
  separatorIndex: (block: T) => number | null,
): { groups: T[][]; missing: number[] } {
  const groups: T[][] = Array.from({ length: chunkCount }, () => []);
  const seen = new Set<number>();
  let current = 0;
  for (const block of blocks) {
    const k = separatorIndex(block);
    if (k !== null && k >= current && k < chunkCount) {
      seen.add(k);
      current = k + 1;
      continue;
    }
    if (current < chunkCount) groups[current].push(block);
  }
  const missing: number[] = [];
  for (let k = 0; k < chunkCount; k++) if (!seen.has(k)) missing.push(k);
  return { groups, missing };
}

// Chunk k joined with the chunk after it, for each k given.
export function joinChunks(chunks: SourceChunk[], after: number[]): SourceChunk[] {
  const join = new Set(after);
  const out: SourceChunk[] = [];
  let open: SourceChunk | null = null;
  chunks.forEach((chunk, k) => {
    if (open && (open.shown !== undefined || chunk.shown !== undefined)) {
      open = { ...open, text: open.text + chunk.text, shown: (open.shown ?? open.text) + (chunk.shown ?? chunk.text) };
    } else open = open ? { ...open, text: open.text + chunk.text } : { ...chunk };
    if (!join.has(k) || k === chunks.length - 1) {
      out.push(open);
      open = null;
    }
  });
  return out;
}

// A chunk as loaded: its source and the editor blocks it became, by id, with each block's
// content as it was then (`key`, any text that changes whenever the block does).
export interface LoadedChunk extends SourceChunk {
  ids: string[];
  keys: string[];
}

export interface LoadedBody {
  chunks: LoadedChunk[];
  eol: "\n" | "\r\n";
  finalNewline: boolean;
}

export function loadedBody(body: string, chunks: LoadedChunk[]): LoadedBody {
  const crlf = (body.match(/\r\n/g) ?? []).length;
  const lf = (body.match(/\n/g) ?? []).length;
  return { chunks, eol: crlf > 0 && crlf * 2 >= lf ? "\r\n" : "\n", finalNewline: body === "" || body.endsWith("\n") };
}

export interface CurrentBlock {
  id: string;
  key: string;
  type: string;
}

const LIST_TYPES = new Set(["bulletListItem", "numberedListItem", "checkListItem", "toggleListItem"]);
// Chunks after which the next block may follow on the very next line.
const CLOSED_KINDS = new Set(["heading", "code", "thematicBreak"]);

type Item<B> = { chunk: number; block?: undefined } | { chunk?: undefined; block: B; origin: number | null };

// The body to write for the editor's current top-level blocks. `exportRun` is the editor's
// markdown export of consecutive blocks; what it gives passes through `normalize_bullets`.
// `carry` gives the text of a chunk whose blocks are all still there, side by side and in their
// order, but edited: its source with the user's change applied, or null when the edit changed
// more than words (the blocks are exported then). `cut` gives the source of a chunk of several
// blocks cut in two before its block `at`, where the user put new blocks between its blocks and
// left its own as they were (null: no cut will do, and the chunk is exported).
export function composeBody<B extends CurrentBlock>(
  loaded: LoadedBody,
  current: B[],
  exportRun: (blocks: B[]) => string,
  carry?: (chunk: LoadedChunk, blocks: B[]) => string | null,
  cut?: (chunk: LoadedChunk, blocks: B[], at: number) => [string, string] | null,
): string {
  const source = cut ? { ...loaded, chunks: cutAroundNewBlocks(loaded.chunks, current, cut) } : loaded;
  const { anchorAt, carried } = keptChunks(source.chunks, current, carry);
  const items = inOrder(source.chunks, current, anchorAt);
  return joinPieces(source, withBlocklessChunks(source.chunks, items), carried, exportRun);
}

// The chunks with each one whose blocks are still there, unchanged and in their order, but with
// new blocks between them, cut into parts at those places, each part a chunk of its own.
function cutAroundNewBlocks<B extends CurrentBlock>(
  chunks: LoadedChunk[],
  current: B[],
  cut: (chunk: LoadedChunk, blocks: B[], at: number) => [string, string] | null,
): LoadedChunk[] {
  const position = new Map<string, number>();
  current.forEach((block, i) => position.set(block.id, i));
  const owned = new Set(chunks.flatMap((c) => c.ids));
  return chunks.flatMap((chunk) => {
    if (chunk.ids.length < 2) return [chunk];
    const at = chunk.ids.map((id) => position.get(id) ?? -1);
    const gaps: number[] = [];
    for (let j = 0; j < at.length; j++) {
      if (at[j] < 0 || current[at[j]].key !== chunk.keys[j] || (j > 0 && at[j] <= at[j - 1])) return [chunk];
      if (j === 0 || at[j] === at[j - 1] + 1) continue;
      if (current.slice(at[j - 1] + 1, at[j]).some((b) => owned.has(b.id))) return [chunk];
      gaps.push(j);
    }
    if (gaps.length === 0) return [chunk];
    // Cutting reads the chunk's parts many times over: it is done once for each place of the new
    // blocks, not at every save.
    const known = cutsMade.get(chunk) ?? new Map<string, LoadedChunk[]>();
    cutsMade.set(chunk, known);
    const key = gaps.join(",");
    const made = known.get(key) ?? cutAt(chunk, gaps, (rest, at) => cut(rest, rest.ids.map((id) => current[position.get(id)!]), at));
    known.set(key, made);
    return made;
  });
}

// A chunk's parts, cut before each of its blocks `gaps` names; the chunk whole where a cut fails.
const cutsMade = new WeakMap<LoadedChunk, Map<string, LoadedChunk[]>>();

function cutAt(chunk: LoadedChunk, gaps: number[], cut: (chunk: LoadedChunk, at: number) => [string, string] | null): LoadedChunk[] {
  const parts: LoadedChunk[] = [];
  let rest: LoadedChunk = chunk;
  let from = 0;
  for (const gap of gaps) {
    const texts = cut(rest, gap - from);
    if (!texts) return [chunk];
    const { shown: _shown, ...plain } = rest;
    // A part before new blocks may end otherwise than the chunk opens (a heading's chunk that a
    // definition opens): the new blocks go after a blank line, as after any block left open.
    const kind = CLOSED_KINDS.has(plain.kind) ? "paragraph" : plain.kind;
    parts.push({ ...plain, kind, text: texts[0], ids: rest.ids.slice(0, gap - from), keys: rest.keys.slice(0, gap - from) });
    rest = { ...plain, text: texts[1], ids: rest.ids.slice(gap - from), keys: rest.keys.slice(gap - from) };
    from = gap;
  }
  return [...parts, rest];
}

// The chunks written from their source: all their blocks there, side by side, unchanged or
// edited in place (then carried, unless `carry` gives null), in the longest run that kept its
// order (a chunk the user moved is written anew). By the id of each one's first block, and the
// carried text of those edited.
function keptChunks<B extends CurrentBlock>(
  chunks: LoadedChunk[],
  current: B[],
  carry?: (chunk: LoadedChunk, blocks: B[]) => string | null,
): { anchorAt: Map<string, number>; carried: Map<number, string> } {
  const position = new Map<string, number>();
  current.forEach((block, i) => position.set(block.id, i));
  const candidates: { chunk: number; at: number; edited: boolean }[] = [];
  chunks.forEach((chunk, c) => {
    if (chunk.ids.length === 0) return;
    const at = position.get(chunk.ids[0]);
    if (at === undefined) return;
    if (!chunk.ids.every((id, j) => current[at + j]?.id === id)) return;
    const edited = chunk.ids.some((_id, j) => current[at + j].key !== chunk.keys[j]);
    if (!edited || carry) candidates.push({ chunk: c, at, edited });
  });
  const anchorAt = new Map<string, number>();
  const carried = new Map<number, string>();
  for (const c of longestIncreasing(candidates)) {
    if (c.edited) {
      const text = carry!(chunks[c.chunk], current.slice(c.at, c.at + chunks[c.chunk].ids.length));
      if (text === null) continue;
      carried.set(c.chunk, text);
    }
    anchorAt.set(current[c.at].id, c.chunk);
  }
  return { anchorAt, carried };
}

// The current blocks as pieces in their order: a kept chunk for its blocks, else each block with
// the chunk it came from. A new block goes with the chunk before it, so that what stood after
// that chunk stays after the blocks typed there.
function inOrder<B extends CurrentBlock>(chunks: LoadedChunk[], current: B[], anchorAt: Map<string, number>): Item<B>[] {
  const originOf = new Map<string, number>();
  chunks.forEach((chunk, c) => chunk.ids.forEach((id) => originOf.set(id, c)));
  const items: Item<B>[] = [];
  let previousOrigin: number | null = null;
  for (let i = 0; i < current.length; ) {
    const anchored = anchorAt.get(current[i].id);
    if (anchored !== undefined) {
      items.push({ chunk: anchored });
      previousOrigin = anchored;
      i += chunks[anchored].ids.length;
    } else {
      const origin: number | null = originOf.get(current[i].id) ?? previousOrigin;
      items.push({ block: current[i], origin });
      previousOrigin = origin;
      i++;
    }
  }
  return items;
}

// The pieces with the chunks that became no block (comments, definitions, ...) put in: each
// keeps its place after the last piece of the chunks before it, else before the first of those
// after it; it goes only when the blocks on both sides of it were deleted.
function withBlocklessChunks<B>(chunks: LoadedChunk[], items: Item<B>[]): Item<B>[] {
  const originIndex = (item: Item<B>) => (item.chunk !== undefined ? item.chunk : item.origin);
  // after[k + 1]: the blockless chunks that follow piece k (after[0]: those before the first).
  const after: Item<B>[][] = Array.from({ length: items.length + 1 }, () => []);
  chunks.forEach((chunk, j) => {
    if (chunk.ids.length > 0) return;
    let before = j - 1;
    while (before >= 0 && chunks[before].ids.length === 0) before--;
    let next = j + 1;
    while (next < chunks.length && chunks[next].ids.length === 0) next++;
    const lastOfBefore = before < 0 ? -1 : findLastIndex(items, (it) => originIndex(it) === before);
    const firstOfNext = next >= chunks.length ? -1 : items.findIndex((it) => originIndex(it) === next);
    let slot: number;
    if (lastOfBefore >= 0) slot = lastOfBefore + 1;
    else if (firstOfNext >= 0) slot = firstOfNext;
    else if (before < 0) slot = 0;
    else if (next >= chunks.length) slot = items.length;
    else return; // everything around it was deleted
    after[slot].push({ chunk: j });
  });
  return after.flatMap((blockless, k) => (k < items.length ? [...blockless, items[k]] : blockless));
}

// The body from its pieces: chunks as read (or carried), runs of other blocks as exported, with
// the line ends between them that the blocks around need.
function joinPieces<B extends CurrentBlock>(
  loaded: LoadedBody,
  pieces: Item<B>[],
  carried: Map<number, string>,
  exportRun: (blocks: B[]) => string,
): string {
  const { chunks, eol } = loaded;
  let out = "";
  let lastRun: { text: string; last: B; origin: number | null } | null = null;
  const closeRun = (nextIsList: boolean | null) => {
    if (!lastRun) return;
    out += lastRun.text;
    if (nextIsList !== null) out += gapAfterRun(chunks, eol, lastRun.last, lastRun.origin, nextIsList);
    lastRun = null;
  };
  for (let i = 0; i < pieces.length; ) {
    const piece = pieces[i];
    if (piece.chunk !== undefined) {
      const chunk = chunks[piece.chunk];
      closeRun(chunk.kind === "listItem");
      out += carried.get(piece.chunk) ?? chunk.text;
      i++;
      continue;
    }
    const run: B[] = [];
    let origin: number | null = null;
    while (i < pieces.length && pieces[i].block !== undefined) {
      const it = pieces[i] as { block: B; origin: number | null };
      run.push(it.block);
      origin = it.origin;
      i++;
    }
    const text = exportedRun(chunks, eol, run, origin, exportRun);
    if (text === "") continue;
    if (out !== "") {
      const prev = pieces[i - run.length - 1];
      out += gapBeforeRun(out, eol, prev?.chunk !== undefined ? chunks[prev.chunk].kind : null, run[0]);
    }
    lastRun = { text, last: run[run.length - 1], origin };
  }
  if (lastRun) {
    // The page ends as it ended: the blank lines after its last block stay.
    const origin = (lastRun as { origin: number | null }).origin;
    closeRun(null);
    if (loaded.finalNewline) out += eol.repeat(Math.max(1, origin !== null ? trailingNewlines(chunks[origin].text) : 1));
  }
  return out;
}

// A run of blocks as exported, without the white space at its end, in the body's line ends; list
// items edited in an indented list keep its indentation.
function exportedRun<B extends CurrentBlock>(
  chunks: LoadedChunk[],
  eol: string,
  run: B[],
  origin: number | null,
  exportRun: (blocks: B[]) => string,
): string {
  let text = normalize_bullets(exportRun(run)).replace(/\s+$/, "");
  const indent = origin !== null && chunks[origin].kind === "listItem" ? chunks[origin].text.match(/^[ \t]*/)![0] : "";
  if (indent !== "" && run.every((b) => LIST_TYPES.has(b.type))) text = text.replace(/^(?=.)/gm, indent);
  return text.replace(/\r?\n/g, eol);
}

// What goes between the body so far and an exported run: a line end, and a blank line unless
// there is one already, the run's first item goes on a list, or what comes before closes itself.
function gapBeforeRun(out: string, eol: string, prevKind: string | null, first: CurrentBlock): string {
  let gap = out.endsWith("\n") ? "" : eol;
  const tight = prevKind === "listItem" && LIST_TYPES.has(first.type);
  if (!(out + gap).endsWith(eol + eol) && !tight && !(prevKind && CLOSED_KINDS.has(prevKind))) gap += eol;
  return gap;
}

// What goes between an exported run and the chunk after it.
function gapAfterRun(chunks: LoadedChunk[], eol: string, last: CurrentBlock, origin: number | null, nextIsList: boolean): string {
  const trail = origin !== null ? trailingNewlines(chunks[origin].text) : 0;
  if (LIST_TYPES.has(last.type) && nextIsList) return eol.repeat(Math.max(1, Math.min(trail, 2)));
  // A heading or a fenced block edited in place keeps the next block as close as it was.
  const closed = last.type === "heading" || last.type === "codeBlock";
  if (closed && origin !== null && CLOSED_KINDS.has(chunks[origin].kind)) return eol.repeat(Math.max(1, trail));
  return eol.repeat(Math.max(2, trail));
}

function trailingNewlines(text: string): number {
  const tail = text.slice(text.replace(/\s+$/, "").length);
  return (tail.match(/\n/g) ?? []).length;
}

function findLastIndex<T>(list: T[], test: (item: T) => boolean): number {
  for (let i = list.length - 1; i >= 0; i--) if (test(list[i])) return i;
  return -1;
}

// The longest subsequence of `list` (already in chunk order) whose positions increase.
function longestIncreasing<T extends { at: number }>(list: T[]): T[] {
  const tails: number[] = [];
  const back: number[] = new Array(list.length).fill(-1);
  for (let i = 0; i < list.length; i++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[tails[mid]].at < list[i].at) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) back[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const out: T[] = [];
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = back[i]) out.push(list[i]);
  return out.reverse();
}
