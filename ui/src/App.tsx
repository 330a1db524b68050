import { useCallback, useEffect, useState } from "react";
import { api } from "./api";
import { EVENT, ignore } from "./constants";
import { keepEqual } from "./keep_equal";
import Sidebar from "./Sidebar";
import DatabaseView from "./DatabaseView";
import PageView from "./PageView";
import SearchPalette from "./SearchPalette";
import type { DatabaseInfo, Selection, TreeNode } from "./types";
import { useNativeEvent } from "./useNativeEvent";

export default function App() {
  const [tree, setTree] = useState<TreeNode[]>([]);
  const [databases, setDatabases] = useState<DatabaseInfo[]>([]);
  const [selection, setSelection] = useState<Selection>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [vaultVersion, setVaultVersion] = useState(0);

  // Both lists change together or not at all. What a reload brings unchanged keeps its objects,
  // so an autosave's reload redraws nothing in the sidebar.
  const reload = useCallback(async () => {
    const [nextTree, nextDatabases] = await Promise.all([api.listTree(), api.listDatabases()]);
    setTree((prev) => keepEqual(prev, nextTree));
    setDatabases((prev) => keepEqual(prev, nextDatabases));
  }, []);

  const closePalette = useCallback(() => setPaletteOpen(false), []);

  const openPage = useCallback((relPath: string) => {
    setSelection({ kind: "page", relPath });
    setPaletteOpen(false);
  }, []);

  useNativeEvent(EVENT.vaultChanged, () => {
    reload().catch(ignore);
    setVaultVersion((v) => v + 1);
  });

  useEffect(() => {
    reload().catch(ignore);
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
  }, [reload]);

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
