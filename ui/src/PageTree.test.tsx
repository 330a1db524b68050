import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import Sidebar from "./Sidebar";
import { DELETE_ARM_MS, ROW_HEIGHT } from "./PageTreeNode";
import { flush, stubApi } from "./test_api";
import { row, within } from "./test_tree";
import type { Selection, TreeNode } from "./types";

// The test setup gives every element an 800-pixel-high box, so about 33 rows are in view.
const VIEW_ROWS = 800 / ROW_HEIGHT;

const page = (rel_path: string, title: string, children: TreeNode[] = []): TreeNode => ({ rel_path, title, children });

// 500 top-level pages, each with ten sub-pages: 5,500 rows when all are expanded.
const bigTree = (): TreeNode[] =>
  Array.from({ length: 500 }, (_, i) =>
    page(`pages/p${i}.md`, `Página ${i}`, Array.from({ length: 10 }, (_, j) => page(`pages/p${i}/s${j}.md`, `Sub ${i}.${j}`))),
  );

let stubs: ReturnType<typeof stubApi>;
const onSelect = vi.fn<(s: Selection) => void>();
const onChanged = vi.fn<() => void>();

function renderTree(tree: TreeNode[]) {
  const props = { databases: [], selection: null, onSelect, onChanged };
  const view = render(<Sidebar tree={tree} {...props} />);
  return { rerender: (next: TreeNode[]) => view.rerender(<Sidebar tree={next} {...props} />) };
}

const area = () => screen.getByTitle("Nova página").closest("aside")!.querySelector<HTMLDivElement>(".overflow-y-auto")!;
const drawnTitles = () =>
  [...area().querySelectorAll<HTMLButtonElement>("button[title]")]
    .filter((b) => !["Colapsar", "Expandir", "Nova subpágina", "Renomear", "Deletar"].includes(b.title))
    .map((b) => b.title);
const scrollTo = (top: number) =>
  act(() => {
    area().scrollTop = top;
    area().dispatchEvent(new Event("scroll"));
  });

beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
  onSelect.mockReset();
  onChanged.mockReset();
});

// Drawing and scrolling a large tree in happy-dom takes a few seconds on a loaded machine.
describe("a large page tree", { timeout: 30000 }, () => {
  it("draws only the rows in view, placed and indented as the whole tree would be", async () => {
    renderTree(bigTree());
    const titles = drawnTitles();
    expect(titles.slice(0, 3)).toEqual(["Página 0", "Sub 0.0", "Sub 0.1"]);
    expect(titles.length).toBeGreaterThanOrEqual(VIEW_ROWS);
    expect(titles.length).toBeLessThan(100);
    expect((area().firstElementChild as HTMLElement).style.height).toBe(`${5500 * ROW_HEIGHT}px`);

    // The last rows, after scrolling to the end: row 5,499 is the last sub-page of the last page.
    scrollTo(5500 * ROW_HEIGHT - 800);
    await flush();
    expect(drawnTitles()).toContain("Sub 499.9");
    expect(drawnTitles()).not.toContain("Página 0");
    expect(row("Sub 499.9").style.top).toBe(`${5499 * ROW_HEIGHT}px`);
    expect(row("Sub 499.9").style.paddingLeft).toBe("18px");
    expect(row("Página 499").style.paddingLeft).toBe("4px");
  });

  it("collapsing a node far down takes its sub-pages out of the rows below it", async () => {
    renderTree(bigTree());
    scrollTo(300 * 11 * ROW_HEIGHT);
    await flush();
    fireEvent.click(within("Página 300", "Colapsar"));
    expect(within("Página 300", "Expandir").textContent).toBe("▸");
    expect(drawnTitles()).not.toContain("Sub 300.0");
    expect(row("Página 301").style.top).toBe(`${(300 * 11 + 1) * ROW_HEIGHT}px`);
    expect((area().firstElementChild as HTMLElement).style.height).toBe(`${5490 * ROW_HEIGHT}px`);
  });

  it("keeps a field being renamed, with its text, while its row is scrolled out of view", async () => {
    renderTree(bigTree());
    fireEvent.doubleClick(screen.getByTitle("Sub 0.1"));
    const field = screen.getByDisplayValue("Sub 0.1") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "Novo nome" } });
    scrollTo(3000 * ROW_HEIGHT);
    await flush();
    expect(drawnTitles()).not.toContain("Sub 0.0");
    expect(screen.getByDisplayValue("Novo nome")).toBe(field);
    scrollTo(0);
    await flush();
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(stubs.renamePage.mock.calls).toEqual([["pages/p0/s1.md", "Novo nome"]]);
  });
});

