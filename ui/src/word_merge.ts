import { diffArrays } from "diff";

// Carries a change made to one text onto another form of the same text, word by word.
//
// `base` and `mine` are the editor's markdown for one block before and after the user's edit;
// `source` is how the page writes that block. The two forms differ by the editor's habits
// (bullet markers, line wrapping, escapes, fences, padding): those differences are the source's
// and stay. What the user changed between `base` and `mine` is applied to `source`:
// - a change to words that `source` writes as `base` does is made there, as typed;
// - a change that touches a span `source` writes differently takes the editor's form of that
//   span alone (the span is as small as the two differences that overlap);
// - a word inserted next to a span that `source` writes differently goes beside it, no conflict;
// - two insertions at one point keep both, the user's first; but where the user's begins with white
//   space and the source's is marks alone, the source's closes what stands before that point (the
//   ">" of an autolink, a closing "_") and goes first; and where the user's is glued to the word
//   after that point (bold put on it), the source's goes first, so that the user's marks stay on
//   the word (inside a link's "[", after a quote's or a heading's lines, inside an HTML element).
// The blank lines and indentation around the block are the source's, whatever the editor wrote.

// Words (letters, marks and digits), runs of white space, a backslash escape, or any other
// single character.
const TOKEN = /[\p{L}\p{M}\p{N}]+|\s+|\\[!-/:-@[-`{-~]|[\s\S]/gu;

export function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

// How much work a diff may do (tokens compared times edits followed), and the edits it may
// always follow.
const DIFF_WORK = 4_000_000;
const MIN_EDITS = 64;

class TooFarApart extends Error {}

interface Hunk {
  // The range of base tokens replaced, and what replaces them.
  start: number;
  end: number;
  tokens: string[];
  mine: boolean;
}

// The changes that turn `base` into `other`, as ranges of base tokens. For the source's side
// (`mine` false), a single mark or space left between two insertions joins them: the diff may match
// it to one inside what the source writes there alone (the "." of a link's address for the "."
// after the link text), and a word typed beside it would land in that address.
function hunks(base: string[], other: string[], mine: boolean): Hunk[] {
  const out: Hunk[] = [];
  let at = 0;
  let open: Hunk | null = null;
  // The diff's cost grows with the texts' length times how far apart they are: an HTML block
  // tens of kilobytes long, far from the editor's form of it, would hold the window for seconds.
  // Past that bound the merge gives up.
  const changes = diffArrays(base, other, { maxEditLength: Math.max(MIN_EDITS, Math.floor(DIFF_WORK / (base.length + other.length + 1))) });
  if (changes === undefined) throw new TooFarApart();
  changes.forEach((change, i) => {
    if (!change.added && !change.removed) {
      const next = changes[i + 1];
      const lone =
        !mine &&
        change.count === 1 &&
        !/^[\p{L}\p{M}\p{N}]/u.test(change.value[0]) &&
        open !== null &&
        open.end === open.start &&
        next?.added === true &&
        !changes[i + 2]?.removed;
      if (lone) {
        open!.end = at + 1;
        open!.tokens.push(change.value[0]);
        at += 1;
        return;
      }
      open = null;
      at += change.count;
      return;
    }
    if (!open) {
      open = { start: at, end: at, tokens: [], mine };
      out.push(open);
    }
    if (change.removed) {
      at += change.count;
      open.end = at;
    } else {
      open.tokens.push(...change.value);
    }
  });
  return out;
}

function overlap(x: Hunk, y: Hunk): boolean {
  const xs = x.end > x.start;
  const ys = y.end > y.start;
  if (xs && ys) return x.start < y.end && y.start < x.end;
  if (xs) return x.start < y.start && y.start < x.end;
  if (ys) return y.start < x.start && x.start < y.end;
  return false;
}

// A diff may put a change on either side of a repeated token ("two " or " two" deleted from
// "one two three"); where one placement meets a span the source writes differently and another
// does not, the other is taken, so that a line break the source has there stays.
function slid(mine: Hunk[], theirs: Hunk[], base: string[]): Hunk[] {
  const clashes = (h: Hunk) => theirs.some((t) => overlap(h, t));
  const space = (t: string | undefined) => t !== undefined && /^\s/.test(t);
  return mine.map((h, i) => {
    const low = i > 0 ? mine[i - 1].end + 1 : 0;
    const high = i + 1 < mine.length ? mine[i + 1].start - 1 : base.length;
    // Words typed after a space ("a| b" becoming "a x| b") go with the word before them, on its line.
    if (h.end === h.start && space(h.tokens[h.tokens.length - 1]) && !space(h.tokens[0])) {
      const left = shift(h, -1, base);
      if (left.start >= low && !clashes(left)) return left;
    }
    if (!clashes(h) || (h.end > h.start && h.tokens.length > 0)) return h;
    for (const step of [-1, 1]) {
      let moved = h;
      for (let n = 0; n < 3; n++) {
        moved = shift(moved, step, base);
        if (moved.start < low || moved.end > high) break;
        if (!clashes(moved)) return moved;
      }
    }
    return h;
  });
}

// The same change one token to the left (-1) or right (1), when the tokens allow it; else a
// hunk that fails the range check.
function shift(h: Hunk, step: number, base: string[]): Hunk {
  const bad = { ...h, start: -1, end: -1 };
  if (h.end > h.start) {
    // A deletion: the token that comes in must equal the one that goes out.
    if (step < 0) return h.start > 0 && base[h.start - 1] === base[h.end - 1] ? { ...h, start: h.start - 1, end: h.end - 1 } : bad;
    return h.end < base.length && base[h.end] === base[h.start] ? { ...h, start: h.start + 1, end: h.end + 1 } : bad;
  }
  const t = h.tokens;
  if (step < 0) {
    return h.start > 0 && base[h.start - 1] === t[t.length - 1]
      ? { ...h, start: h.start - 1, end: h.start - 1, tokens: [base[h.start - 1], ...t.slice(0, -1)] }
      : bad;
  }
  return h.start < base.length && base[h.start] === t[0]
    ? { ...h, start: h.start + 1, end: h.start + 1, tokens: [...t.slice(1), base[h.start]] }
    : bad;
}

function splitEdges(text: string): { lead: string; core: string; trail: string } {
  const lead = text.match(/^\s*/)![0];
  if (lead.length === text.length) return { lead, core: "", trail: "" };
  const trail = text.match(/\s*$/)![0];
  return { lead, core: text.slice(lead.length, text.length - trail.length), trail };
}

// The same changes with the diff read from the end: where a token repeats, the last one that
// fits is matched rather than the first.
function hunksFromEnd(base: string[], other: string[]): Hunk[] {
  const n = base.length;
  return hunks([...base].reverse(), [...other].reverse(), false)
    .map((h) => ({ ...h, start: n - h.end, end: n - h.start, tokens: [...h.tokens].reverse() }))
    .reverse();
}

// `fromEnd`: the source is matched to `base` from its end (see hunksFromEnd).
// Null when the texts are too far apart for the diff to follow within its bound.
export function mergeWords(base: string, mine: string, source: string, fromEnd = false): string | null {
  try {
    return mergeOrThrow(base, mine, source, fromEnd);
  } catch (e) {
    if (e instanceof TooFarApart) return null;
    throw e;
  }
}

function mergeOrThrow(base: string, mine: string, source: string, fromEnd: boolean): string {
  if (mine === base) return source;
  const { lead, core, trail } = splitEdges(source);
  const b = tokens(splitEdges(base).core);
  const m = tokens(splitEdges(mine).core);
  const s = tokens(core);
  const theirs = fromEnd ? hunksFromEnd(b, s) : hunks(b, s, false);
  const all = [...slid(hunks(b, m, true), theirs, b), ...theirs];
  // By start; at one start insertions first, the user's before the source's unless the source's
  // closes what stands before.
  all.sort((x, y) => x.start - y.start || Number(x.end > x.start) - Number(y.end > y.start) || inserted(x, y, b));

  const out: string[] = [];
  // Where words the user typed alone went in `out`: [from, to).
  const typed: [number, number][] = [];
  let at = 0;
  for (let i = 0; i < all.length; ) {
    const first = all[i];
    const cluster = [first];
    let end = first.end;
    // An insertion stands alone; anything that starts inside a span joins it.
    if (first.end > first.start) {
      while (i + cluster.length < all.length && all[i + cluster.length].start < end) {
        const next = all[i + cluster.length];
        cluster.push(next);
        end = Math.max(end, next.end);
      }
    }
    i += cluster.length;
    for (let k = at; k < first.start; k++) out.push(b[k]);
    if (cluster.length === 1) {
      if (first.mine && first.end === first.start) typed.push([out.length, out.length + first.tokens.length]);
      out.push(...first.tokens);
    } else {
      // Both sides changed this span: the user's version of it.
      let k = first.start;
      for (const h of cluster) {
        if (!h.mine) continue;
        for (; k < h.start; k++) out.push(b[k]);
        out.push(...h.tokens);
        k = h.end;
      }
      for (; k < end; k++) out.push(b[k]);
    }
    at = end;
  }
  for (let k = at; k < b.length; k++) out.push(b[k]);
  beforeHardBreaks(out, typed);
  const merged = out.join("");
  return merged === "" ? "" : lead + merged + trail;
}

// The order of two changes at one point, both insertions or both not: the user's first, except
// that an insertion of the source's made of marks alone, glued to what stands before, goes before
// one of the user's that begins with white space, and any insertion of the source's goes before
// one of the user's glued to the word after the point (marks or a tag that open it).
function inserted(x: Hunk, y: Hunk, base: string[]): number {
  if (x.mine === y.mine) return 0;
  const [mine, theirs] = x.mine ? [x, y] : [y, x];
  const space = (t: string | undefined) => t !== undefined && /^\s/.test(t);
  const marksAlone = (h: Hunk) => h.tokens.length > 0 && h.tokens.every((t) => !/[\p{L}\p{M}\p{N}\s]/u.test(t));
  // Marks alone: an HTML closing tag ("</h1>") holds the word typed at the end of its text.
  const closes = theirs.end === theirs.start && marksAlone(theirs) && space(mine.tokens[0]);
  const opens = mine.end === mine.start && !space(mine.tokens[mine.tokens.length - 1]) && /^[\p{L}\p{M}\p{N}]/u.test(base[mine.start] ?? "");
  return (x === mine) !== (closes || opens) ? -1 : 1;
}

// Words typed right after a backslash that ends its line, in the middle of a block, go before
// it: there the backslash is a line break (the editor may show it as the character), which
// words after it would turn into a backslash shown as such.
function beforeHardBreaks(out: string[], typed: [number, number][]) {
  for (const [from, to] of typed) {
    if (from === 0 || out[from - 1] !== "\\" || to + 1 >= out.length || !/^[^\S\r\n]*\r?\n[^\S\r\n]*$/.test(out[to])) continue;
    out.splice(from - 1, to - from + 1, ...out.slice(from, to), "\\");
  }
}
