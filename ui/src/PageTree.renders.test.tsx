// How often the page tree draws while the user works elsewhere: opening a page redraws only the
// rows whose highlight changes, and typing in the palette or the page's title, or a reload that
// brings the same tree, draws nothing of it.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import App from "./App";
import { flush, stubApi } from "./test_api";
import type { TreeNode } from "./types";

vi.mock("./PageEditor", () => ({ default: () => null }));

const renders = vi.hoisted(() => ({ tree: 0, rows: [] as string[] }));

// Each component is memoised; its counted stand-in runs the same function under the same
// comparison, so it draws exactly when the real one would.
type Memo = { type: (props: object) => ReactNode; compare: ((a: object, b: object) => boolean) | null };
vi.mock("./PageTree", async (importOriginal) => {
  const { memo } = await import("react");
  const real = (await importOriginal<{ default: Memo }>()).default;
  return {
    default: memo((props: object) => {
      renders.tree++;
      return real.type(props);
    }, real.compare ?? undefined),
  };
});
vi.mock("./PageTreeNode", async (importOriginal) => {
  const { memo } = await import("react");
  const module = await importOriginal<{ default: Memo }>();
  const real = module.default;
  return {
    ...module,
    default: memo((props: { node: TreeNode }) => {
      renders.rows.push(props.node.rel_path);
      return real.type(props);
    }, real.compare ?? undefined),
  };
});

const tree = (): TreeNode[] =>
  Array.from({ length: 200 }, (_, i) => ({
    rel_path: `pages/p${i}.md`,
    title: `Página ${i}`,
    children: i % 10 === 0 ? [{ rel_path: `pages/p${i}/sub.md`, title: `Sub ${i}`, children: [] }] : [],
  }));

let stubs: ReturnType<typeof stubApi>;
beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
  stubs.listTree.mockImplementation(async () => tree());
  stubs.listDatabases.mockImplementation(async () => [
    { dir: "meetings", schema: { name: "Meetings", properties: [] }, row_count: 2 },
  ]);
  stubs.search.mockResolvedValue([{ rel_path: "pages/p3.md", title: "Página 3", snippet: "«p3»" }]);
});

const drawn = async (step: () => unknown) => {
  renders.tree = 0;
  renders.rows = [];
  await step();
  await flush(1000);
  return { tree: renders.tree, rows: [...renders.rows].sort() };
};
const vaultChanged = () => act(() => window.__velmor_event!("vault-changed", '["pages/p1.md"]'));
const ctrlK = () =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true }));
  });

describe("the page tree draws", () => {
  it("only the rows whose highlight changes when a page opens, and nothing while the user types or an unchanged tree reloads", async () => {
    render(<App />);
    await flush();
    expect(screen.getByTitle("Página 1")).toBeTruthy();

    expect(await drawn(() => fireEvent.click(screen.getByTitle("Página 1")))).toEqual({ tree: 0, rows: ["pages/p1.md"] });
    expect(await drawn(() => fireEvent.click(screen.getByTitle("Página 2")))).toEqual({
      tree: 0,
      rows: ["pages/p1.md", "pages/p2.md"],
    });

    const title = () => screen.getByPlaceholderText("Sem título");
    expect(
      await drawn(async () => {
        for (const text of ["N", "No", "Nov", "Novo"]) fireEvent.change(title(), { target: { value: text } });
      }),
    ).toEqual({ tree: 0, rows: [] });

    expect(
      await drawn(async () => {
        await ctrlK();
        const field = screen.getByPlaceholderText("Buscar no vault…");
        for (const text of ["p", "pá", "pág"]) fireEvent.change(field, { target: { value: text } });
        await flush(150);
        expect(screen.getByText("«p3»")).toBeTruthy();
      }),
    ).toEqual({ tree: 0, rows: [] });

    // The palette's hit opens its page: again only the two rows' highlight.
    expect(
      await drawn(() => fireEvent.keyDown(screen.getByPlaceholderText("Buscar no vault…"), { key: "Enter" })),
    ).toEqual({ tree: 0, rows: ["pages/p2.md", "pages/p3.md"] });

    // Saves and outside edits raise vault changes; a tree that comes back the same draws nothing.
    const reloads = stubs.listTree.mock.calls.length;
    expect(
      await drawn(async () => {
        await vaultChanged();
        await vaultChanged();
      }),
    ).toEqual({ tree: 0, rows: [] });
    expect(stubs.listTree.mock.calls.length).toBe(reloads + 2);

    // A tree that did change draws the tree and only the rows that changed.
    stubs.listTree.mockImplementationOnce(async () => {
      const next = tree();
      next[4].title = "Renomeada";
      return next;
    });
    expect(await drawn(vaultChanged)).toEqual({ tree: 1, rows: ["pages/p4.md"] });
    expect(screen.getByTitle("Renomeada")).toBeTruthy();
  });
});