describe("node state", () => {
  const tree = [page("pages/a.md", "A", [page("pages/a/b.md", "B", [page("pages/a/b/c.md", "C")])]), page("pages/z.md", "Z")];

  it("a sub-page stays collapsed while its parent is collapsed and opened again", () => {
    renderTree(tree);
    fireEvent.click(within("B", "Colapsar"));
    expect(screen.queryByTitle("C")).toBeNull();
    fireEvent.click(within("A", "Colapsar"));
    expect(screen.queryByTitle("B")).toBeNull();
    fireEvent.click(within("A", "Expandir"));
    expect(within("B", "Expandir").textContent).toBe("▸");
    expect(screen.queryByTitle("C")).toBeNull();
  });

  it("a page that leaves the tree and comes back starts expanded and not armed, and a new arming lasts its full time", async () => {
    const { rerender } = renderTree(tree);
    fireEvent.click(within("A", "Colapsar"));
    fireEvent.click(within("A", "Deletar"));
    expect(within("A", "Clique de novo para confirmar").textContent).toBe("!");
    await flush(100);
    rerender([tree[1]]);
    await flush(100);
    rerender(structuredClone(tree));
    expect(within("A", "Deletar").textContent).toBe("🗑");
    expect(within("A", "Colapsar").textContent).toBe("▾");
    expect(screen.getByTitle("C")).toBeTruthy();

    await flush(1000);
    fireEvent.click(within("A", "Deletar"));
    // The first arming's timer runs out here; it must not end the second one.
    await flush(DELETE_ARM_MS - 1);
    expect(within("A", "Clique de novo para confirmar").textContent).toBe("!");
    await flush(1);
    expect(within("A", "Deletar").textContent).toBe("🗑");
    expect(stubs.deletePage).not.toHaveBeenCalled();
  });

  it("a rename in progress survives a reload, and ends when its page leaves the tree", () => {
    const { rerender } = renderTree(tree);
    fireEvent.doubleClick(screen.getByTitle("Z"));
    fireEvent.change(screen.getByDisplayValue("Z"), { target: { value: "Zeta" } });
    rerender(structuredClone(tree));
    expect(screen.getByDisplayValue("Zeta")).toBeTruthy();
    rerender([tree[0], page("pages/zeta.md", "Zeta")]);
    expect(screen.queryByDisplayValue("Zeta")).toBeNull();
    expect(screen.getByTitle("Zeta")).toBeTruthy();
    rerender(structuredClone(tree));
    expect(screen.getByTitle("Z")).toBeTruthy();
    expect(document.querySelector("aside input")).toBeNull();
  });
});

describe("rows that a user reaches", { timeout: 30000 }, () => {
  it("an empty title reads «Sem título», and a click anywhere on the row opens the page, the toggle aside", () => {
    renderTree([page("pages/vazia.md", ""), page("pages/b.md", "B")]);
    const title = screen.getByTitle("Sem título");
    expect(title.textContent).toBe("Sem título");
    const line = row("Sem título");
    fireEvent.click(line);
    expect(onSelect.mock.calls).toEqual([[{ kind: "page", relPath: "pages/vazia.md" }]]);
    fireEvent.click(title);
    expect(onSelect).toHaveBeenCalledTimes(2);
    fireEvent.click(within("Sem título", "Colapsar"));
    fireEvent.click(within("Sem título", "Renomear"));
    expect(onSelect).toHaveBeenCalledTimes(2);
    // The rename field starts from the stored (empty) title, and a click in it opens nothing.
    const field = line.querySelector("input")!;
    expect(field.value).toBe("");
    fireEvent.click(field);
    expect(onSelect).toHaveBeenCalledTimes(2);
  });

  it("scrolls a newly selected page into view once the tree holds it, and leaves the scroll alone after", async () => {
    // happy-dom lays nothing out: the area's scroll height is that of the rows' box.
    Object.defineProperty(HTMLElement.prototype, "scrollHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return parseFloat((this.firstElementChild as HTMLElement | null)?.style.height || "0");
      },
    });
    onTestFinished(() => {
      delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
    });
    const tree = bigTree();
    const props = { databases: [], onSelect, onChanged };
    const view = render(<Sidebar tree={tree} selection={null} {...props} />);
    // A new page is selected before the reloaded tree lists it.
    const added = page("pages/p4999.md", "Nova no fim");
    view.rerender(<Sidebar tree={tree} selection={{ kind: "page", relPath: added.rel_path }} {...props} />);
    await flush();
    expect(area().scrollTop).toBe(0);
    view.rerender(<Sidebar tree={[...tree, added]} selection={{ kind: "page", relPath: added.rel_path }} {...props} />);
    await flush();
    const top = 5500 * ROW_HEIGHT;
    expect(area().scrollTop).toBeGreaterThan(top - 800);
    expect(area().scrollTop).toBeLessThanOrEqual(top);
    scrollTo(0);
    await flush();
    view.rerender(<Sidebar tree={[...tree, added]} selection={{ kind: "page", relPath: added.rel_path }} {...props} />);
    await flush();
    expect(area().scrollTop).toBe(0);
    // A page opened from elsewhere (the palette, a database) is scrolled to as well.
    view.rerender(<Sidebar tree={[...tree, added]} selection={{ kind: "page", relPath: "pages/p250/s3.md" }} {...props} />);
    await flush();
    expect(area().scrollTop).toBeGreaterThan((250 * 11 + 4) * ROW_HEIGHT - 800);
    expect(area().scrollTop).toBeLessThanOrEqual((250 * 11 + 4) * ROW_HEIGHT);
  });
});
