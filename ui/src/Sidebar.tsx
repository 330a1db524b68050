import { memo } from "react";
import { api } from "./api";
import { ignore, NEW_PAGE_TITLE } from "./constants";
import PageTree from "./PageTree";
import { useSelectedPage } from "./selected_page";
import type { DatabaseInfo, Selection, TreeNode } from "./types";

interface Props {
  tree: TreeNode[];
  databases: DatabaseInfo[];
  selection: Selection;
  onSelect: (selection: Selection) => void;
  onChanged: () => void;
}

const selectedRow = "bg-neutral-200 font-medium dark:bg-neutral-700";
const heading = "text-xs uppercase tracking-wide text-neutral-500 dark:text-neutral-400";

// The left column. The page tree and the database list share its height below the headings, and
// each scrolls by itself: the database list takes what it needs up to two fifths of the column,
// the tree the rest.
function Sidebar({ tree, databases, selection, onSelect, onChanged }: Props) {
  const selectedPage = useSelectedPage(selection?.kind === "page" ? selection.relPath : null);
  const newPage = async () => {
    const page = await api.createPage(null, NEW_PAGE_TITLE);
    onChanged();
    onSelect({ kind: "page", relPath: page.rel_path });
  };

  return (
    <aside className="flex h-full w-64 min-w-64 shrink-0 flex-col border-r border-neutral-200 bg-neutral-50 dark:border-neutral-700 dark:bg-neutral-800">
      <div className="px-3 pt-3 pb-2 text-sm font-semibold text-neutral-500 dark:text-neutral-400">Velmor Local</div>
      <div className="flex items-center justify-between px-3 py-1">
        <span className={heading}>Páginas</span>
        <button
          type="button"
          title="Nova página"
          className="rounded px-1.5 text-neutral-500 hover:bg-neutral-200 dark:text-neutral-400 dark:hover:bg-neutral-700"
          onClick={() => newPage().catch(ignore)}
        >
          +
        </button>
      </div>
      <PageTree tree={tree} selected={selectedPage} onSelect={onSelect} onChanged={onChanged} />
      <div className="shrink-0 px-3 pt-3 pb-1">
        <span className={heading}>Databases</span>
      </div>
      <div className="max-h-[40%] min-h-0 shrink overflow-y-auto px-1 pb-3 text-sm">
        {databases.map((db) => {
          const selected = selection?.kind === "db" && selection.dir === db.dir;
          return (
            <button
              key={db.dir}
              type="button"
              className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-neutral-200 dark:hover:bg-neutral-700 ${selected ? selectedRow : ""}`}
              onClick={() => onSelect({ kind: "db", dir: db.dir })}
            >
              <span>▦</span>
              <span className="min-w-0 flex-1 truncate">{db.schema.name}</span>
              <span className="text-xs text-neutral-400">{db.row_count}</span>
            </button>
          );
        })}
      </div>
    </aside>
  );
}

export default memo(Sidebar);
