import type { TreeNode } from "./types";

// One visible line of the sidebar's page tree.
export interface TreeRow {
  node: TreeNode;
  depth: number;
}

// The rows the tree shows, top to bottom: every node in the order received, and below each one
// that is not collapsed its children one level deeper. The children of a collapsed node are not
// shown, but their own state (collapsed or not) is kept for when it opens again.
export function visibleRows(tree: TreeNode[], collapsed: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  // An explicit stack: a deep tree must not exhaust the call stack.
  const stack: { nodes: TreeNode[]; next: number; depth: number }[] = [{ nodes: tree, next: 0, depth: 0 }];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    if (top.next === top.nodes.length) {
      stack.pop();
      continue;
    }
    const node = top.nodes[top.next++];
    rows.push({ node, depth: top.depth });
    if (node.children.length > 0 && !collapsed.has(node.rel_path)) {
      stack.push({ nodes: node.children, next: 0, depth: top.depth + 1 });
    }
  }
  return rows;
}

// Every page path in the tree, hidden ones included.
export function treePaths(tree: TreeNode[]): Set<string> {
  const paths = new Set<string>();
  const pending = [...tree];
  while (pending.length > 0) {
    const node = pending.pop()!;
    paths.add(node.rel_path);
    for (const child of node.children) pending.push(child);
  }
  return paths;
}
