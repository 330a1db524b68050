import { blockToNode, type BlockNoteEditor } from "@blocknote/core";
import { BlockFeed, weightOf } from "./block_feed";
import { BlockKeys, type KeyedBlock } from "./block_keys";
import { timed } from "./load_timing";
import {
  BodyComposer,
  groupBlocks,
  joinChunks,
  loadedBody,
  separatorFor,
  withSeparators,
  type LoadedBody,
  type LoadedChunk,
  type SourceChunk,
} from "./markdown_chunks";
import { carryEdit, cutBefore } from "./carry_edit";
import { displayBody, mayDiffer, shownChunks, shownText } from "./display_copy";
import { endBareLinksAtLineBreaks } from "./link_ending";
import { joinTableParts, tableParts } from "./table_parts";
import { outsideHistory, replaceBlocksOutsideHistory } from "./outside_history";
import { definitionsFor, firstPiece, pageDefinitions, pieceChunks, Pieces, PieceSizer, SLICED_FROM, SliceRunner, whenIdle, type Idle } from "./page_slices";

// Blocks are handled as plain data here, whatever the editor's schema.
type Editor = BlockNoteEditor<any, any, any>;
type Block = any;

const CHECK_TEXT: Record<string, boolean> = { "[ ]": false, "[x]": true, "[X]": true };

// What the editor's markdown import gets wrong for this vault's pages, mended on the blocks:
// - a text after a line break starts with a space that the page does not have (outside code);
// - an empty checklist item ("- [ ]" with nothing after it) becomes a bullet reading "[ ]".
export function mendImported(blocks: Block[]): Block[] {
  return blocks.map((block) => {
    // Code keeps its spaces as written.
    const content = block.type === "codeBlock" ? block.content : mendInline(block.content);
    let out = { ...block, content, children: mendImported(block.children ?? []) };
    const only = Array.isArray(out.content) && out.content.length === 1 ? out.content[0] : null;
    if (out.type === "bulletListItem" && only?.type === "text" && only.text.trim() in CHECK_TEXT) {
      out = { ...out, type: "checkListItem", props: { ...out.props, checked: CHECK_TEXT[only.text.trim()] }, content: [] };
    }
    return out;
  });
}

function mendInline(content: unknown): unknown {
  if (Array.isArray(content)) return content.map(mendInline);
  if (content === null || typeof content !== "object") return content;
  const node = content as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(node)) {
    if (key === "text" && node.type === "text" && typeof value === "string") out[key] = value.replace(/\n /g, "\n");
    else if (key === "styles" || key === "props") out[key] = value;
    else out[key] = mendInline(value);
  }
  return out;
}

// The export of an empty checklist item ends at its box; without the space after it the item
// reads back as a bullet.
export function mendExported(markdown: string): string {
  return endBareLinksAtLineBreaks(markdown.replace(/^([^\S\r\n]*[*-] \[[ xX]\])$/gm, "$1 "));
}

// Every text of a block's content and children, in order.
function textsOf(value: unknown, out: string[] = []): string[] {
  if (Array.isArray(value)) value.forEach((v) => textsOf(v, out));
  else if (value !== null && typeof value === "object") {
    const node = value as Record<string, unknown>;
    if (node.type === "text" && typeof node.text === "string") out.push(node.text);
    else for (const key of ["content", "rows", "cells", "children"]) textsOf(node[key], out);
  }
  return out;
}

function fits(editor: Editor, block: Block): boolean {
  try {
    blockToNode(block, editor.pmSchema);
    return true;
  } catch {
    return false;
  }
}

// The editor's markdown import may give a block that the editor cannot take in (a table whose
// cells span over one another): such a block is shown with its cells unspanned, or else as a
// paragraph of its text. Its chunk is still written as read until the user edits it.
export function takeable(editor: Editor, block: Block): Block {
  if (fits(editor, block)) return block;
  if (block.type === "table" && Array.isArray(block.content?.rows)) {
    const rows = block.content.rows.map((row: { cells: unknown[] }) => ({
      ...row,
      cells: row.cells.map((cell: any) =>
        cell?.type === "tableCell" ? { ...cell, props: { ...cell.props, colspan: 1, rowspan: 1 } } : cell,
      ),
    }));
    const unspanned = { ...block, content: { ...block.content, rows } };
    if (fits(editor, unspanned)) return unspanned;
  }
  return { id: block.id, type: "paragraph", content: textsOf(block).join(" ").replace(/\s+/g, " ").trim() };
}

