import type { BlockNoteEditor } from "@blocknote/core";

// Blocks are handled as plain data here, whatever the editor's schema.
type Editor = BlockNoteEditor<any, any, any>;
type Block = any;

function withoutIds(block: Block): string {
  return JSON.stringify(block, (key, value) => (key === "id" ? undefined : value));
}

// A block kept in place keeps its own id, its nested blocks' included, so that the new blocks
// name what the editor shows.
function adoptIds(incoming: Block, shown: Block) {
  incoming.id = shown.id;
  const children: Block[] = incoming.children ?? [];
  children.forEach((child, k) => adoptIds(child, shown.children[k]));
}

// Runs `change`, which changes the editor's blocks through the editor's own calls, as one change
// that is not the user's: no step of the undo history, which maps its entries over it. For
// anything that puts a page's blocks in (a load, a part of a page loaded later).
export function outsideHistory<T>(editor: Editor, change: () => T): T {
  return editor.transact((tr) => {
    tr.setMeta("addToHistory", false);
    return change();
  });
}

// Puts `blocks` in place of the editor's top-level blocks as a change that is not the user's
// (a load, a re-read, a merge): it is no step of the undo history, so undo and redo move through
// the user's own edits only. Only the blocks that differ are replaced: the user's steps in the
// blocks around them keep their places, and undo can still take them back. The blocks kept in
// place get the ids of the ones shown (the objects in `blocks` are changed).
export function replaceBlocksOutsideHistory(editor: Editor, blocks: Block[]) {
  const shown: Block[] = editor.document;
  const room = Math.min(shown.length, blocks.length);
  let head = 0;
  while (head < room && withoutIds(shown[head]) === withoutIds(blocks[head])) head++;
  let tail = 0;
  const sameAtEnd = (k: number) => withoutIds(shown[shown.length - 1 - k]) === withoutIds(blocks[blocks.length - 1 - k]);
  while (tail < room - head && sameAtEnd(tail)) tail++;
  for (let k = 0; k < head; k++) adoptIds(blocks[k], shown[k]);
  for (let k = 1; k <= tail; k++) adoptIds(blocks[blocks.length - k], shown[shown.length - k]);

  const gone = shown.slice(head, shown.length - tail);
  const coming = blocks.slice(head, blocks.length - tail);
  if (gone.length === 0 && coming.length === 0) return;
  outsideHistory(editor, () => {
    if (gone.length === 0) {
      if (head > 0) editor.insertBlocks(coming, shown[head - 1], "after");
      else editor.insertBlocks(coming, shown[head], "before");
    } else if (coming.length === 0) {
      editor.removeBlocks(gone);
    } else {
      editor.replaceBlocks(gone, coming);
    }
  });
}
