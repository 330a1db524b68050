import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import PageTreeNode, { DELETE_ARM_MS, ROW_HEIGHT, type TreeActions } from "./PageTreeNode";
import { treePaths, visibleRows } from "./page_tree_rows";
import type { SelectedPage } from "./selected_page";
import type { Selection, TreeNode } from "./types";

interface Props {
  tree: TreeNode[];
  selected: SelectedPage;
  onSelect: (selection: Selection) => void;
  onChanged: () => void;
}

// Rows drawn beyond the visible ones on either side, so that short scrolls show drawn rows.
const OVERSCAN = 12;
const rowHeight = () => ROW_HEIGHT;

// The sidebar's page tree: the scrolling area that draws only the rows in view, whatever the
// size of the tree. It keeps every node's state by its path, so the state lasts while a node
// with that path is in the tree, across reloads, scrolling and a collapsed parent; a node new to
// the tree starts expanded, not renaming and not armed.
function PageTree({ tree, selected, onSelect, onChanged }: Props) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const [armed, setArmed] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [seenTree, setSeenTree] = useState(tree);
  if (seenTree !== tree && (collapsed.size > 0 || armed.size > 0 || renaming !== null)) {
    // A new tree: forget the state of the nodes that left it. (With no state held there is
    // nothing to forget, and the tree draws once.)
    setSeenTree(tree);
    const paths = treePaths(tree);
    setCollapsed((set) => keepPaths(set, paths));
    setArmed((map) => keepPaths(map, paths));
    setRenaming((path) => (path !== null && paths.has(path) ? path : null));
  }

  const lastArming = useRef(0);
  // The page newly selected, until its row has been scrolled into view: a new page is selected
  // before the reloaded tree holds it, so it is shown when a tree that holds it arrives.
  const reveal = useRef<string | null>(selected.get());
  const actions = useMemo<TreeActions>(
    () => ({
      onSelect,
      onChanged,
      toggle: (path) => {
        // The user is finding their own way: a page that waits to be shown no longer does.
        reveal.current = null;
        setCollapsed((set) => (set.has(path) ? without(set, path) : new Set(set).add(path)));
      },
      expand: (path) => setCollapsed((set) => without(set, path)),
      startRename: (path) => setRenaming(path),
      endRename: (path) => setRenaming((current) => (current === path ? null : current)),
      arm: (path) => {
        const arming = ++lastArming.current;
        setArmed((map) => new Map(map).set(path, arming));
        // Never cancelled: the button disarms a fixed time after the click that armed it. A later
        // arming of the same node (after this one ended) has its own timer.
        setTimeout(() => setArmed((map) => (map.get(path) === arming ? without(map, path) : map)), DELETE_ARM_MS);
      },
    }),
    [onSelect, onChanged],
  );

  const rows = useMemo(() => visibleRows(tree, collapsed), [tree, collapsed]);
  const scrollRef = useRef<HTMLDivElement>(null);
  // The row being renamed stays drawn while it is scrolled out of view, so that its field keeps
  // the focus and the text typed.
  const pinned = renaming === null ? -1 : rows.findIndex((row) => row.node.rel_path === renaming);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (pinned >= 0 && !indexes.includes(pinned)) {
        indexes.push(pinned);
        indexes.sort((a, b) => a - b);
      }
      return indexes;
    },
    [pinned],
  );
  const getItemKey = useCallback((index: number) => rows[index].node.rel_path, [rows]);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: rowHeight,
    getItemKey,
    rangeExtractor,
    overscan: OVERSCAN,
    // Before the area is measured, draw as many rows as the window could show, so that the tree
    // appears in the same frame as the rest of the sidebar.
    initialRect: { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight },
  });

  const rowsNow = useRef(rows);
  rowsNow.current = rows;
  const revealIfListed = useCallback(() => {
    const path = reveal.current;
    if (path === null) return;
    const index = rowsNow.current.findIndex((row) => row.node.rel_path === path);
    if (index < 0) return;
    reveal.current = null;
    virtualizer.scrollToIndex(index, { align: "auto" });
  }, [virtualizer]);
  useEffect(
    () =>
      selected.subscribe(() => {
        reveal.current = selected.get();
        revealIfListed();
      }),
    [selected, revealIfListed],
  );
  useEffect(revealIfListed, [rows, revealIfListed]);

  return (
    <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto px-1 text-sm">
      {rows.length === 0 ? (
        <div className="px-2 py-1 text-sm text-neutral-400">Nenhuma página ainda</div>
      ) : (
        <div className="relative" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const { node, depth } = rows[item.index];
            const path = node.rel_path;
            return (
              <PageTreeNode
                key={item.key}
                node={node}
                depth={depth}
                top={item.start}
                expanded={!collapsed.has(path)}
                renaming={renaming === path}
                armed={armed.has(path)}
                selected={selected}
                actions={actions}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}

export default memo(PageTree);

function without<T extends ReadonlySet<string> | ReadonlyMap<string, number>>(from: T, path: string): T {
  if (!from.has(path)) return from;
  const copy = (from instanceof Set ? new Set(from) : new Map(from as ReadonlyMap<string, number>)) as
    | Set<string>
    | Map<string, number>;
  copy.delete(path);
  return copy as unknown as T;
}

// `from` without the paths that are not in `paths`; `from` itself when it loses none.
function keepPaths<T extends ReadonlySet<string> | ReadonlyMap<string, number>>(from: T, paths: Set<string>): T {
  let kept = from;
  for (const path of from.keys()) if (!paths.has(path)) kept = without(kept, path);
  return kept;
}
