import { useCallback, useEffect, useState } from "react";
import { api } from "./api";
import { EVENT, ignore } from "./constants";
import { keepEqual } from "./keep_equal";
import Sidebar from "./Sidebar";
import DatabaseView from "./DatabaseView";
import PageView from "./PageView";
import { flushForQuit } from "./quit_flush";
import SearchPalette from "./SearchPalette";
import type { DatabaseInfo, Selection, TreeNode } from "./types";
import { useNativeEvent } from "./useNativeEvent";

export interface Lists {
  tree: TreeNode[];
  databases: DatabaseInfo[];
}

// The reload's two calls, made at the same time; it fails when either fails.
export async function readLists(): Promise<Lists> {
  const [tree, databases] = await Promise.all([api.listTree(), api.listDatabases()]);
  return { tree, databases };
}

interface Props {
  // The lists read at start-up, already there (the first frame shows them) or still coming (the
  // mount's reload takes them in place of asking again). Without it the mount reads them.
  initial?: Lists | Promise<Lists>;
}

export default function App({ initial }: Props) {
  const [tree, setTree] = useState<TreeNode[]>(() => (isLists(initial) ? initial.tree : []));
  const [databases, setDatabases] = useState<DatabaseInfo[]>(() => (isLists(initial) ? initial.databases : []));
  const [selection, setSelection] = useState<Selection>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [vaultVersion, setVaultVersion] = useState(0);

  // Both lists change together or not at all. What a reload brings unchanged keeps its objects,
  // so an autosave's reload redraws nothing in the sidebar.
  const apply = useCallback((next: Lists) => {
    setTree((prev) => keepEqual(prev, next.tree));
    setDatabases((prev) => keepEqual(prev, next.databases));
  }, []);
  const reload = useCallback(async () => apply(await readLists()), [apply]);

  const closePalette = useCallback(() => setPaletteOpen(false), []);

  const openPage = useCallback((relPath: string) => {
    setSelection({ kind: "page", relPath });
    setPaletteOpen(false);
  }, []);

  useNativeEvent(EVENT.vaultChanged, () => {
    reload().catch(ignore);
    setVaultVersion((v) => v + 1);
  });

  useNativeEvent(EVENT.quitRequested, () => {
    void flushForQuit().finally(() => api.quitFlushed().catch(ignore));
  });

  useEffect(() => {
    if (initial instanceof Promise) initial.then(apply, ignore);
    else if (initial === undefined) reload().catch(ignore);
    const onKeyDown = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
        e.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    // Capture phase, so that the shortcut works from inside the editor too.
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
    };
  }, [reload, apply, initial]);

  const onChanged = useCallback(() => {
    reload().catch(ignore);
  }, [reload]);

  return (
    <div className="flex h-full">
      <Sidebar tree={tree} databases={databases} selection={selection} onSelect={setSelection} onChanged={onChanged} />
      <main className="min-w-0 flex-1 overflow-x-hidden overflow-y-auto">
        {selection?.kind === "page" ? (
          <PageView key={selection.relPath} relPath={selection.relPath} vaultVersion={vaultVersion} onRenamed={onChanged} />
        ) : selection?.kind === "db" ? (
          <DatabaseView key={selection.dir} dir={selection.dir} vaultVersion={vaultVersion} onOpenPage={openPage} />
        ) : (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-neutral-400">
            <div className="text-lg">Selecione uma página ou database</div>
            <div className="text-sm">Ctrl+K para buscar · os arquivos vivem em ~/velmor-vault</div>
          </div>
        )}
      </main>
      {paletteOpen && <SearchPalette onClose={closePalette} onOpen={openPage} />}
    </div>
  );
}

function isLists(value: Lists | Promise<Lists> | undefined): value is Lists {
  return value !== undefined && !(value instanceof Promise);
}
