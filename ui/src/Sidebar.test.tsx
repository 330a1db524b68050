import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import Sidebar from "./Sidebar";
import { DELETE_ARM_MS } from "./PageTreeNode";
import { flush, stubApi } from "./test_api";
import { row, within } from "./test_tree";
import type { Selection, TreeNode } from "./types";

const tree: TreeNode[] = [
  {
    rel_path: "pages/projetos.md",
    title: "Projetos",
    children: [{ rel_path: "pages/projetos/alfa.md", title: "Alfa", children: [] }],
  },
  { rel_path: "pages/solta.md", title: "Solta", children: [] },
];

let stubs: ReturnType<typeof stubApi>;
let onSelect: ReturnType<typeof vi.fn<(s: Selection) => void>>;
let onChanged: ReturnType<typeof vi.fn<() => void>>;

function renderSidebar(selection: Selection = null, nodes = tree) {
  const props = { databases: [], selection, onSelect, onChanged };
  const view = render(<Sidebar tree={nodes} {...props} />);
  return { rerender: (next: TreeNode[]) => view.rerender(<Sidebar tree={next} {...props} />) };
}


beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
  onSelect = vi.fn();
  onChanged = vi.fn();
});

describe("Sidebar", () => {
  it("shows the headings, the empty tree text and the databases with their row counts", () => {
    render(
      <Sidebar
        tree={[]}
        databases={[{ dir: "meetings", schema: { name: "Meetings", properties: [] }, row_count: 7 }]}
        selection={{ kind: "db", dir: "meetings" }}
        onSelect={onSelect}
        onChanged={onChanged}
      />,
    );
    expect(screen.getByText("Velmor Local")).toBeTruthy();
    expect(screen.getByText("Nenhuma página ainda")).toBeTruthy();
    const button = screen.getByText("Meetings").closest("button")!;
    expect(button.textContent).toBe("▦Meetings7");
    expect(button.className).toContain("bg-neutral-200");
    fireEvent.click(button);
    expect(onSelect).toHaveBeenCalledWith({ kind: "db", dir: "meetings" });
  });

  it("creates a top-level page and opens it", async () => {
    stubs.createPage.mockResolvedValue({ rel_path: "pages/sem-titulo.md", id: "", title: "", body: "", meta: {} });
    renderSidebar();
    fireEvent.click(screen.getByTitle("Nova página"));
    await flush();
    expect(stubs.createPage).toHaveBeenCalledWith(null, "Sem título");
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onSelect).toHaveBeenCalledWith({ kind: "page", relPath: "pages/sem-titulo.md" });
  });

  it("indents by depth, toggles expansion and keeps it across reloads", () => {
    const { rerender } = renderSidebar();
    expect(row("Projetos").style.paddingLeft).toBe("4px");
    expect(row("Alfa").style.paddingLeft).toBe("18px");
    expect(within("Solta", "Colapsar").textContent).toBe("·");
    const toggle = within("Projetos", "Colapsar");
    expect(toggle.textContent).toBe("▾");
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe("▸");
    expect(toggle.title).toBe("Expandir");
    expect(screen.queryByText("Alfa")).toBeNull();
    rerender(structuredClone(tree));
    expect(screen.queryByText("Alfa")).toBeNull();
  });

  it("adds a sub-page under a collapsed node and expands it", async () => {
    stubs.createPage.mockResolvedValue({ rel_path: "pages/projetos/sem-titulo.md", id: "", title: "", body: "", meta: {} });
    renderSidebar();
    fireEvent.click(within("Projetos", "Colapsar"));
    fireEvent.click(within("Projetos", "Nova subpágina"));
    await flush();
    expect(stubs.createPage).toHaveBeenCalledWith("pages/projetos.md", "Sem título");
    expect(screen.getByText("Alfa")).toBeTruthy();
    expect(onSelect).toHaveBeenCalledWith({ kind: "page", relPath: "pages/projetos/sem-titulo.md" });
  });
});

