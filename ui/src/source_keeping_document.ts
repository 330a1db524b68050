import type { BlockNoteEditor } from "@blocknote/core";
import {
  composeBody,
  groupBlocks,
  joinChunks,
  loadedBody,
  separatorFor,
  splitChunks,
  withSeparators,
  type LoadedBody,
  type LoadedChunk,
  type SourceChunk,
} from "./markdown_chunks";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Editor = BlockNoteEditor<any, any, any>;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Block = any;

const CHECK_TEXT: Record<string, boolean> = { "[ ]": false, "[x]": true, "[X]": true };

// What the editor's markdown import gets wrong for this vault's pages, mended on the blocks:
// - a text after a line break starts with a space that the page does not have;
// - an empty checklist item ("- [ ]" with nothing after it) becomes a bullet reading "[ ]".
export function mendImported(blocks: Block[]): Block[] {
  return blocks.map((block) => {
    let out = { ...block, content: mendInline(block.content), children: mendImported(block.children ?? []) };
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
  return markdown.replace(/^([^\S\r\n]*[*-] \[[ xX]\])$/gm, "$1 ");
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

// Parses a body into the editor's blocks, chunk by chunk.
export function parseChunked(editor: Editor, body: string): { chunks: SourceChunk[]; groups: Block[][] } {
  let chunks = splitChunks(body);
  const separator = separatorFor(body);
  const prefix = separator(0).slice(0, -1);
  let last = true;
  for (let attempt = 0; attempt < 4 && chunks.length > 0; attempt++) {
    const marked = withSeparators(chunks, separator, last);
    const parsed = mendImported(editor.tryParseMarkdownToBlocks(marked));
    const { groups, missing } = groupBlocks(parsed, chunks.length, separatorIndex(prefix));
    const joins = missing.filter((k) => k < chunks.length - 1);
    const lastMissing = last && missing.includes(chunks.length - 1);
    if (joins.length === 0 && !lastMissing) return { chunks, groups };
    // A separator read into a block joins the chunks around it; one read into the last chunk
    // (a fence left open runs to the end) is left out, and all that follows is that chunk's.
    if (lastMissing) last = false;
    if (joins.length > 0) chunks = joinChunks(chunks, joins);
  }
  // The parser kept no separator where it was put: the whole body is one chunk.
  const blocks = mendImported(editor.tryParseMarkdownToBlocks(body));
  return { chunks: body === "" ? [] : [{ text: body, kind: "paragraph" }], groups: body === "" ? [] : [blocks] };
}

// The editor's document over the source it was loaded from.
export class SourceKeepingDocument {
  private loaded: LoadedBody = loadedBody("", []);

  constructor(private readonly editor: Editor) {}

  // The chunks of the body last loaded, with the blocks each became.
  get chunks(): readonly LoadedChunk[] {
    return this.loaded.chunks;
  }

  // Replaces every block with the body's.
  load(body: string) {
    const { chunks, groups } = parseChunked(this.editor, body);
    const blocks = groups.flat();
    this.editor.replaceBlocks(this.editor.document, blocks.length > 0 ? blocks : [{ type: "paragraph" }]);
    const shown = new Map<string, Block>(this.editor.document.map((b: Block) => [b.id, b]));
    this.loaded = loadedBody(
      body,
      chunks.map((chunk, k) => ({
        ...chunk,
        ids: groups[k].map((b) => b.id),
        keys: groups[k].map((b) => (shown.has(b.id) ? JSON.stringify(shown.get(b.id)) : "")),
      })),
    );
  }

  // The body to write: the source of every chunk the user left alone, the editor's export of
  // the rest.
  body(): string {
    const current = this.editor.document.map((b: Block) => ({ id: b.id, key: JSON.stringify(b), type: b.type, block: b }));
    return composeBody(this.loaded, current, (run) =>
      mendExported(this.editor.blocksToMarkdownLossy(run.map((r: { block: Block }) => r.block))),
    );
  }
}