function separatorIndex(prefix: string) {
  return (block: Block): number | null => {
    if (block.type !== "paragraph" || !Array.isArray(block.content) || block.content.length !== 1) return null;
    const text = block.content[0];
    if (text.type !== "text" || !text.text.startsWith(prefix)) return null;
    const k = text.text.slice(prefix.length);
    return /^\d+$/.test(k) ? Number(k) : null;
  };
}

// Chunk kinds that the editor turns into exactly one block, of one of these types.
const ONE_BLOCK: Record<string, string[]> = {
  heading: ["heading"],
  paragraph: ["paragraph"],
  listItem: ["bulletListItem", "numberedListItem", "checkListItem", "toggleListItem"],
  code: ["codeBlock"],
};

function plainText(block: Block): string {
  return Array.isArray(block.content) ? block.content.map((c: { text?: string }) => c.text ?? "").join("") : "";
}

// Whether each chunk is of a kind that the editor turns into one block.
function oneBlockKinds(chunks: SourceChunk[]): boolean {
  // A paragraph holding table rows becomes a table, or a paragraph and a table.
  return chunks.every((c) => c.kind in ONE_BLOCK && !(c.kind === "paragraph" && /^\s*\|/m.test(c.text)));
}

// The blocks of a body read as it stands, grouped one to a chunk; null when they do not line up
// with the chunks one to one, by type and by their first word.
function oneBlockEach(chunks: SourceChunk[], blocks: Block[]): Block[][] | null {
  if (blocks.length !== chunks.length) return null;
  for (let k = 0; k < chunks.length; k++) {
    if (!ONE_BLOCK[chunks[k].kind].includes(blocks[k].type)) return null;
    const word = plainText(blocks[k]).match(/[\p{L}\p{N}]+/u)?.[0];
    if (word && !chunks[k].text.includes(word)) return null;
  }
  return blocks.map((b) => [b]);
}

// A separator between two items of one numbered list makes the second start a list of its own,
// numbered on from the first; read as the body stands it continues the list.
function continueLists(chunks: SourceChunk[], groups: Block[][]): Block[][] {
  return groups.map((group, k) => {
    const first = group[0];
    const sameList = k > 0 && chunks[k].list !== undefined && chunks[k].list === chunks[k - 1].list;
    if (!sameList || first?.type !== "numberedListItem" || first.props?.start === undefined) return group;
    const { start, ...props } = first.props;
    return [{ ...first, props }, ...group.slice(1)];
  });
}

// A body's chunks with the blocks each became, in order.
type Reading = { chunks: SourceChunk[]; groups: Block[][] };

// The order in which a body's chunks are bound to the editor's blocks, for a body parsed now and
// for one shown earlier and cut later alike: one block to each chunk, when every chunk is of a
// kind that makes one block and the body's blocks line up with the chunks; else the general
// reading, which marks where each chunk ends; else the whole body is one chunk. `asItStands`
// gives the blocks of the body read as it stands (null: that reading is skipped), `general` the
// general reading (null where it fails), `whole` the blocks of the whole body.
function readInOrder(
  body: string,
  chunks: SourceChunk[],
  asItStands: (() => Block[]) | null,
  general: () => Reading | null,
  whole: () => Block[],
): Reading {
  if (asItStands && oneBlockKinds(chunks)) {
    const plain = oneBlockEach(chunks, asItStands());
    if (plain) return { chunks, groups: plain };
  }
  const read = general();
  if (read) return read;
  if (body === "") return { chunks: [], groups: [] };
  const shown = shownText(chunks);
  return { chunks: [{ text: body, kind: "paragraph", ...(shown !== body ? { shown } : {}) }], groups: [whole()] };
}

