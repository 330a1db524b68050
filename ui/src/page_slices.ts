import type { SourceChunk } from "./markdown_chunks";

// A long page is loaded into the editor in slices: the top of the page at once, the rest a piece
// at a time while the window is idle, so that no frame waits for the whole page to be parsed and
// drawn. A piece is a run of whole top-level markdown blocks that reads the same on its own as
// inside the page (see `nextCut`).

// Bodies longer than this are loaded in slices.
export const SLICED_FROM = 48 * 1024;
// The first piece: about a window of text, so that the open draws no more than it shows (a
// window 600 pixels high holds about 3 KB); a taller window gets more.
export const FIRST_PIECE = 3 * 1024;
const FIRST_PIECE_HEIGHT = 600;

export function firstPiece(height = typeof window !== "undefined" ? window.innerHeight : 0): number {
  return Math.max(FIRST_PIECE, Math.round((FIRST_PIECE * height) / FIRST_PIECE_HEIGHT));
}
// Later pieces start this long and grow or shrink to fill a slice's time, within bounds. In
// WebKit a piece costs about 4 ms a kilobyte to parse and 9 to put into the editor and lay out,
// but one piece may cost five times what the one before it did a kilobyte (code reads fast,
// links and lists slowly): the largest piece is one that stays within a frame at the dearest.
// The first of them starts at the least: the page's first parse after the top costs the most.
export const PIECE = 2 * 1024;
const MIN_PIECE = 2 * 1024;
const MAX_PIECE = 8 * 1024;
// The time a slice may take, well under a frame of 50 ms.
export const SLICE_MS = 24;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// HTML blocks that run over blank lines, until their end marker.
const HTML_RUNS: [RegExp, RegExp][] = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];
// A line that goes on a list rather than start a block after it.
const LIST_MARKER = /^([-+*]|\d{1,9}[.)])([ \t]|$)/;

// What a scan of the lines is inside of: nothing, a fenced block (its fence), or an HTML block
// that runs until its end marker.
type Open = null | { fence: string } | { end: RegExp };

function step(open: Open, line: string): Open {
  if (open && "fence" in open) {
    const close = line.match(FENCE);
    const closes = close && close[1][0] === open.fence[0] && close[1].length >= open.fence.length;
    return closes && line.slice(close[0].length).trim() === "" ? null : open;
  }
  if (open) return open.end.test(line) ? null : open;
  const fence = line.match(FENCE);
  // A backtick fence's info string holds no backtick.
  if (fence && !(fence[1][0] === "`" && line.slice(fence[0].length).includes("`"))) return { fence: fence[1] };
  if (line.trimStart().startsWith("<")) {
    for (const [start, end] of HTML_RUNS) {
      if (start.test(line)) return end.test(line.slice(line.indexOf("<") + 1)) ? null : { end };
    }
  }
  return null;
}

// The offset of the first place at or after `from + least` where the body can be cut: the start
// of a line at the left margin that begins a paragraph, heading, quote or table after a blank
// line, outside fenced and HTML blocks. Such a line ends every list, quote and paragraph before
// it, so the blocks on each side read the same apart as together. Returns the body's length when
// there is no such place. `from` must itself be such a place (or 0).
export function nextCut(body: string, from: number, least: number): number {
  let open: Open = null;
  let blank = true;
  let at = from;
  while (at < body.length) {
    const end = body.indexOf("\n", at);
    const next = end < 0 ? body.length : end + 1;
    const line = body.slice(at, end < 0 ? body.length : end).replace(/\r$/, "");
    if (open === null && blank && at - from >= least && /^[^\s]/.test(line) && !LIST_MARKER.test(line)) return at;
    open = step(open, line);
    blank = open === null && line.trim() === "";
    at = next;
  }
  return body.length;
}

// Whether a piece's last block stays open to its end (a fence or HTML block never closed), so
// that in the page it would run on into the next piece.
export function runsOn(piece: string): boolean {
  let open: Open = null;
  for (const line of piece.split("\n")) open = step(open, line.replace(/\r$/, ""));
  return open !== null;
}

const DEFINITION_LINE = /^ {0,3}\[((?:[^\]\\\n]|\\.)+)\]:/;

function labelOf(text: string): string {
  return text.trim().replace(/\s+/g, " ").toLowerCase();
}

// The line that starts at `at`, without its line end, and where the line after it starts.
function lineAt(body: string, at: number): [string, number] {
  const end = body.indexOf("\n", at);
  return end < 0 ? [body.slice(at).replace(/\r$/, ""), body.length] : [body.slice(at, end).replace(/\r$/, ""), end + 1];
}

// Outside any block only the lines that may be a definition or open a fenced or HTML block
// matter; inside a fence only the fence lines; inside an HTML block only the lines holding its end.
const HTML_ENDS = new Map(HTML_RUNS.map(([, end]) => [end, new RegExp(end.source, `${end.flags}g`)]));

