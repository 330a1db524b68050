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
export function carryEdit(chunk: LoadedChunk, blocks: Block[], exportBlocks: (blocks: Block[]) => string): string | null {
  if (blocks.length !== chunk.keys.length || chunk.keys.some((k) => k === "")) return null;
  const before: Block[] = chunk.keys.map((k) => JSON.parse(k));
  if (!before.every((b, i) => sameShape(b, blocks[i]))) return null;
  return mergeWords(baseExport(chunk, before, exportBlocks), exportBlocks(blocks), chunk.text);
}

// The markdown of a chunk's blocks as loaded, made once per chunk.
const bases = new WeakMap<LoadedChunk, string>();

function baseExport(chunk: LoadedChunk, before: Block[], exportBlocks: (blocks: Block[]) => string): string {
  let text = bases.get(chunk);
  if (text === undefined) bases.set(chunk, (text = exportBlocks(before)));
  return text;
}
