import { useRef, useState } from "react";
import { api } from "./api";
import { ignore } from "./constants";
import { NEW_PAGE_TITLE } from "./constants";
import { flushPendingSaves } from "./page_session";
import type { Selection, TreeNode } from "./types";

export const DELETE_ARM_MS = 2500;

interface Props {
  node: TreeNode;
  depth: number;
  selection: Selection;
  onSelect: (selection: Selection) => void;
  onChanged: () => void;
}

const action =
  "rounded px-1 text-xs text-neutral-500 hover:bg-neutral-300 dark:text-neutral-400 dark:hover:bg-neutral-600";

export default function PageTreeNode({ node, depth, selection, onSelect, onChanged }: Props) {
  const [expanded, setExpanded] = useState(true);
  const [renaming, setRenaming] = useState(false);
  const [armed, setArmed] = useState(false);
  const selected = selection?.kind === "page" && selection.relPath === node.rel_path;
  const hasChildren = node.children.length > 0;

  const newSubPage = async () => {
    const page = await api.createPage(node.rel_path, NEW_PAGE_TITLE);
    setExpanded(true);
    onChanged();
    onSelect({ kind: "page", relPath: page.rel_path });
  };

  const commitRename = async (text: string) => {
    setRenaming(false);
    if (text.trim() === "" || text === node.title) return;
    await flushPendingSaves();
    const page = await api.renamePage(node.rel_path, text);
    onChanged();
    if (selected) onSelect({ kind: "page", relPath: page.rel_path });
  };

  const clickDelete = async () => {
    if (!armed) {
      setArmed(true);
      // Never cancelled: the button disarms a fixed time after the arming click.
      setTimeout(() => setArmed(false), DELETE_ARM_MS);
      return;
    }
    await api.deletePage(node.rel_path);
    onChanged();
    if (selected) onSelect(null);
  };

  return (
    <div>
      <div
        className={`group flex items-center gap-1 rounded py-0.5 pr-1 hover:bg-neutral-200/60 dark:hover:bg-neutral-700/60 ${selected ? "bg-neutral-200 font-medium dark:bg-neutral-700" : ""}`}
        style={{ paddingLeft: depth * 14 + 4 }}
      >
        <button
          type="button"
          title={expanded ? "Colapsar" : "Expandir"}
          className="w-4 shrink-0 text-center text-xs text-neutral-500 dark:text-neutral-400"
          onClick={() => setExpanded((e) => !e)}
        >
          {hasChildren ? (expanded ? "▾" : "▸") : "·"}
        </button>
        {renaming ? (
          <RenameField initial={node.title} onCommit={(t) => commitRename(t).catch(ignore)} onCancel={() => setRenaming(false)} />
        ) : (
          <button
            type="button"
            title={node.title}
            className="min-w-0 flex-1 truncate text-left"
            onClick={() => onSelect({ kind: "page", relPath: node.rel_path })}
            onDoubleClick={() => setRenaming(true)}
          >
            {node.title}
          </button>
        )}
        <span className="hidden shrink-0 items-center gap-0.5 group-hover:flex">
          <button type="button" title="Nova subpágina" className={action} onClick={() => newSubPage().catch(ignore)}>
            +
          </button>
          <button type="button" title="Renomear" className={action} onClick={() => setRenaming(true)}>
            ✎
          </button>
          <button
            type="button"
            title={armed ? "Clique de novo para confirmar" : "Deletar"}
            className={armed ? `${action} font-bold text-red-600 dark:text-red-400` : action}
            onClick={() => clickDelete().catch(ignore)}
          >
            {armed ? "!" : "🗑"}
          </button>
        </span>
      </div>
      {expanded &&
        node.children.map((child) => (
          <PageTreeNode
            key={child.rel_path}
            node={child}
            depth={depth + 1}
            selection={selection}
            onSelect={onSelect}
            onChanged={onChanged}
          />
        ))}
    </div>
  );
}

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
      className="min-w-0 flex-1 rounded border border-neutral-300 bg-white px-1 text-sm outline-none dark:border-neutral-600 dark:bg-neutral-900"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === "Enter") finish(true);
        else if (e.key === "Escape") finish(false);
      }}
    />
  );
}
