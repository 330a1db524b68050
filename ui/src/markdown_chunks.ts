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

// The editor's top-level blocks as a save reads them: block i's id and key, without making more
// of it; `same(i)` is an object that stays the same for as long as block i does (and with it
// its id and key); `slice` gives blocks as `composeBody` takes them.
export interface BlockList<B extends CurrentBlock> {
  readonly length: number;
  id(i: number): string;
  key(i: number): string;
  same(i: number): unknown;
  slice(from: number, to: number): B[];
}

// What a save works out from the chunks alone, once: their text joined, where each one's text
// and blocks start, which chunk owns each block, and the object each block was when bound. A
// long page's chunks grow as its pieces come in: the table takes in those added since.
class ChunkTable {
  count = 0;
  text = "";
  readonly textAt = [0];
  readonly blockAt = [0];
  readonly owner = new Map<string, number>();
  readonly objects: unknown[] = [];
  // False when some chunk's source is line ends alone (it cannot stand for the text before an
  // edit) or two chunks own one block: every save composes the whole body then.
  sound = true;
  finalNewline: boolean;

  constructor(readonly loaded: LoadedBody) {
    this.finalNewline = loaded.finalNewline;
  }

  get chunks(): LoadedChunk[] {
    return this.loaded.chunks;
  }

  // Whether this is the table of `loaded`'s chunks: the same list, as it was or grown since.
  of(loaded: LoadedBody): boolean {
    return loaded.chunks === this.chunks && loaded.eol === this.loaded.eol && loaded.chunks.length >= this.count;
  }

  // Takes in the chunks up to `limit`.
  extend(limit: number, asLoaded: (id: string) => unknown) {
    const texts: string[] = [];
    for (let c = this.count; c < limit; c++) {
      const chunk = this.chunks[c];
      texts.push(chunk.text);
      this.textAt.push(this.textAt[c] + chunk.text.length);
      this.blockAt.push(this.blockAt[c] + chunk.ids.length);
      for (const id of chunk.ids) {
        if (this.owner.has(id)) this.sound = false;
        this.owner.set(id, c);
        this.objects.push(asLoaded(id));
      }
      if (chunk.ids.length > 0 && !/[^\r\n]/.test(chunk.text)) this.sound = false;
    }
    this.text += texts.join("");
    this.count = Math.max(this.count, limit);
  }
}

// Whether chunk c's blocks stand at `at`, side by side, each with its id and its key as loaded.
function cleanAt<B extends CurrentBlock>(chunk: LoadedChunk, blocks: BlockList<B>, at: number): boolean {
  if (at < 0 || at + chunk.ids.length > blocks.length) return false;
  for (let j = 0; j < chunk.ids.length; j++) {
    if (blocks.id(at + j) !== chunk.ids[j] || blocks.key(at + j) !== chunk.keys[j]) return false;
  }
  return true;
}

// A stretch of the body that a save works out again: chunks from..to (with the chunks that
// became no block among them), the blocks first..end in their place. The chunk before it and the
// chunk at `to` are clean chunks of blocks (where there is one), and so is every chunk outside
// the stretches, its blocks side by side in their place.
interface Stretch {
  from: number;
  to: number;
  first: number;
  end: number;
  // What the stretch came to, while its blocks and those of the chunks on its ends are the same.
  text?: string;
}

// What is compared of the blocks of an earlier save.
type Sameness = { readonly length: number; same(i: number): unknown };

// The body of `composeBody`, worked out again only where the blocks changed since the last save.
//
// Around stretches of clean chunks (each chunk's blocks there, side by side and in their place,
// unchanged), `composeBody` writes those chunks as read, in order, with the chunks that became
// no block among them, whatever happens between them: the blocks between belong to the chunks
// between alone, so every position a pass compares keeps its order; the chunks kept are the
// longest increasing run of each part, one part after the other; a chunk that became no block
// goes by the chunks of blocks on its sides. What the blocks between read of what is around them
// is the clean chunk before them (the origin of a block typed right after it, the line ends after
// it) and the clean chunk after them. So the body is the text of the clean chunks, joined once,
// and between them `composeBody` of each changed stretch with those two chunks on its ends, less
// their text. The stretches are the last save's, moved by what changed since: the blocks that
// are the same objects as then are as clean as then.
export class BodyComposer<B extends CurrentBlock> {
  private table: ChunkTable | null = null;
  // The blocks of the last save, the chunks taken in then, and the stretches found.
  private last: { blocks: Sameness; count: number; stretches: Stretch[] } | null = null;

  // Takes in up to `most` chunks that the next save would take in first; whether more remain.
  // `asLoaded` as for `compose`.
  prepare(loaded: LoadedBody, asLoaded: (id: string) => unknown, most: number): boolean {
    this.tableOf(loaded);
    const table = this.table!;
    table.extend(Math.min(loaded.chunks.length, table.count + most), asLoaded);
    return table.count < loaded.chunks.length;
  }