describe("rename", () => {
  const start = (how: "double click" | "pencil") => {
    if (how === "double click") fireEvent.doubleClick(screen.getByTitle("Solta"));
    else fireEvent.click(within("Solta", "Renomear"));
    return screen.getByDisplayValue("Solta") as HTMLInputElement;
  };

  it.each([
    ["an unchanged title", "Solta", "Enter", null],
    ["an empty text", "", "Enter", null],
    ["spaces only", "   ", "blur", null],
    ["a new title, by Enter", "Nova", "Enter", "Nova"],
    ["a new title, on leaving the field", "Nova", "blur", "Nova"],
    ["surrounding spaces, untrimmed", " Solta ", "Enter", " Solta "],
    ["a new title, cancelled by Escape", "Nova", "Escape", null],
  ])("committing %s", async (_case, text, how, sent) => {
    renderSidebar();
    const field = start("double click");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: text } });
    if (how === "blur") fireEvent.blur(field);
    else fireEvent.keyDown(field, { key: how });
    await flush();
    expect(screen.queryByDisplayValue(text === "" ? "Solta" : text)).toBeNull();
    if (sent === null) expect(stubs.renamePage).not.toHaveBeenCalled();
    else expect(stubs.renamePage.mock.calls).toEqual([["pages/solta.md", sent]]);
  });

  it.each([
    ["the selected node follows to its new path", { kind: "page", relPath: "pages/solta.md" } as Selection, true],
    ["another node stays selected", { kind: "page", relPath: "pages/projetos.md" } as Selection, false],
  ])("after a rename %s", async (_case, selection, follows) => {
    stubs.renamePage.mockResolvedValue({ rel_path: "pages/nova.md", id: "", title: "Nova", body: "", meta: {} });
    renderSidebar(selection);
    const field = start("pencil");
    fireEvent.change(field, { target: { value: "Nova" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(onChanged).toHaveBeenCalledTimes(1);
    if (follows) expect(onSelect).toHaveBeenCalledWith({ kind: "page", relPath: "pages/nova.md" });
    else expect(onSelect).not.toHaveBeenCalled();
  });

  it("changes nothing further when the rename is rejected", async () => {
    stubs.renamePage.mockRejectedValue("already exists: pages/nova.md");
    renderSidebar({ kind: "page", relPath: "pages/solta.md" });
    const field = start("double click");
    fireEvent.change(field, { target: { value: "Nova" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(onChanged).not.toHaveBeenCalled();
    expect(onSelect).not.toHaveBeenCalled();
    expect(screen.getByTitle("Solta")).toBeTruthy();
  });
});

describe("delete", () => {
  it("arms on the first click and disarms a fixed time after it", async () => {
    renderSidebar();
    const button = within("Solta", "Deletar");
    fireEvent.click(button);
    expect(button.textContent).toBe("!");
    expect(button.title).toBe("Clique de novo para confirmar");
    await flush(DELETE_ARM_MS - 1);
    expect(button.textContent).toBe("!");
    await flush(1);
    expect(button.textContent).toBe("🗑");
    expect(stubs.deletePage).not.toHaveBeenCalled();
  });

  it.each([
    ["the selected page clears the selection", "Solta", { kind: "page", relPath: "pages/solta.md" } as Selection, true],
    ["the parent of the shown page leaves it shown", "Projetos", { kind: "page", relPath: "pages/projetos/alfa.md" } as Selection, false],
  ])("deleting %s", async (_case, title, selection, clears) => {
    renderSidebar(selection);
    const button = within(title, "Deletar");
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(stubs.deletePage).toHaveBeenCalledTimes(1);
    expect(onChanged).toHaveBeenCalledTimes(1);
    if (clears) expect(onSelect).toHaveBeenCalledWith(null);
    else expect(onSelect).not.toHaveBeenCalled();
  });

  it("reloads nothing when the delete is rejected", async () => {
    stubs.deletePage.mockRejectedValue("not found: pages/solta.md");
    renderSidebar({ kind: "page", relPath: "pages/solta.md" });
    const button = within("Solta", "Deletar");
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(onChanged).not.toHaveBeenCalled();
    expect(onSelect).not.toHaveBeenCalled();
  });
});