// The general reading: the body parsed with a separator after each chunk, each separator read
// as a paragraph of its own. A separator read into a block joins the chunks around it; one read
// into the last chunk (a fence left open runs to the end) is left out, and all that follows is
// that chunk's. Null when the parser keeps no separator where it was put.
function separatedReading(editor: Editor, body: string, chunks: SourceChunk[]): Reading | null {
  const separator = separatorFor(body);
  const prefix = separator(0).slice(0, -1);
  let last = true;
  for (let attempt = 0; attempt < 4 && chunks.length > 0; attempt++) {
    const marked = withSeparators(chunks, separator, last);
    const parsed = mendImported(editor.tryParseMarkdownToBlocks(marked));
    const { groups, missing } = groupBlocks(parsed, chunks.length, separatorIndex(prefix));
    const joins = missing.filter((k) => k < chunks.length - 1);
    const lastMissing = last && missing.includes(chunks.length - 1);
    if (joins.length === 0 && !lastMissing) return { chunks, groups: continueLists(chunks, groups) };
    if (lastMissing) last = false;
    if (joins.length > 0) chunks = joinChunks(chunks, joins);
  }
  return null;
}

// Parses a body into the editor's blocks, chunk by chunk. `separators` forces the general way
// (the reference that the one-block-each reading is checked against). `definitions` are the
// link definitions of the page that `body` is a piece of.
export function parseChunked(editor: Editor, body: string, separators = false, definitions = ""): Reading {
  const chunks = timed("split", () => pieceChunks(body, definitions, shownChunks));
  const parse = () => mendImported(editor.tryParseMarkdownToBlocks(shownText(chunks)));
  return readInOrder(body, chunks, separators ? null : parse, () => separatedReading(editor, body, chunks), parse);
}

// A body with nothing in it that the editor drops or reshapes (HTML, tables, definitions, quotes)
// is most likely read one block to a chunk: it is shown at once, and cut into chunks a moment
// later, or when a save needs them first.
const RESHAPED = /^ {0,3}(<|\[[^\]]*\]:|>)|\|/m;

// Long enough for the page to be drawn and shown first.
const CUT_DELAY_MS = 1000;

// A piece longer than this many times the length asked for (grown by a block that cannot be
// cut) is put in over several slices.
const HEAVY_PIECE = 2;
// How long a part of a long table read at a time is.
const TABLE_PART = 16 * 1024;

// How long the rest of a long page waits after the user's last edit.
const TYPING_HOLD_MS = 1000;
// How long the rest of a long page waits after its top is shown, while the window draws it.
const FIRST_DRAW_MS = 1500;

// How much of a long page is taken in while the window is idle; beyond it, more comes in as
// the user nears the end of what is in (scrolling, or the caret going down). Every change to
// the editor, a key typed included, costs more the more blocks it holds: a page far longer
// than anyone reads at one sitting stays quick to type in.
const IDLE_LOAD = 256 * 1024;
// How near, in window heights below the screen, the end of what is in counts as near.
const NEAR_END_SCREENS = 3;

// How many chunks a save's preparation takes in at one idle moment (a few milliseconds).
const PREPARED_CHUNKS = 2000;

// A chunk with the content of its blocks as shown in place of their keys: what carrying an edit
// onto its source compares the blocks now with. Made once per chunk.
const chunksAsShown = new WeakMap<LoadedChunk, LoadedChunk>();

// The body composed of the blocks loaded so far, followed by the part still to be loaded, as it
// was read. That part starts a block of its own after a blank line.
function withRest(composed: string, rest: string, eol: string): string {
  if (rest === "" || composed === "") return composed + rest;
  const ending = composed.endsWith(eol + eol) ? "" : composed.endsWith(eol) ? eol : eol + eol;
  return composed + ending + rest;
}

// The HTML of blocks' text, each block's own element left out (the source writes its own), the
// blocks apart by a blank line.
function htmlText(editor: Editor, blocks: Block[]): string {
  return blocks
    .map((block) => {
      const html = editor.blocksToHTMLLossy([block]);
      return (block.children ?? []).length === 0 ? html.replace(/^<([a-z][a-z0-9]*)\b[^>]*>([\s\S]*)<\/\1>$/, "$2") : html;
    })
    .join("\n\n");
}

function withoutIds(block: Block): string {
  return JSON.stringify(block, (key, value) => (key === "id" ? undefined : value));
}