  private tableOf(loaded: LoadedBody) {
    if (!this.table?.of(loaded)) {
      this.table = new ChunkTable(loaded);
      this.last = null;
    }
  }

  // `asLoaded(id)`: the object that `same` gave for block `id` when the chunks were bound.
  compose(
    loaded: LoadedBody,
    blocks: BlockList<B>,
    asLoaded: (id: string) => unknown,
    exportRun: (blocks: B[]) => string,
    carry?: (chunk: LoadedChunk, blocks: B[]) => string | null,
    cut?: (chunk: LoadedChunk, blocks: B[], at: number) => [string, string] | null,
  ): string {
    this.tableOf(loaded);
    const table = this.table!;
    table.extend(loaded.chunks.length, asLoaded);
    const whole = () => {
      this.last = null;
      return composeBody(loaded, blocks.slice(0, blocks.length), exportRun, carry, cut);
    };
    if (!table.sound) return whole();
    if (table.finalNewline !== loaded.finalNewline) {
      // Only a stretch that ends the body writes its end.
      table.finalNewline = loaded.finalNewline;
      for (const s of this.last?.stretches ?? []) if (s.to === this.last!.count) s.text = undefined;
    }
    const asBound = { length: table.objects.length, same: (i: number) => table.objects[i] };
    const last = this.last ? grown(table, this.last) : { blocks: asBound, stretches: [] };
    const stretches = changedStretches(table, last.blocks, last.stretches, blocks);
    this.last = { blocks, count: table.count, stretches };
    const { chunks } = loaded;
    const textOf = (from: number, to: number) => table.text.slice(table.textAt[from], table.textAt[to]);
    let out = "";
    let at = 0;
    for (const s of stretches) {
      const from = s.from > 0 ? s.from - 1 : s.from;
      const to = s.to < chunks.length ? s.to + 1 : s.to;
      if (s.text === undefined) {
        const first = s.first - (s.from > from ? chunks[from].ids.length : 0);
        const end = s.end + (to > s.to ? chunks[s.to].ids.length : 0);
        const middle = blocks.slice(first, end);
        // A block between that a chunk outside owns (two blocks of one id): not apart after all.
        for (const b of middle) {
          const c = table.owner.get(b.id);
          if (c !== undefined && (c < from || c >= to)) return whole();
        }
        const text = composeBody({ ...loaded, chunks: chunks.slice(from, to) }, middle, exportRun, carry, cut);
        const before = textOf(from, s.from);
        const after = textOf(s.to, to);
        if (!text.startsWith(before) || !text.endsWith(after) || text.length < before.length + after.length) return whole();
        s.text = text.slice(before.length, text.length - after.length);
      }
      out += textOf(at, s.from) + s.text;
      at = s.to;
    }
    return out + textOf(at, chunks.length);
  }
}

// The last save's blocks and stretches with the chunks taken in since: their blocks, as bound,
// follow the last save's blocks, as they follow them in the editor. A stretch that ended the
// body now ends before the first of those chunks with blocks. What the stretches came to is
// worked out again: an edit is carried with the page's link definitions, and more may have come.
function grown(table: ChunkTable, last: { blocks: Sameness; count: number; stretches: Stretch[] }) {
  if (last.count === table.count) return last;
  const { blocks, count } = last;
  const from = table.blockAt[count];
  const stretches = last.stretches.map((s) => {
    let to = s.to;
    if (to === count) while (to < table.count && table.chunks[to].ids.length === 0) to++;
    return { from: s.from, to, first: s.first, end: s.end };
  });
  const same = (i: number) => (i < blocks.length ? blocks.same(i) : table.objects[from + i - blocks.length]);
  return { blocks: { length: blocks.length + table.objects.length - from, same }, count: table.count, stretches };
}

