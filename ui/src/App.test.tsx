import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import App from "./App";
import { flush, stubApi } from "./test_api";
import type { DatabaseInfo, TreeNode } from "./types";

vi.mock("./PageEditor", () => ({ default: () => null }));

const node = (rel_path: string, title: string): TreeNode => ({ rel_path, title, children: [] });
const db = (dir: string, name: string, row_count = 0): DatabaseInfo => ({
  dir,
  schema: { name, properties: [] },
  row_count,
});

let stubs: ReturnType<typeof stubApi>;
beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
});

const vaultChanged = () => act(() => window.__velmor_event!("vault-changed", '["databases/meetings/a.md"]'));

describe("App", () => {
  it("shows the empty state for an empty vault", async () => {
    render(<App />);
    await flush();
    expect(screen.getByText("Nenhuma página ainda")).toBeTruthy();
    expect(screen.getByText("Selecione uma página ou database")).toBeTruthy();
    expect(screen.getByText("Ctrl+K para buscar · os arquivos vivem em ~/velmor-vault")).toBeTruthy();
  });

  it("replaces both lists together on each vault change, and neither when one call fails", async () => {
    stubs.listTree.mockResolvedValueOnce([node("pages/a.md", "Alfa")]);
    stubs.listDatabases.mockResolvedValueOnce([db("meetings", "Meetings", 2)]);
    render(<App />);
    await flush();
    expect(screen.getByText("Alfa")).toBeTruthy();
    expect(screen.getByText("Meetings")).toBeTruthy();

    stubs.listTree.mockResolvedValueOnce([node("pages/b.md", "Beta")]);
    stubs.listDatabases.mockRejectedValueOnce("io error: x");
    await vaultChanged();
    await flush();
    expect(screen.getByText("Alfa")).toBeTruthy();
    expect(screen.queryByText("Beta")).toBeNull();

    stubs.listTree.mockResolvedValueOnce([node("pages/b.md", "Beta")]);
    stubs.listDatabases.mockResolvedValueOnce([]);
    await vaultChanged();
    await flush();
    expect(screen.getByText("Beta")).toBeTruthy();
    expect(screen.queryByText("Meetings")).toBeNull();
    expect(stubs.listTree).toHaveBeenCalledTimes(3);
  });

  it("shows the lists read at start-up in its first frame, or takes them when they come, in place of reading them", async () => {
    const lists = { tree: [node("pages/a.md", "Alfa")], databases: [db("meetings", "Meetings", 2)] };
    const { unmount } = render(<App initial={lists} />);
    expect(screen.getByText("Alfa")).toBeTruthy();
    expect(screen.getByText("Meetings")).toBeTruthy();
    await flush();
    unmount();

    let arrive: (value: typeof lists) => void = () => {};
    render(<App initial={new Promise((resolve) => (arrive = resolve))} />);
    expect(screen.getByText("Nenhuma página ainda")).toBeTruthy();
    arrive(lists);
    await flush();
    expect(screen.getByText("Alfa")).toBeTruthy();
    expect(stubs.listTree).not.toHaveBeenCalled();
    expect(stubs.listDatabases).not.toHaveBeenCalled();

    stubs.listTree.mockResolvedValueOnce([node("pages/b.md", "Beta")]);
    await vaultChanged();
    await flush();
    expect(screen.getByText("Beta")).toBeTruthy();
  });

  it("raises the version for every vault change, so an open database re-reads its rows", async () => {
    stubs.listDatabases.mockResolvedValue([db("meetings", "Meetings")]);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("Meetings"));
    await flush();
    expect(stubs.listRows).toHaveBeenCalledTimes(1);
    await vaultChanged();
    await vaultChanged();
    await flush();
    expect(stubs.listRows).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["Ctrl+K", { key: "k", ctrlKey: true }],
    ["Meta+K", { key: "k", metaKey: true }],
    ["Ctrl+Shift+K", { key: "K", ctrlKey: true, shiftKey: true }],
  ])("%s opens the palette and closes it again", async (_name, keys) => {
    render(<App />);
    await flush();
    const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
    act(() => {
      window.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(screen.getByPlaceholderText("Buscar no vault…")).toBeTruthy();
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { ...keys, bubbles: true }));
    });
    expect(screen.queryByPlaceholderText("Buscar no vault…")).toBeNull();
  });

  it("leaves plain K and other shortcuts alone", async () => {
    render(<App />);
    await flush();
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", bubbles: true }));
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "j", ctrlKey: true, bubbles: true }));
    });
    expect(screen.queryByPlaceholderText("Buscar no vault…")).toBeNull();
  });

  it("opens a hit from the palette and closes it; the page already shown keeps its view", async () => {
    stubs.listTree.mockResolvedValue([node("pages/a.md", "Alfa")]);
    stubs.search.mockResolvedValue([{ rel_path: "pages/a.md", title: "Alfa", snippet: "«alfa»" }]);
    render(<App />);
    await flush();
    fireEvent.click(screen.getByText("Alfa"));
    await flush();
    expect(stubs.readPage).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 2; i++) {
      act(() => {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true }));
      });
      fireEvent.change(screen.getByPlaceholderText("Buscar no vault…"), { target: { value: "alf" } });
      await flush(150);
      fireEvent.keyDown(screen.getByPlaceholderText("Buscar no vault…"), { key: "Enter" });
      expect(screen.queryByPlaceholderText("Buscar no vault…")).toBeNull();
    }
    await flush();
    expect(stubs.readPage).toHaveBeenCalledTimes(1);
  });
});