// The editor's document over the source it was loaded from.
// Blocks put in after the last one move nothing on the screen. Where the engine has no scroll
// anchoring (WebKit), the editor keeps the scroll position by hand around every change: it finds
// an element on the screen and lays the page out before and after the change, which costs more
// the more blocks are in (most of a slice's time once a long page is nearly all in). The editor
// does without it where the editor's element says scroll anchoring is there to do it, which an
// append needs none of.
function withoutScrollKeeping(editor: Editor, work: () => void) {
  const style = editor.prosemirrorView?.dom.style as unknown as Record<string, unknown> | undefined;
  if (!style || style.overflowAnchor != null) return work();
  style.overflowAnchor = "auto";
  try {
    work();
  } finally {
    Reflect.deleteProperty(style, "overflowAnchor");
  }
}

export class SourceKeepingDocument {
  private loaded: LoadedBody | null = loadedBody("", []);
  // A body shown as read, with the blocks it became, until it is cut into chunks.
  private uncut: { body: string; blocks: Block[]; chunks?: SourceChunk[] } | null = null;
  private cutLater: ReturnType<typeof setTimeout> | null = null;
  private readonly keys = new BlockKeys();
  // A long body still being loaded in slices: the part not yet in the editor.
  private slices: { pieces: Pieces; runner: SliceRunner; stop: () => void; finishIfTouched: () => void } | null = null;
  // What a save keeps of the last one: the chunks' text joined, the clean chunks found.
  private readonly composer = new BodyComposer<KeyedBlock>();
  // The next step of `prepareSave`, waiting for an idle moment.
  private preparing: (() => void) | null = null;
  // The link definitions of the chunks, joined: an edited block's text is read back with them.
  private definitions: { chunks: readonly LoadedChunk[]; count: number; text: string } | null = null;
  // True while a load puts blocks into the editor: a change that is no edit of the user's.
  inserting = false;

  // `slicing`: from what length a body is loaded in slices, how long its first piece is, how
  // much is loaded while idle before the rest waits for the user to near the end, how a slice
  // waits for an idle moment, and how long the rest waits while the top is drawn (none if not
  // given).
  constructor(
    private readonly editor: Editor,
    private readonly slicing: { from: number; first: number; idleLoad: number; idle: Idle; firstDrawMs?: number } = {
      from: SLICED_FROM,
      first: firstPiece(),
      idleLoad: IDLE_LOAD,
      idle: whenIdle,
      firstDrawMs: FIRST_DRAW_MS,
    },
  ) {
    // The rest of a long page waits while the user types: a slice would hold up a key.
    editor.onChange(() => {
      if (this.inserting) return;
      const slices = this.slices;
      slices?.runner.holdFor(TYPING_HOLD_MS);
      // An edit in a piece still coming in finishes it, once this change is through.
      if (slices) queueMicrotask(() => this.slices === slices && slices.finishIfTouched());
      this.prepareSave();
    });
  }

  // The chunks of the body last loaded, with the blocks each became.
  get chunks(): readonly LoadedChunk[] {
    return this.source().chunks;
  }

