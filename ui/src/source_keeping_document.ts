import type { BlockNoteEditor } from "@blocknote/core";
import {
  composeBody,
  groupBlocks,
  joinChunks,
  loadedBody,
  separatorFor,
  withSeparators,
  type LoadedBody,
  type LoadedChunk,
  type SourceChunk,
} from "./markdown_chunks";
import { carryEdit } from "./carry_edit";
import { mayDiffer, shownChunks, shownText } from "./display_copy";
import { endBareLinksAtLineBreaks } from "./link_ending";
import { replaceBlocksOutsideHistory } from "./outside_history";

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

// Parses a body into the editor's blocks, chunk by chunk. `separators` forces the general way
// (the reference that the one-block-each reading is checked against).
export function parseChunked(
  editor: Editor,
  body: string,
  separators = false,
): { chunks: SourceChunk[]; groups: Block[][] } {
  let chunks = shownChunks(body);
  if (!separators && oneBlockKinds(chunks)) {
    const plain = oneBlockEach(chunks, mendImported(editor.tryParseMarkdownToBlocks(shownText(chunks))));
    if (plain) return { chunks, groups: plain };
  }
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
    // A separator read into a block joins the chunks around it; one read into the last chunk
    // (a fence left open runs to the end) is left out, and all that follows is that chunk's.
    if (lastMissing) last = false;
    if (joins.length > 0) chunks = joinChunks(chunks, joins);
  }
  // The parser kept no separator where it was put: the whole body is one chunk.
  const shown = shownText(chunks);
  const blocks = mendImported(editor.tryParseMarkdownToBlocks(shown));
  const whole = { text: body, kind: "paragraph", ...(shown !== body ? { shown } : {}) };
  return { chunks: body === "" ? [] : [whole], groups: body === "" ? [] : [blocks] };
}

// A body with nothing in it that the editor drops or reshapes (HTML, tables, definitions, quotes)
// is most likely read one block to a chunk: it is shown at once, and cut into chunks a moment
// later, or when a save needs them first.
const RESHAPED = /^ {0,3}(<|\[[^\]]*\]:|>)|\|/m;

// Long enough for the page to be drawn and shown first.
const CUT_DELAY_MS = 1000;

function withoutIds(block: Block): string {
  return JSON.stringify(block, (key, value) => (key === "id" ? undefined : value));
}

// The editor's document over the source it was loaded from.
export class SourceKeepingDocument {
  private loaded: LoadedBody | null = loadedBody("", []);
  // A body shown as read, with the blocks it became, until it is cut into chunks.
  private uncut: { body: string; blocks: Block[]; chunks?: SourceChunk[] } | null = null;
  private cutLater: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly editor: Editor) {}

  // The chunks of the body last loaded, with the blocks each became.
  get chunks(): readonly LoadedChunk[] {
    return this.source().chunks;
  }

  // Replaces every block with the body's.
  load(body: string) {
    if (this.cutLater !== null) clearTimeout(this.cutLater);
    this.cutLater = null;
    if (!RESHAPED.test(body)) {
      // Read for what the editor is shown only when that may differ; the chunks are kept for the cut.
      const chunks = mayDiffer(body) ? shownChunks(body) : undefined;
      const blocks = mendImported(this.editor.tryParseMarkdownToBlocks(chunks ? shownText(chunks) : body));
      this.show(blocks);
      this.loaded = null;
      this.uncut = { body, blocks: this.editor.document, chunks };
      // Timed from the first frame that shows the page: drawing a long page takes a while.
      const start = () => {
        this.cutLater = setTimeout(() => {
          this.cutLater = null;
          this.source();
        }, CUT_DELAY_MS);
      };
      if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => this.uncut?.body === body && start());
      else start();
      return;
    }
    const { chunks, groups } = parseChunked(this.editor, body);
    this.show(groups.flat());
    this.uncut = null;
    this.loaded = this.remember(body, chunks, groups);
  }

  // Blocks put in from the page are not the user's edit: undo never takes them back.
  private show(blocks: Block[]) {
    replaceBlocksOutsideHistory(this.editor, blocks.length > 0 ? blocks : [{ type: "paragraph" }]);
  }

  private remember(body: string, chunks: SourceChunk[], groups: Block[][]): LoadedBody {
    const shown = new Map<string, Block>(this.editor.document.map((b: Block) => [b.id, b]));
    return loadedBody(
      body,
      chunks.map((chunk, k) => ({
        ...chunk,
        ids: groups[k].map((b) => b.id),
        keys: groups[k].map((b) => (shown.has(b.id) ? JSON.stringify(shown.get(b.id)) : "")),
      })),
    );
  }

  // The loaded body's chunks; a body shown uncut is cut now, against the blocks it was shown as.
  private source(): LoadedBody {
    if (this.loaded) return this.loaded;
    const { body, blocks } = this.uncut!;
    let chunks = this.uncut!.chunks ?? shownChunks(body);
    let groups = oneBlockKinds(chunks) ? oneBlockEach(chunks, blocks) : null;
    if (!groups) {
      // The general reading, which must give the very blocks shown; else the body is one chunk.
      const reference = parseChunked(this.editor, body, true);
      const flat = reference.groups.flat();
      if (flat.length === blocks.length && flat.every((b, i) => withoutIds(b) === withoutIds(blocks[i]))) {
        let at = 0;
        chunks = reference.chunks;
        groups = reference.groups.map((g) => blocks.slice(at, (at += g.length)));
      } else {
        chunks = body === "" ? [] : [{ text: body, kind: "paragraph", ...(shownText(chunks) !== body ? { shown: shownText(chunks) } : {}) }];
        groups = body === "" ? [] : [blocks];
      }
    }
    // The blocks as shown then, not as they are now: an edit since makes them differ.
    const keys = new Map<string, string>(blocks.map((b) => [b.id, JSON.stringify(b)]));
    this.loaded = loadedBody(
      body,
      chunks.map((chunk, k) => ({
        ...chunk,
        ids: groups![k].map((b) => b.id),
        keys: groups![k].map((b) => keys.get(b.id) ?? ""),
      })),
    );
    this.uncut = null;
    return this.loaded;
  }

  // The body to write: the source of every chunk the user left alone, the same with the user's
  // change carried onto it for a chunk edited in place, the editor's export of the rest.
  body(): string {
    const source = this.source();
    const current = this.editor.document.map((b: Block) => ({ id: b.id, key: JSON.stringify(b), type: b.type, block: b }));
    const exportBlocks = (blocks: Block[]) => mendExported(this.editor.blocksToMarkdownLossy(blocks));
    return composeBody(
      source,
      current,
      (run) => exportBlocks(run.map((r) => r.block)),
      (chunk, run) => carryEdit(chunk, run.map((r) => r.block), exportBlocks),
    );
  }
}
