import { memo, useRef, useState } from "react";
import { api } from "./api";
import { ignore, NEW_PAGE_TITLE, shownTitle } from "./constants";
import { flushPendingSaves, movedPath, pagesMoved } from "./page_session";
import { useIsSelected, type SelectedPage } from "./selected_page";
import type { Selection, TreeNode } from "./types";

export const DELETE_ARM_MS = 2500;
// Every row of the tree has this height, so that the tree can place rows it has not drawn.
export const ROW_HEIGHT = 24;

// What a row asks of its tree. The tree holds each node's expanded, renaming and armed state by
// its path, so that a row scrolled out of view and drawn again finds its state unchanged.
export interface TreeActions {
  onSelect: (selection: Selection) => void;
  onChanged: () => void;
  toggle: (relPath: string) => void;
  expand: (relPath: string) => void;
  startRename: (relPath: string) => void;
  endRename: (relPath: string) => void;
  // Arms the delete button for DELETE_ARM_MS.
  arm: (relPath: string) => void;
}

interface Props {
  node: TreeNode;
  depth: number;
  // The row's offset from the top of the tree, in pixels.
  top: number;
  expanded: boolean;
  renaming: boolean;
  armed: boolean;
  selected: SelectedPage;
  actions: TreeActions;
}

const action =
  "rounded px-1 text-xs text-neutral-500 hover:bg-neutral-300 dark:text-neutral-400 dark:hover:bg-neutral-600";

// One page of the tree: its row with the toggle, the title and the actions. Its sub-pages are
// rows of their own, drawn by the tree below it while it is expanded.
function PageTreeNode({ node, depth, top, expanded, renaming, armed, selected: selectedPage, actions }: Props) {
  const path = node.rel_path;
  const selected = useIsSelected(selectedPage, path);
  const hasChildren = node.children.length > 0;
  // The page shown when a call answers, not when it was made.
  const shownNow = () => selectedPage.get();

  const newSubPage = async () => {
    const page = await api.createPage(path, NEW_PAGE_TITLE);
    actions.expand(path);
    actions.onChanged();
    actions.onSelect({ kind: "page", relPath: page.rel_path });
  };

  const commitRename = async (text: string) => {
    actions.endRename(path);
    if (text.trim() === "" || text === node.title) return;
    await flushPendingSaves();
    const page = await api.renamePage(path, text);
    pagesMoved(path, page.rel_path);
    actions.onChanged();
    // The open page follows the move, also when it is one of the moved page's sub-pages.
    const shown = shownNow();
    const moved = shown === null ? null : movedPath(shown, path, page.rel_path);
    if (moved !== null) actions.onSelect({ kind: "page", relPath: moved });
  };

  const clickDelete = async () => {
    if (!armed) {
      actions.arm(path);
      return;
    }
    await api.deletePage(path);
    actions.onChanged();
    if (shownNow() === path) actions.onSelect(null);
  };

  const open = () => actions.onSelect({ kind: "page", relPath: path });
  // A click anywhere on the row opens the page, its indent and the space around the title
  // included; the toggle and the actions keep their clicks to themselves.
  const own = (handler: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    handler();
  };

  // The right padding keeps the actions clear of the tree's scroll bar, which takes the clicks
  // over the last 18 pixels or so of the area even when it is drawn as a thin overlay.
  return (
    <div
      className={`group absolute left-0 flex w-full cursor-default items-stretch gap-1 rounded pr-5 hover:bg-neutral-200/60 dark:hover:bg-neutral-700/60 ${selected ? "bg-neutral-200 font-medium dark:bg-neutral-700" : ""}`}
      style={{ top, height: ROW_HEIGHT, paddingLeft: depth * 14 + 4 }}
      onClick={open}
    >
      <button
        type="button"
        title={expanded ? "Colapsar" : "Expandir"}
        className="w-4 shrink-0 text-center text-xs text-neutral-500 dark:text-neutral-400"
        onClick={own(() => actions.toggle(path))}
      >
        {hasChildren ? (expanded ? "▾" : "▸") : "·"}
      </button>
      {renaming ? (
        <RenameField
          initial={node.title}
          onCommit={(t) => commitRename(t).catch(ignore)}
          onCancel={() => actions.endRename(path)}
        />
      ) : (
        // An empty title still gives the row a name to read and a button to click.
        <button
          type="button"
          title={shownTitle(node.title)}
          className={`min-w-0 flex-1 truncate text-left ${node.title === "" ? "text-neutral-400 dark:text-neutral-500" : ""}`}
          onClick={own(open)}
          onDoubleClick={() => actions.startRename(path)}
        >
          {shownTitle(node.title)}
        </button>
      )}
      <span className="hidden shrink-0 items-center gap-0.5 group-hover:flex">
        <button type="button" title="Nova subpágina" className={action} onClick={own(() => newSubPage().catch(ignore))}>
          +
        </button>
        <button type="button" title="Renomear" className={action} onClick={own(() => actions.startRename(path))}>
          ✎
        </button>
        <button
          type="button"
          title={armed ? "Clique de novo para confirmar" : "Deletar"}
          className={armed ? `${action} font-bold text-red-600 dark:text-red-400` : action}
          onClick={own(() => clickDelete().catch(ignore))}
        >
          {armed ? "!" : "🗑"}
        </button>
      </span>
    </div>
  );
}

export default memo(PageTreeNode);

function RenameField({
  initial,
  onCommit,
  onCancel,
}: {
  initial: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
}) {
  const [text, setText] = useState(initial);
  // Enter and blur both commit; the flag keeps the blur that follows Enter or Escape
  // (the field leaving the DOM) from committing a second time.
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };
  return (
    <input
      autoFocus
      className="my-0.5 min-w-0 flex-1 rounded border border-neutral-300 bg-white px-1 text-sm outline-none dark:border-neutral-600 dark:bg-neutral-900"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      }}
    />
  );
}