// The stretches to work out again: the last save's, and one over what changed since (the blocks
// that are not the same objects as then), joined with those it meets, narrowed to its chunks that
// are not clean.
function changedStretches<B extends CurrentBlock>(table: ChunkTable, before: Sameness, old: Stretch[], now: BlockList<B>): Stretch[] {
  const { chunks } = table;
  const m = table.count;
  const n0 = before.length;
  const n = now.length;
  let p = 0;
  while (p < n0 && p < n && before.same(p) === now.same(p)) p++;
  if (p === n0 && p === n) return old;
  let q = 0;
  while (q < n0 - p && q < n - p && before.same(n0 - 1 - q) === now.same(n - 1 - q)) q++;
  const delta = n - n0;
  const r = n0 - q;
  // Where position `pos` of the last save lies: in stretch k, or in the clean part after stretch
  // k (k = -1: before the first), whose blocks stand `offset` places from the chunks' count.
  const place = (pos: number) => {
    let k = -1;
    while (k + 1 < old.length && old[k + 1].first <= pos) k++;
    if (k >= 0 && pos < old[k].end) return { k, inside: true, offset: 0 };
    return { k, inside: false, offset: k >= 0 ? old[k].end - table.blockAt[old[k].to] : 0 };
  };
  // The low end: the chunk holding the first changed block, and the chunks of no block before it.
  const lo = place(p);
  let from: number;
  let first: number;
  let low = lo.k + 1; // the first old stretch taken in
  if (lo.inside) {
    ({ from, first } = old[lo.k]);
    low = lo.k;
  } else {
    from = upperBound(table.blockAt, p - lo.offset, m);
    while (from > 0 && chunks[from - 1].ids.length === 0) from--;
    if (lo.k >= 0 && from <= old[lo.k].to) {
      ({ from, first } = old[lo.k]);
      low = lo.k;
    } else first = table.blockAt[from] + lo.offset;
  }
  // The high end: the first clean chunk of blocks from the first block unchanged after the change.
  let to: number;
  let end: number;
  let high: number; // the first old stretch after those taken in
  if (r >= n0) {
    to = m;
    end = n;
    high = old.length;
  } else {
    const hi = place(r);
    if (hi.inside) {
      to = old[hi.k].to;
      end = old[hi.k].end + delta;
      high = hi.k + 1;
    } else {
      const g = r - hi.offset;
      to = upperBound(table.blockAt, g, m);
      if (table.blockAt[to] < g) to++;
      while (to < m && chunks[to].ids.length === 0) to++;
      high = hi.k + 1;
      if (high < old.length && old[high].from <= to) {
        to = old[high].to;
        end = old[high].end + delta;
        high++;
      } else end = to < m ? table.blockAt[to] + hi.offset + delta : n;
    }
  }
  // Narrowed from both ends to the chunks that are not clean.
  for (let c = from; c < to; c++) {
    if (chunks[c].ids.length === 0) continue;
    const at = first + table.blockAt[c] - table.blockAt[from];
    if (at + chunks[c].ids.length > end || !cleanAt(chunks[c], now, at)) break;
    first = at + chunks[c].ids.length;
    from = c + 1;
  }
  for (let c = to - 1; c >= from; c--) {
    if (chunks[c].ids.length === 0) continue;
    const at = end - (table.blockAt[to] - table.blockAt[c]);
    if (at < first || !cleanAt(chunks[c], now, at)) break;
    end = at;
    to = c;
  }
  return [
    ...old.slice(0, low),
    ...splitAtClean(table, { from, to, first, end }, now),
    ...old.slice(high).map((s) => (delta === 0 ? s : { ...s, first: s.first + delta, end: s.end + delta })),
  ];
}

// A stretch cut at each of its chunks that is clean where it stands, with the blocks before it
// all of chunks before it (or of none) and those after it all of chunks after it; the parts
// left with neither a block nor a chunk of blocks are dropped.
function splitAtClean<B extends CurrentBlock>(table: ChunkTable, stretch: Stretch, now: BlockList<B>): Stretch[] {
  const { chunks } = table;
  const { from, to, first, end } = stretch;
  const out: Stretch[] = [];
  const add = (s: Stretch) => {
    if (s.first < s.end || table.blockAt[s.from] < table.blockAt[s.to]) out.push(s);
  };
  const length = end - first;
  const position = new Map<string, number>();
  // The highest chunk owning a block before each block of the stretch, the lowest from it on.
  const highestBefore = new Int32Array(length + 1).fill(-1);
  const lowestFrom = new Int32Array(length + 1).fill(chunks.length);
  for (let i = 0; i < length; i++) {
    const id = now.id(first + i);
    position.set(id, first + i);
    highestBefore[i + 1] = Math.max(highestBefore[i], table.owner.get(id) ?? -1);
  }
  for (let i = length - 1; i >= 0; i--) {
    lowestFrom[i] = Math.min(lowestFrom[i + 1], table.owner.get(now.id(first + i)) ?? chunks.length);
  }
  let partFrom = from;
  let partFirst = first;
  for (let c = from; c < to; c++) {
    const chunk = chunks[c];
    const at = chunk.ids.length > 0 ? position.get(chunk.ids[0]) : undefined;
    if (at === undefined || at < partFirst || at + chunk.ids.length > end) continue;
    if (highestBefore[at - first] >= c || lowestFrom[at - first + chunk.ids.length] <= c || !cleanAt(chunk, now, at)) continue;
    add({ from: partFrom, to: c, first: partFirst, end: at });
    partFrom = c + 1;
    partFirst = at + chunk.ids.length;
  }
  add({ from: partFrom, to, first: partFirst, end });
  return out;
}

// The last index i in [0, limit] with sorted[i] <= value.
function upperBound(sorted: number[], value: number, limit: number): number {
  let lo = 0;
  let hi = limit;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (sorted[mid] <= value) lo = mid;
    else hi = mid - 1;
  }
  return lo;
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
