import type { LoadedChunk } from "./markdown_chunks";
import { mergeWords } from "./word_merge";

// Blocks as plain data, whatever the editor's schema.
type Block = { type: string; props?: Record<string, unknown> };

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
export function carryEdit(
  chunk: LoadedChunk,
  blocks: Block[],
  exportBlocks: (blocks: Block[]) => string,
  readBack?: (text: string) => Block[],
): string | null {
  if (blocks.length !== chunk.keys.length || chunk.keys.some((k) => k === "")) return null;
  const before: Block[] = chunk.keys.map((k) => JSON.parse(k));
  if (!before.every((b, i) => sameShape(b, blocks[i]))) return null;
  const base = baseExport(chunk, before, exportBlocks);
  const mine = exportBlocks(blocks);
  const merged = mergeWords(base, mine, chunk.text);
  if (!readBack || merged === "" || readsAs(readBack(merged), blocks)) return merged;
  // The word's place may be a later one of the words it stands beside (the heading's "chai", not
  // the "chai" of an image's file name before it).
  const late = mergeWords(base, mine, chunk.text, true);
  return readsAs(readBack(late), blocks) ? late : null;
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

// The markdown of a chunk's blocks as loaded, made once per chunk.
const bases = new WeakMap<LoadedChunk, string>();

function baseExport(chunk: LoadedChunk, before: Block[], exportBlocks: (blocks: Block[]) => string): string {
  let text = bases.get(chunk);
  if (text === undefined) bases.set(chunk, (text = exportBlocks(before)));
  return text;
}
