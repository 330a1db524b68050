import { nodeToBlock, type BlockNoteEditor } from "@blocknote/core";
import type { BlockList } from "./markdown_chunks";

type Editor = BlockNoteEditor<any, any, any>;
type Node = Editor["prosemirrorState"]["doc"];

// A top-level block of the editor as a save sees it: its id, type, a key that changes whenever
// the block does, and the block itself, made only when asked for (only edited blocks are
// exported).
export interface KeyedBlock {
  id: string;
  type: string;
  key: string;
  readonly block: any;
}

// Keys for the editor's top-level blocks that cost nothing for a block left alone. The editor's
// document is immutable and shares every node an edit did not touch, so a block whose node is
// the one shown at load is unchanged; a block with a new node is compared by content with the
// node shown (an edit undone reads as unchanged again). Keys and contents are kept per node, so
// a save looks only at the blocks edited since the one before.
export class BlockKeys {
  private shown = new Map<string, Node>();
  private keys = new WeakMap<Node, string>();
  private contents = new WeakMap<Node, string>();
  private serial = 0;
  // Blocks still coming in: a save leaves them out (their source is written as read).
  private readonly loading = new Set<string>();

  // Forgets the blocks shown before: a new body has been loaded.
  reset() {
    this.shown.clear();
    this.loading.clear();
  }

  // Blocks being put in over several slices: not the page's blocks until `settle`.
  hold(ids: string[]) {
    for (const id of ids) this.loading.add(id);
  }

  // Takes note of these blocks as shown, where they are all in, and counts them as the page's.
  settle(nodes: Node[]) {
    for (const node of nodes) {
      this.shown.set(node.attrs.id, node);
      this.loading.delete(node.attrs.id);
    }
  }

  // Takes note of the top-level blocks as they stand now.
  remember(doc: Node) {
    doc.firstChild?.forEach((node) => this.shown.set(node.attrs.id, node));
  }

  // The key of the block with this id as shown, "" when it was not shown.
  keyOf(id: string): string {
    const node = this.shown.get(id);
    return node ? this.keyOfNode(node) : "";
  }

  // The node of the block with this id as shown: what `list`'s `same` gives while it is unchanged.
  shownNode(id: string): unknown {
    return this.shown.get(id);
  }

  // The block with this id as shown, as JSON text ("" when it was not shown).
  shownContent(id: string, doc: Node): string {
    const node = this.shown.get(id);
    return node ? this.content(node, doc) : "";
  }

  // The editor's top-level blocks as they stand now, each keyed only when asked for: a save
  // reads the keys of the blocks around an edit, not of every block.
  list(editor: Editor): BlockList<KeyedBlock> {
    const doc = editor.prosemirrorState.doc;
    const group = doc.firstChild;
    // Blocks still coming in are left out; they are few and short-lived, so only then is the
    // list made of the others.
    let child = (i: number) => group!.child(i);
    let count = group?.childCount ?? 0;
    if (group && this.loading.size > 0) {
      const others: Node[] = [];
      group.forEach((node) => {
        if (!this.loading.has(node.attrs.id)) others.push(node);
      });
      child = (i) => others[i];
      count = others.length;
    }
    const keyAt = (i: number) => this.keyOfCurrent(child(i), doc);
    return {
      length: count,
      id: (i) => child(i).attrs.id,
      key: keyAt,
      same: (i) => child(i),
      slice: (from, to) => {
        const out: KeyedBlock[] = [];
        for (let i = from; i < Math.min(to, count); i++) {
          const node = child(i);
          let block: unknown;
          out.push({
            id: node.attrs.id,
            type: node.firstChild?.type.name ?? "",
            key: keyAt(i),
            get block() {
              return (block ??= nodeToBlock(node, doc));
            },
          });
        }
        return out;
      },
    };
  }

  // A block's key: the one it was shown with while its content is the same.
  private keyOfCurrent(node: Node, doc: Node): string {
    let key = this.keys.get(node);
    if (key === undefined) {
      const shown = this.shown.get(node.attrs.id);
      key = shown && this.content(shown, doc) === this.content(node, doc) ? this.keyOfNode(shown) : this.fresh();
      this.keys.set(node, key);
    }
    return key;
  }

  private keyOfNode(node: Node): string {
    let key = this.keys.get(node);
    if (key === undefined) this.keys.set(node, (key = this.fresh()));
    return key;
  }

  private content(node: Node, doc: Node): string {
    let text = this.contents.get(node);
    if (text === undefined) this.contents.set(node, (text = JSON.stringify(nodeToBlock(node, doc))));
    return text;
  }

  private fresh(): string {
    return `#${++this.serial}`;
  }
}
