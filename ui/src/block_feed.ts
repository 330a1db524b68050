import { Fragment, type Node } from "prosemirror-model";
import type { Transaction } from "prosemirror-state";

// The blocks of one piece of a long page, put into the editor a part at a time over several
// slices, for a piece too heavy for one: a piece holds whole markdown blocks, and one block (a
// table of hundreds of cells, a long list) can cost a slice several frames. The blocks go in
// whole, one after the other, and a table a run of rows at a time: first its block with the
// first rows, then further rows at the end of its table, so that once all are in the editor holds
// the very blocks of the piece.
//
// The feed keeps each block as it last put it. A block changed since by anyone else (the user
// typing in it, deleting it) is "touched": the piece's binding then compares it with the block
// as read, so that the change reads as the user's edit.

// What a part of the document costs to put in, in the units the slices are sized in: its
// elements (nodes, and the marks of its texts) and its text, a twentieth a character.
export function weightOf(node: Node): number {
  let elements = 1;
  let chars = 0;
  node.descendants((child) => {
    elements += 1 + child.marks.length;
    if (child.isText) chars += child.text!.length;
  });
  return elements + chars / 20;
}

// One step of the feed: a block whole, or the rows `from`..`to` of a block's table.
type Unit = { block: Node; rows?: [number, number]; weight: number };

// The table of a top-level block that holds only a table of several rows, else null.
function tableOf(block: Node): Node | null {
  const only = block.childCount === 1 ? block.firstChild! : null;
  return only && only.type.name === "table" && only.childCount > 1 ? only : null;
}

function idOf(node: Node): string {
  return node.attrs.id;
}

type Found = { node: Node; pos: number };

// Where the blocks with these ids stand: at the top level (where the feed puts its blocks), else
// anywhere (the user may have moved one into another block); a block gone is left out. One walk
// of the top level, and of the whole document only for a block not found there.
function locate(doc: Node, ids: Iterable<string>): Map<string, Found> {
  const wanted = new Set(ids);
  const found = new Map<string, Found>();
  if (wanted.size === 0) return found;
  doc.firstChild?.forEach((child, offset) => {
    if (wanted.has(child.attrs.id)) found.set(child.attrs.id, { node: child, pos: 1 + offset });
  });
  if (found.size < wanted.size) {
    doc.descendants((node, pos) => {
      if (found.size === wanted.size) return false;
      const id = node.type.name === "blockContainer" ? node.attrs.id : undefined;
      if (id !== undefined && wanted.has(id) && !found.has(id)) found.set(id, { node, pos });
      return true;
    });
  }
  return found;
}

export class BlockFeed {
  private readonly units: Unit[] = [];
  private at = 0;
  // Each block as the feed last put it, by id.
  private readonly put = new Map<string, Node>();
  // Blocks changed since they were put, by anyone but the feed.
  private readonly touchedIds = new Set<string>();

  // `blocks`: the piece's top-level blocks as read. A table heavier than `split` is put a run of
  // rows at a time; without `split` the blocks go in whole, as one part.
  constructor(
    readonly blocks: Node[],
    split = Infinity,
  ) {
    for (const block of blocks) {
      // Blocks put in all at once are not weighed.
      const weight = split === Infinity ? 0 : weightOf(block);
      const table = weight > split ? tableOf(block) : null;
      if (!table) {
        this.units.push({ block, weight });
        continue;
      }
      table.forEach((row, _offset, k) => {
        // The first unit puts the block itself, its table holding the first row.
        this.units.push({ block, rows: [k, k + 1], weight: weightOf(row) + (k === 0 ? 2 : 0) });
      });
    }
  }

  get done(): boolean {
    return this.at >= this.units.length;
  }

  // The ids of the piece's blocks.
  get ids(): string[] {
    return this.blocks.map(idOf);
  }

  // Puts the next units into `tr`, as many as `budget` allows but at least one: whole blocks
  // after the last of the feed's blocks still at the top level (at the end of the document when
  // there is none), a table's further rows at the end of that table. Returns their weight.
  feed(tr: Transaction, budget: number): number {
    this.check(tr.doc);
    let weight = 0;
    while (!this.done && (weight === 0 || weight + this.units[this.at].weight <= budget)) {
      // Consecutive rows of one table go in together.
      const unit = this.units[this.at++];
      weight += unit.weight;
      let rows = unit.rows;
      while (rows && !this.done && this.units[this.at].block === unit.block && weight + this.units[this.at].weight <= budget) {
        weight += this.units[this.at].weight;
        rows = [rows[0], this.units[this.at++].rows![1]];
      }
      this.putUnit(tr, unit.block, rows);
    }
    return weight;
  }

  private putUnit(tr: Transaction, block: Node, rows?: [number, number]) {
    const id = idOf(block);
    if (rows && rows[0] > 0) {
      // The table is in already: its further rows go at its end, wherever it stands now and
      // whatever was typed into it; a table the user removed takes none.
      const found = locate(tr.doc, [id]).get(id);
      const table = found?.node.firstChild;
      if (!found || table?.type.name !== "table") return;
      const source = tableOf(block)!;
      const added: Node[] = [];
      for (let k = rows[0]; k < rows[1]; k++) added.push(source.child(k));
      tr.insert(found.pos + 2 + table.content.size, Fragment.from(added));
      this.put.set(id, tr.doc.nodeAt(found.pos)!);
      return;
    }
    let node = block;
    if (rows) {
      const table = tableOf(block)!;
      const first: Node[] = [];
      for (let k = rows[0]; k < rows[1]; k++) first.push(table.child(k));
      node = block.copy(Fragment.from(table.copy(Fragment.from(first))));
    }
    const at = this.end(tr.doc);
    tr.insert(at, node);
    this.put.set(id, tr.doc.nodeAt(at)!);
  }

  // Where the next whole block goes: after the last of the feed's blocks at the top level, or at
  // the end of the document.
  private end(doc: Node): number {
    const group = doc.firstChild!;
    let after = -1;
    group.forEach((child, offset) => {
      if (this.put.has(child.attrs.id)) after = 1 + offset + child.nodeSize;
    });
    return after >= 0 ? after : 1 + group.content.size;
  }

  // The blocks put in and not touched since, where they stand in `doc`.
  private untouched(doc: Node): Map<string, Found> {
    return locate(
      doc,
      [...this.put.keys()].filter((id) => !this.touchedIds.has(id)),
    );
  }

  // Marks the blocks changed since the feed put them.
  private check(doc: Node) {
    const found = this.untouched(doc);
    for (const [id, node] of this.put) {
      if (!this.touchedIds.has(id) && found.get(id)?.node !== node) this.touchedIds.add(id);
    }
  }

  // Takes note of the blocks as the feed's transaction left them in `doc` (the editor's own
  // hooks may have changed them after it); a block touched keeps its mark.
  note(doc: Node) {
    for (const [id, { node }] of this.untouched(doc)) this.put.set(id, node);
  }

  // Whether a block the feed put in has been changed, moved or removed since by anyone else.
  touched(doc: Node): boolean {
    this.check(doc);
    return this.touchedIds.size > 0;
  }

  // Once all is in: the blocks as shown for the piece's binding, each as it stands where the
  // feed's was left alone, else as read (the user's change to it then reads as an edit).
  shown(doc: Node): Node[] {
    this.check(doc);
    return this.blocks.map((block) => (this.touchedIds.has(idOf(block)) ? block : (this.put.get(idOf(block)) ?? block)));
  }
}