  // Replaces every block with the body's.
  load(body: string) {
    if (this.cutLater !== null) clearTimeout(this.cutLater);
    this.cutLater = null;
    this.slices?.runner.stop();
    this.slices?.stop();
    this.slices = null;
    if (body.length > this.slicing.from) return this.loadSliced(body);
    if (!RESHAPED.test(body)) {
      // Read for what the editor is shown only when that may differ; the chunks are kept for the cut.
      const chunks = mayDiffer(body) ? shownChunks(body) : undefined;
      const blocks = timed("parse", () =>
        mendImported(this.editor.tryParseMarkdownToBlocks(chunks ? shownText(chunks) : body)),
      );
      this.show(blocks);
      this.loaded = null;
      this.uncut = { body, blocks: this.editor.document, chunks };
      // Timed from the first frame that shows the page: drawing a long page takes a while.
      const start = () => {
        this.cutLater = setTimeout(() => {
          this.cutLater = null;
          timed("bind", () => this.source());
        }, CUT_DELAY_MS);
      };
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => this.uncut?.body === body && start());
      else start();
      return;
    }
    const { chunks, groups } = timed("parse", () => parseChunked(this.editor, body));
    this.show(groups.flat());
    this.uncut = null;
    this.loaded = timed("bind", () => this.remember(body, chunks, groups));
  }

  // Blocks put in from the page are not the user's edit: undo never takes them back.
  private show(blocks: Block[]) {
    this.inserting = true;
    try {
      timed("show", () => {
        const shown = blocks.length > 0 ? blocks : [{ type: "paragraph" }];
        try {
          replaceBlocksOutsideHistory(this.editor, shown);
        } catch {
          // Blocks are made into the editor's nodes before anything is replaced.
          replaceBlocksOutsideHistory(this.editor, shown.map((b) => takeable(this.editor, b)));
        }
      });
    } finally {
      this.inserting = false;
    }
    this.keys.reset();
    this.keys.remember(this.editor.prosemirrorState.doc);
  }

  private remember(body: string, chunks: SourceChunk[], groups: Block[][]): LoadedBody {
    return loadedBody(body, this.bind(chunks, groups));
  }

  private bind(chunks: SourceChunk[], groups: Block[][]): LoadedChunk[] {
    return chunks.map((chunk, k) => ({
      ...chunk,
      ids: groups[k].map((b) => b.id),
      keys: groups[k].map((b) => this.keys.keyOf(b.id)),
    }));
  }

  // A long body: its first piece shown now, the rest appended a piece at a time while the window
  // is idle. Until the last piece is in, a save writes the part not yet loaded as it was read.
  private loadSliced(body: string) {
    this.uncut = null;
    const pieces = new Pieces(body);
    const { eol, finalNewline } = loadedBody(body, []);
    const chunks: LoadedChunk[] = [];
    let lists = 0;
    const sizer = new PieceSizer();
    // A piece's links may be defined in another piece.
    const definitions = timed("definitions", () => pageDefinitions(body));
    // List numbers count the body's lists, not the piece's.
    const counted = (read: SourceChunk[]) => {
      const base = lists;
      const out = read.map((c) => (c.list === undefined ? c : { ...c, list: c.list + base }));
      for (const c of out) if (c.list !== undefined) lists = Math.max(lists, c.list + 1);
      return out;
    };
    const parse = (piece: string) =>
      timed("parse", () => parseChunked(this.editor, piece, false, definitionsFor(piece, definitions)), { bytes: piece.length });
    const settle = (feed: BlockFeed, read: SourceChunk[], groups: Block[][]) => {
      this.keys.settle(feed.shown(this.editor.prosemirrorState.doc));
      chunks.push(...this.bind(read, groups));
      pieces.settle();
      this.loaded = { chunks, eol, finalNewline: pieces.allIn ? finalNewline : true };
    };
    // A piece too heavy for one slice (one markdown block of hundreds of cells or items), read
    // and put in over the slices after it was taken; it counts as loaded once all of it is in.
    let coming: { step: () => void; finishIfTouched: () => void } | null = null;
    // Its blocks put in a part at a time, each part as heavy as a piece of the length asked for.
    const feedOver = (blocks: Block[], read: SourceChunk[], groups: Block[][], share: number) => {
      const nodes = this.nodesOf(blocks);
      const weight = (nodes.reduce((w, n) => w + weightOf(n), 0) * share) / Math.max(1, shownText(read).length);
      const feed = new BlockFeed(nodes, weight);
      const batch = new PieceSizer(weight, 1, Infinity);
      this.keys.hold(feed.ids);
      const step = (budget = batch.next()) => {
        const start = performance.now();
        const put = timed("append", () => this.append(feed, budget));
        batch.record(put, performance.now() - start);
        if (!feed.done) return;
        coming = null;
        settle(feed, read, groups);
      };
      coming = { step, finishIfTouched: () => feed.touched(this.editor.prosemirrorState.doc) && step(Infinity) };
    };
    // One long HTML table: read a run of rows at a time, then put in. The comment lines before it
    // are chunks of their own that show nothing.
    const readTable = (piece: string, { comments, table, parts }: NonNullable<ReturnType<typeof tableParts>>, share: number) => {
      const read: Block[][] = [];
      const step = () => {
        // The comments go with the first part: read with it, they must give no block.
        const part = (read.length === 0 ? comments.join("") : "") + parts[read.length];
        read.push(timed("parse", () => this.editor.tryParseMarkdownToBlocks(part), { bytes: part.length }));
        if (read.length < parts.length) return;
        const joined = joinTableParts(read);
        if (joined) {
          const blocks = mendImported([joined]);
          const html = [...comments, table].map((text): SourceChunk => ({ text, kind: "html" }));
          return feedOver(blocks, html, [...comments.map(() => []), blocks], share);
        }
        // Read otherwise in parts than whole: read whole.
        const whole = parse(piece);
        feedOver(whole.groups.flat(), counted(whole.chunks), whole.groups, share);
      };
      coming = { step, finishIfTouched: () => {} };
    };
    const finishIfTouched = () => coming?.finishIfTouched();
    const loadPiece = (least: number, first: boolean) => {
      if (coming) return coming.step();
      if (pieces.done) return;
      const most = first ? Infinity : HEAVY_PIECE * least;
      const piece = pieces.next(least, undefined, most);
      if (piece.length > most) {
        const parts = tableParts(piece, TABLE_PART);
        if (parts) return readTable(piece, parts, least);
      }
      const start = performance.now();
      const parsed = parse(piece);
      const read = counted(parsed.chunks);
      if (first) {
        this.show(parsed.groups.flat());
        chunks.push(...this.bind(read, parsed.groups));
        pieces.settle();
        this.loaded = { chunks, eol, finalNewline: pieces.allIn ? finalNewline : true };
        return;
      }
      if (piece.length > most) return feedOver(parsed.groups.flat(), read, parsed.groups, least);
      const feed = new BlockFeed(this.nodesOf(parsed.groups.flat()));
      timed("append", () => this.append(feed, Infinity));
      sizer.record(piece.length, performance.now() - start);
      settle(feed, read, parsed.groups);
    };
    loadPiece(this.slicing.first, true);
    const wanted = () => coming !== null || body.length - pieces.rest().length < this.slicing.idleLoad || this.nearEnd();
    const onScroll = () => this.nearEnd() && runner.wake();
    // A key, a click or a drag in the editor may move the caret natively, and the editor reads
    // the caret only at the next selection change: a slice put in before that would put the
    // caret back where it was. The slices wait as they do for typing.
    const onInput = (e: Event) => {
      const pressed = e.type !== "pointermove" || (e as PointerEvent).buttons !== 0;
      if (pressed && this.editor.domElement?.contains(e.target as Node)) runner.holdFor(TYPING_HOLD_MS);
    };
    const listeners: [string, (e: Event) => void][] = [
      ["scroll", onScroll],
      ["keydown", onInput],
      ["pointerdown", onInput],
      ["pointermove", onInput],
    ];
    const unlisten = () => listeners.forEach(([type, f]) => document.removeEventListener(type, f, true));
    const runner = new SliceRunner(
      pieces,
      () => timed("slice", () => loadPiece(sizer.next(), false)),
      this.slicing.idle,
      () => {
        unlisten();
        if (this.slices?.runner === runner) this.slices = null;
      },
      wanted,
    );
    // Scroll events do not bubble; caught on the way down they come from any scrolling box.
    listeners.forEach(([type, f]) => document.addEventListener(type, f, { capture: true, passive: true }));
    this.slices = { pieces, runner, stop: unlisten, finishIfTouched };
    // The rest waits until the top has been drawn: pieces put in meanwhile cost two to four
    // times as much and make the first frames long. The first piece fills about a screen.
    runner.holdFor(this.slicing.firstDrawMs ?? 0);
    runner.start();
  }

  // Whether the last block in the editor is on the screen or a few screens below it.
  private nearEnd(): boolean {
    const last = this.editor.domElement?.querySelector(":scope > .bn-block-group")?.lastElementChild;
    if (!last || typeof window === "undefined") return true;
    return last.getBoundingClientRect().top < window.innerHeight * (1 + NEAR_END_SCREENS);
  }

  // The editor's nodes for blocks; a block the editor refuses is made takeable.
  private nodesOf(blocks: Block[]) {
    const node = (b: Block) => blockToNode(b, this.editor.pmSchema);
    return blocks.map((b) => {
      try {
        return node(b);
      } catch {
        return node(takeable(this.editor, b));
      }
    });
  }

  // The next part of a piece's blocks (as heavy as `budget` allows) put in, outside the undo
  // history: the load's, not the user's. Returns the weight put.
  private append(feed: BlockFeed, budget: number): number {
    this.inserting = true;
    try {
      let weight = 0;
      withoutScrollKeeping(this.editor, () =>
        outsideHistory(this.editor, () => this.editor.transact((tr) => (weight = feed.feed(tr, budget)))),
      );
      feed.note(this.editor.prosemirrorState.doc);
      return weight;
    } finally {
      this.inserting = false;
    }
  }

  // The loaded body's chunks; a body shown uncut is cut now, against the blocks it was shown as.
  private source(): LoadedBody {
    if (this.loaded) return this.loaded;
    const { body, blocks } = this.uncut!;
    // The blocks shown are the body read as it stands; the general reading must give those very
    // blocks, else the body is one chunk.
    const sameAsShown = (): Reading | null => {
      const reference = parseChunked(this.editor, body, true);
      const flat = reference.groups.flat();
      if (flat.length !== blocks.length || !flat.every((b, i) => withoutIds(b) === withoutIds(blocks[i]))) return null;
      let at = 0;
      return { chunks: reference.chunks, groups: reference.groups.map((g) => blocks.slice(at, (at += g.length))) };
    };
    const { chunks, groups } = readInOrder(body, this.uncut!.chunks ?? shownChunks(body), () => blocks, sameAsShown, () => blocks);
    // Keyed by the blocks as shown then, not as they are now: an edit since makes them differ.
    this.loaded = loadedBody(body, this.bind(chunks, groups));
    this.uncut = null;
    return this.loaded;
  }

  // What the save after an edit would work out from the chunks first, taken in while the window
  // is idle, a few thousand chunks at a time.
  private prepareSave() {
    if (this.preparing || !this.loaded) return;
    const step = () => {
      this.preparing = null;
      if (this.loaded && this.composer.prepare(this.loaded, (id) => this.keys.shownNode(id), PREPARED_CHUNKS)) {
        this.preparing = this.slicing.idle(step);
      }
    };
    this.preparing = this.slicing.idle(step);
  }

  // The body to write: the source of every chunk the user left alone, the same with the user's
  // change carried onto it for a chunk edited in place, the editor's export of the rest.
  body(): string {
    this.slices?.finishIfTouched();
    return timed("save body", () => this.composed());
  }

  private asShown(chunk: LoadedChunk): LoadedChunk {
    let shown = chunksAsShown.get(chunk);
    if (!shown) {
      const doc = this.editor.prosemirrorState.doc;
      shown = { ...chunk, keys: chunk.ids.map((id) => this.keys.shownContent(id, doc)) };
      chunksAsShown.set(chunk, shown);
    }
    return shown;
  }

  private composed(): string {
    const source = this.source();
    const current = this.keys.list(this.editor);
    const exportBlocks = (blocks: Block[]) => mendExported(this.editor.blocksToMarkdownLossy(blocks));
    // An HTML block is far from the editor's markdown of it: a word may match at the wrong place
    // (in an attribute), so its merged text must read back as the user's blocks. Other chunks are
    // not checked: read alone, out of their page, they often read otherwise.
    const definitions = () => {
      if (this.definitions?.chunks !== source.chunks || this.definitions.count !== source.chunks.length) {
        const text = source.chunks.filter((c) => c.kind === "definition").map((c) => c.text).join("");
        this.definitions = { chunks: source.chunks, count: source.chunks.length, text };
      }
      return this.definitions.text;
    };
    const readBack = (text: string) =>
      mendImported(this.editor.tryParseMarkdownToBlocks(displayBody(`${text.replace(/\s*$/, "")}\n\n${definitions()}`)));
    // A text's own blocks, read as `readBack` reads them, without the definitions' after them.
    let definitionBlocks: number | undefined;
    const readAlone = (text: string) => {
      definitionBlocks ??= definitions() === "" ? 0 : readBack("").length;
      const read = readBack(text);
      return read.slice(0, read.length - definitionBlocks);
    };
    const composed = this.composer.compose(
      source,
      current,
      (id) => this.keys.shownNode(id),
      (run) => exportBlocks(run.map((r) => r.block)),
      (chunk, run) =>
        chunk.kind === "html"
          ? carryEdit(this.asShown(chunk), run.map((r) => r.block), exportBlocks, readBack, (blocks) => htmlText(this.editor, blocks))
          : carryEdit(this.asShown(chunk), run.map((r) => r.block), exportBlocks),
      (chunk, run, at) => cutBefore(chunk.text, run.map((r) => r.block), at, readAlone),
    );
    return this.slices ? withRest(composed, this.slices.pieces.rest(), source.eol) : composed;
  }
}
