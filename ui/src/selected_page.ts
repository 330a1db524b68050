import { useLayoutEffect, useState, useSyncExternalStore } from "react";

// The path of the page shown, held outside React's props so that opening a page redraws only
// the tree rows whose highlight changes, not the tree.
export interface SelectedPage {
  get(): string | null;
  subscribe(listener: () => void): () => void;
}

// A store that follows `relPath`; the object itself never changes.
export function useSelectedPage(relPath: string | null): SelectedPage {
  const [store] = useState(() => {
    let current = relPath;
    const listeners = new Set<() => void>();
    return {
      get: () => current,
      subscribe: (listener: () => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
      set: (next: string | null) => {
        if (next === current) return;
        current = next;
        for (const listener of [...listeners]) listener();
      },
    };
  });
  useLayoutEffect(() => store.set(relPath), [store, relPath]);
  return store;
}

// Whether the page at `relPath` is the one shown; re-renders the caller only when that changes.
export function useIsSelected(store: SelectedPage, relPath: string): boolean {
  return useSyncExternalStore(store.subscribe, () => store.get() === relPath);
}
