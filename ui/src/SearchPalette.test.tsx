import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import SearchPalette, { SEARCH_DEBOUNCE_MS } from "./SearchPalette";
import { flush, stubApi } from "./test_api";
import type { SearchHit } from "./types";

const hit = (n: number): SearchHit => ({ rel_path: `pages/p${n}.md`, title: `Página ${n}`, snippet: `… «termo» ${n} …` });

let stubs: ReturnType<typeof stubApi>;
let onClose: ReturnType<typeof vi.fn<() => void>>;
let onOpen: ReturnType<typeof vi.fn<(p: string) => void>>;

beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
  onClose = vi.fn();
  onOpen = vi.fn();
});

function open() {
  render(<SearchPalette onClose={onClose} onOpen={onOpen} />);
  const field = screen.getByPlaceholderText("Buscar no vault…") as HTMLInputElement;
  const type = (value: string) => fireEvent.change(field, { target: { value } });
  const key = (k: string) => fireEvent.keyDown(field, { key: k });
  const highlighted = () =>
    screen.getAllByRole("button").findIndex((b) => b.className.includes("bg-neutral-100"));
  return { field, type, key, highlighted };
}

describe("SearchPalette", () => {
  it("focuses the field and sends one search per pause, untrimmed", async () => {
    const { field, type } = open();
    expect(document.activeElement).toBe(field);
    type("t");
    await flush(100);
    type("te");
    await flush(100);
    type(" termo ");
    await flush(SEARCH_DEBOUNCE_MS - 1);
    expect(stubs.search).not.toHaveBeenCalled();
    await flush(1);
    expect(stubs.search.mock.calls).toEqual([[" termo "]]);
  });

  it("sends nothing for a blank query, empties the list and shows no message", async () => {
    stubs.search.mockResolvedValue([hit(1)]);
    const { type } = open();
    type("termo");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(screen.getByText("Página 1")).toBeTruthy();
    type("   ");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(stubs.search).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Página 1")).toBeNull();
    expect(screen.queryByText("Nada encontrado")).toBeNull();
  });

  it("shows «Nada encontrado» at once for a non-blank query with no hits, and keeps old hits until the answer", async () => {
    let answer!: (hits: SearchHit[]) => void;
    const { type } = open();
    type("x");
    expect(screen.getByText("Nada encontrado")).toBeTruthy();
    stubs.search.mockResolvedValueOnce([hit(1)]);
    await flush(SEARCH_DEBOUNCE_MS);
    expect(screen.queryByText("Nada encontrado")).toBeNull();
    stubs.search.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    type("xy");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(screen.getByText("Página 1")).toBeTruthy();
    answer([hit(2)]);
    await flush();
    expect(screen.queryByText("Página 1")).toBeNull();
    expect(screen.getByText("Página 2")).toBeTruthy();
    expect(screen.getByText("… «termo» 2 …")).toBeTruthy();
    expect(screen.getByText("pages/p2.md")).toBeTruthy();
  });

  it("keeps hits and highlight when a search is rejected", async () => {
    stubs.search.mockResolvedValueOnce([hit(1), hit(2)]);
    const { type, key, highlighted } = open();
    type("a");
    await flush(SEARCH_DEBOUNCE_MS);
    key("ArrowDown");
    stubs.search.mockRejectedValueOnce("invalid path: sqlite: fts5: syntax error");
    type("a\"");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(screen.getByText("Página 2")).toBeTruthy();
    expect(highlighted()).toBe(1);
  });

  it("moves the highlight with the arrows within the list and opens it with Enter", async () => {
    stubs.search.mockResolvedValue([hit(1), hit(2), hit(3)]);
    const { type, key, highlighted } = open();
    type("p");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(highlighted()).toBe(0);
    key("ArrowUp");
    expect(highlighted()).toBe(0);
    ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown"].forEach(key);
    expect(highlighted()).toBe(2);
    key("ArrowUp");
    key("Enter");
    expect(onOpen).toHaveBeenCalledWith("pages/p2.md");
  });

  it("does nothing visible for the arrows and Enter without hits", async () => {
    const { type, key } = open();
    type("nada");
    await flush(SEARCH_DEBOUNCE_MS);
    key("ArrowDown");
    key("Enter");
    expect(onOpen).not.toHaveBeenCalled();
    expect(screen.getByText("Nada encontrado")).toBeTruthy();
  });

  it("highlights under the pointer, opens on click, and closes on Escape or a backdrop click only", async () => {
    stubs.search.mockResolvedValue([hit(1), hit(2)]);
    const { field, type, key, highlighted } = open();
    type("p");
    await flush(SEARCH_DEBOUNCE_MS);
    fireEvent.mouseEnter(screen.getByText("Página 2").closest("button")!);
    expect(highlighted()).toBe(1);
    fireEvent.click(screen.getByText("Página 1"));
    expect(onOpen).toHaveBeenCalledWith("pages/p1.md");
    fireEvent.click(field);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(field.parentElement!.parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
    key("Escape");
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("scrolls the hit that the arrows highlight into view, and the list back to its top for new hits", async () => {
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement) {
      scrolled.push(this.querySelector(".font-mono")?.textContent ?? "");
    });
    stubs.search.mockResolvedValue(Array.from({ length: 30 }, (_, i) => hit(i)));
    const { type, key } = open();
    type("p");
    await flush(SEARCH_DEBOUNCE_MS);
    const list = screen.getByText("pages/p0.md").closest(".overflow-y-auto") as HTMLElement;
    for (let i = 0; i < 10; i++) key("ArrowDown");
    expect(scrolled).toEqual(Array.from({ length: 10 }, (_, i) => `pages/p${i + 1}.md`));
    key("ArrowUp");
    expect(scrolled.at(-1)).toBe("pages/p9.md");
    // The pointer's highlight is where the pointer is: the list does not move under it.
    fireEvent.mouseEnter(screen.getByText("pages/p20.md").closest("button")!);
    expect(scrolled).toHaveLength(11);
    list.scrollTop = 500;
    type("pa");
    await flush(SEARCH_DEBOUNCE_MS);
    expect(list.scrollTop).toBe(0);
  });
});

describe("the focus when the palette closes", () => {
  it("goes back to a text field with its selection", async () => {
    const other = document.createElement("textarea");
    other.value = "um dois três";
    document.body.append(other);
    other.focus();
    other.setSelectionRange(3, 7, "backward");
    const view = render(<SearchPalette onClose={onClose} onOpen={onOpen} />);
    expect(document.activeElement).not.toBe(other);
    view.unmount();
    expect(document.activeElement).toBe(other);
    expect([other.selectionStart, other.selectionEnd, other.selectionDirection]).toEqual([3, 7, "backward"]);
    other.remove();
  });

  it("goes back to an editable area with its selection, and nowhere when that area has gone", async () => {
    const area = document.createElement("div");
    area.contentEditable = "true";
    area.innerHTML = "<p>primeira linha</p><p>segunda linha</p>";
    document.body.append(area);
    area.focus();
    const second = area.querySelectorAll("p")[1].firstChild!;
    document.getSelection()!.setBaseAndExtent(second, 8, second, 13);
    let view = render(<SearchPalette onClose={onClose} onOpen={onOpen} />);
    view.unmount();
    const selection = document.getSelection()!;
    expect(document.activeElement).toBe(area);
    expect([selection.anchorNode, selection.anchorOffset, selection.focusNode, selection.focusOffset]).toEqual([second, 8, second, 13]);

    view = render(<SearchPalette onClose={onClose} onOpen={onOpen} />);
    const field = screen.getByPlaceholderText("Buscar no vault…");
    area.remove();
    view.unmount();
    expect(document.activeElement).not.toBe(area);
    expect(field.isConnected).toBe(false);
  });
});