// Whether the line at `at` starts, after up to three spaces, with a fence or, unless
// `fencesOnly`, with "[" or with the "<" of an HTML block that runs over blank lines.
function mayMatter(body: string, at: number, fencesOnly: boolean): boolean {
  let i = at;
  while (i < at + 3 && body.charCodeAt(i) === 32) i++;
  const c = body[i];
  if (c === "`" || c === "~") return body.startsWith(c.repeat(3), i);
  if (fencesOnly) return false;
  return c === "[" || (c === "<" && /[!?pst]/i.test(body[i + 1] ?? ""));
}

// The start of the next line from `at` (a line start) that matters in a scan that is `open`,
// -1 when there is none.
function nextLineThatMatters(body: string, at: number, open: Open): number {
  if (open !== null && !("fence" in open)) {
    const end = HTML_ENDS.get(open.end)!;
    end.lastIndex = at;
    const found = end.exec(body);
    return found ? body.lastIndexOf("\n", found.index - 1) + 1 : -1;
  }
  for (let line = at; line < body.length; ) {
    if (mayMatter(body, line, open !== null)) return line;
    const end = body.indexOf("\n", line);
    if (end < 0) return -1;
    line = end + 1;
  }
  return -1;
}

// The link reference definition lines of a body by label, outside fenced and HTML blocks (a
// title on the next line kept with its definition): a piece's links may be defined in another
// piece. The scan jumps from line to line that matters, so a long page costs little.
export function pageDefinitions(body: string): Map<string, string> {
  const found = new Map<string, string>();
  if (!/^ {0,3}\[/m.test(body)) return found;
  let open: Open = null;
  let at = 0;
  while (at < body.length) {
    const start = nextLineThatMatters(body, at, open);
    if (start < 0) break;
    const [line, next] = lineAt(body, start);
    const match = open === null ? line.match(DEFINITION_LINE) : null;
    if (match) {
      const [following] = lineAt(body, next);
      const label = labelOf(match[1]);
      if (!found.has(label)) found.set(label, /^\s+["'(]/.test(following) ? `${line}\n${following}` : line);
    }
    open = step(open, line);
    at = next;
  }
  return found;
}

// The definitions that a piece's bracketed texts may refer to.
export function definitionsFor(piece: string, definitions: ReadonlyMap<string, string>): string {
  if (definitions.size === 0) return "";
  const lines = new Set<string>();
  for (const m of piece.matchAll(/\[((?:[^\]\\\n]|\\.)+)\]/g)) {
    const line = definitions.get(labelOf(m[1]));
    if (line !== undefined) lines.add(line);
  }
  return [...lines].join("\n");
}

// The chunks of a piece as the whole page reads them: `read` (which cuts a body into chunks)
// reads the piece with the page's definitions after it, so that its references to them are
// links; the chunks of the definitions are left out again.
export function pieceChunks(piece: string, definitions: string, read: (body: string) => SourceChunk[]): SourceChunk[] {
  if (definitions === "") return read(piece);
  const joint = /\n[ \t]*\r?\n$/.test(piece) ? "" : "\n\n";
  const out: SourceChunk[] = [];
  let at = 0;
  for (const chunk of read(`${piece}${joint}${definitions}\n`)) {
    if (at >= piece.length) break;
    const text = chunk.text.slice(0, piece.length - at);
    const cut = chunk.text.length - text.length;
    at += chunk.text.length;
    if (cut === 0) out.push(chunk);
    else out.push({ ...chunk, text, ...(chunk.shown !== undefined ? { shown: chunk.shown.slice(0, -cut) } : {}) });
  }
  return out;
}

// The pieces of a body, cut one at a time as the load asks for them. A piece is taken by `next`
// and counts as loaded once `settle` says all of it is in.
export class Pieces {
  private at = 0;
  private settled = 0;

  constructor(readonly body: string) {}

  // Whether every piece has been taken.
  get done(): boolean {
    return this.at >= this.body.length;
  }

  // Whether every piece is in.
  get allIn(): boolean {
    return this.settled >= this.body.length;
  }

  // What is not yet in: the piece still coming in, if any, and the pieces after it.
  rest(): string {
    return this.body.slice(this.settled);
  }

  // The pieces taken so far are all in.
  settle() {
    this.settled = this.at;
  }

  // The next piece of at least `least` characters (or the rest of the body); `fits` is asked
  // whether a piece can stand on its own, and is grown to the next cut until it can. A piece
  // that would be longer than `most` because of a run between two cuts longer than that (one
  // markdown block: a table, a list) ends before that run, or is that run alone.
  next(least: number, fits: (piece: string) => boolean = (p) => !runsOn(p), most = Infinity): string {
    let end = nextCut(this.body, this.at, least);
    while (end < this.body.length && !fits(this.body.slice(this.at, end))) end = nextCut(this.body, end, 1);
    if (end - this.at > most) end = this.beforeLongRun(end, most, fits);
    const piece = this.body.slice(this.at, end);
    this.at = end;
    return piece;
  }

  // Where a piece from here to `end` ends instead: before the first run between two cuts that is
  // longer than `most`, or after that run when it comes first; `end` when no such place stands
  // on its own.
  private beforeLongRun(end: number, most: number, fits: (piece: string) => boolean): number {
    for (let from = this.at; from < end; ) {
      const to = Math.min(end, nextCut(this.body, from, 1));
      if (to - from > most) {
        const cut = from > this.at ? from : to;
        return fits(this.body.slice(this.at, cut)) ? cut : end;
      }
      from = to;
    }
    return end;
  }
}

export type Idle = (work: (deadline: { timeRemaining(): number }) => void) => () => void;

// Runs `work` once a frame has been drawn and the window is idle (or soon after the frame, where
// idle callbacks are not offered): the piece shown last is on the screen before the next comes.
export const whenIdle: Idle = (work) => {
  const w = globalThis as {
    requestIdleCallback?: (f: (d: { timeRemaining(): number }) => void, o?: object) => number;
    cancelIdleCallback?: (h: number) => void;
  };
  let cancelled = false;
  let cancelIdle = () => {};
  const afterFrame = () => {
    if (cancelled) return;
    if (typeof w.requestIdleCallback === "function") {
      const handle = w.requestIdleCallback(work, { timeout: 100 });
      cancelIdle = () => w.cancelIdleCallback?.(handle);
    } else {
      const handle = setTimeout(() => work({ timeRemaining: () => SLICE_MS }), 0);
      cancelIdle = () => clearTimeout(handle);
    }
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(afterFrame);
  else afterFrame();
  return () => {
    cancelled = true;
    cancelIdle();
  };
};

// How many of the last pieces' costs the next piece's length is sized by.
const COSTS_KEPT = 4;

// How long the next piece should be, from how long the last ones took: it aims at the slice's
// time at the dearest of the last few pieces' costs a byte (a cheap piece of code says little of
// the list after it), changing by at most half or double at a time, within bounds. A slice has a
// part that grows with the page already in (the editor's view walks all its top-level blocks on
// every change), so pieces are kept from getting tiny.
export class PieceSizer {
  private readonly costs: number[] = [];

  constructor(
    private size = PIECE,
    private readonly min = MIN_PIECE,
    private readonly max = MAX_PIECE,
  ) {}

  next(): number {
    return this.size;
  }

  record(bytes: number, ms: number) {
    if (bytes <= 0) return;
    this.costs.push(Math.max(ms, 1) / bytes);
    if (this.costs.length > COSTS_KEPT) this.costs.shift();
    const aimed = SLICE_MS / Math.max(...this.costs);
    this.size = Math.round(Math.max(this.min, this.size / 2, Math.min(this.max, this.size * 2, aimed)));
  }
}

// Loads the pieces after the first, one per idle moment, until the body is done or the load is
// stopped. `load` loads the next piece. While `wanted` says no more is needed for now, the
// runner waits for `wake`.
export class SliceRunner {
  private cancel: (() => void) | null = null;
  private stopped = false;
  private resumeAt = 0;
  private waiting = false;

  constructor(
    private readonly pieces: Pieces,
    private readonly load: () => void,
    private readonly idle: Idle = whenIdle,
    private readonly onDone: () => void = () => {},
    private readonly wanted: () => boolean = () => true,
  ) {}

  get running(): boolean {
    return !this.stopped && !this.pieces.allIn;
  }

  start() {
    this.schedule();
  }

  stop() {
    this.stopped = true;
    this.cancel?.();
    this.cancel = null;
  }

  // More is wanted again (the user came near the end of what is loaded).
  wake() {
    if (!this.waiting || this.stopped) return;
    this.waiting = false;
    this.schedule();
  }

  // Holds the slices back for a while: the user is typing, and a slice would delay a key.
  holdFor(ms: number) {
    this.resumeAt = Math.max(this.resumeAt, now() + ms);
  }

  private schedule() {
    if (!this.running) return this.complete();
    this.cancel = this.idle(() => {
      this.cancel = null;
      if (this.stopped) return;
      if (now() < this.resumeAt) return this.schedule();
      if (!this.wanted()) {
        this.waiting = true;
        return;
      }
      this.load();
      this.schedule();
    });
  }

  private complete() {
    if (this.stopped) return;
    this.stopped = true;
    this.onDone();
  }
}

function now(): number {
  return typeof performance !== "undefined" ? performance.now() : Date.now();
}
