import { describe, expect, it, vi } from "vitest";
import { fireEvent, render } from "@testing-library/react";
import PropertyCell from "./PropertyCell";
import type { Value } from "./property_values";
import type { Json, Property } from "./types";

const NO_COMMIT = Symbol("no commit");

function cell(type: string, value: Value, options?: string[]) {
  const onCommit = vi.fn<(v: Json) => void>();
  const prop: Property = { name: "P", type, ...(options ? { options } : {}) };
  const { container } = render(<PropertyCell prop={prop} value={value} onCommit={onCommit} />);
  return { onCommit, el: container.querySelector("input, select") as HTMLInputElement & HTMLSelectElement };
}

describe("checkbox", () => {
  it.each<[Value, boolean]>([
    [true, true],
    [false, false],
    [1, true],
    [0, false],
    ["x", true],
    ["", false],
    [[], true],
    [{}, true],
    [null, false],
    [undefined, false],
  ])("value %j shows ticked=%s and a click sends the opposite", (value, ticked) => {
    const { el, onCommit } = cell("checkbox", value);
    expect(el.checked).toBe(ticked);
    fireEvent.click(el);
    expect(onCommit.mock.calls).toEqual([[!ticked]]);
  });
});

describe("select", () => {
  it.each<[Value, string]>([
    ["b", "b"],
    ["zz", ""],
    [undefined, ""],
    [null, ""],
    [5, "5"],
  ])("value %j shows choice %j", (value, choice) => {
    const { el } = cell("select", value, ["a", "b", "5"]);
    expect(el.value).toBe(choice);
    expect([...el.options].map((o) => o.text)).toEqual(["—", "a", "b", "5"]);
  });

  it.each<[string, Json]>([
    ["a", "a"],
    ["", null],
  ])("choosing %j sends %j", (choice, sent) => {
    const { el, onCommit } = cell("select", "b", ["a", "b"]);
    fireEvent.change(el, { target: { value: choice } });
    expect(onCommit.mock.calls).toEqual([[sent]]);
  });

  // The window changes the choice itself and sends the change event after; a redraw in between
  // (a re-read still bringing the old value) leaves the choice to the event.
  it("a redraw between a choice and its change event sends the choice", () => {
    const prop: Property = { name: "P", type: "select", options: ["a", "b"] };
    const onCommit = vi.fn<(v: Json) => void>();
    const { container, rerender } = render(<PropertyCell prop={prop} value="b" onCommit={onCommit} />);
    const el = container.querySelector("select")!;
    el.value = "a";
    rerender(<PropertyCell prop={{ ...prop }} value="b" onCommit={(v) => onCommit(v)} />);
    fireEvent.change(el);
    expect(onCommit.mock.calls).toEqual([["a"]]);
  });

  it("shows the stored value again when the store refuses a choice, and each other value a re-read brings", async () => {
    const prop: Property = { name: "P", type: "select", options: ["a", "b"] };
    const refuse = () => Promise.reject(new Error("refused"));
    const { container, rerender } = render(<PropertyCell prop={prop} value="b" onCommit={refuse} />);
    const el = container.querySelector("select")!;
    fireEvent.change(el, { target: { value: "a" } });
    await vi.waitFor(() => expect(el.value).toBe("b"));
    rerender(<PropertyCell prop={prop} value="a" onCommit={refuse} />);
    expect(el.value).toBe("a");
    rerender(<PropertyCell prop={prop} value={null} onCommit={refuse} />);
    expect(el.value).toBe("");
  });

  it("offers only the empty choice without options", () => {
    const { el } = cell("select", "x");
    expect([...el.options].map((o) => o.text)).toEqual(["—"]);
  });
});

describe("text-like fields", () => {
  type Case = [string, Value, string | null, Json | typeof NO_COMMIT, string?];
  // type, stored value, text typed (null: left unchanged), value sent, text shown
  it.each<Case>([
    ["multiselect", ["a", "b"], null, ["a", "b"], "a, b"],
    ["multiselect", ["a", "b"], "a, , b ,,", ["a", "b"]],
    ["multiselect", undefined, " , ,", null, ""],
    ["multiselect", ["a,b"], null, NO_COMMIT, "a,b"],
    ["multiselect", [1, "x"], null, NO_COMMIT, "1, x"],
    ["multiselect", "solo", null, NO_COMMIT, ""],
    ["multiselect", "solo", "solo, dois", ["solo", "dois"]],
    ["date", "2024-05-01", null, "2024-05-01", "2024-05-01"],
    ["date", "2024-05-01", "", null],
    ["date", "2024-05-01", "2024-06-02", "2024-06-02"],
    ["date", "01/05/2024", null, NO_COMMIT, ""],
    ["number", 42, null, 42, "42"],
    ["number", 42, "1e3", 1000],
    ["number", 2.5, "", null],
    ["number", 2.5, "3,5", 3.5],
    ["number", 2.5, "-0,25", -0.25],
    ["number", 2.5, " 4 ", 4],
    ["number", 2.5, "abc", NO_COMMIT],
    ["number", 2.5, "1.000,5", NO_COMMIT],
    ["number", 2.5, "3,", NO_COMMIT],
    ["number", "abc", null, NO_COMMIT, ""],
    ["number", "5", null, NO_COMMIT, "5"],
    ["number", undefined, null, null, ""],
    ["text", "olá", null, "olá", "olá"],
    ["text", "olá", "  ", "  "],
    ["text", "olá", "", null],
    ["text", undefined, " x ", " x "],
    ["text", 5, null, NO_COMMIT, "5"],
    ["text", true, null, NO_COMMIT, "true"],
    ["text", ["a"], null, NO_COMMIT, '["a"]'],
    ["text", { a: 1 }, null, NO_COMMIT, '{"a":1}'],
    ["text", null, null, NO_COMMIT, ""],
    ["url", "https://x.org", "https://y.org ", "https://y.org "],
  ])("%s holding %j, typed %j, sends %j", (type, value, typed, sent, shown) => {
    const { el, onCommit } = cell(type, value);
    if (shown !== undefined) expect(el.value).toBe(shown);
    fireEvent.focus(el);
    if (typed !== null) fireEvent.change(el, { target: { value: typed } });
    expect(onCommit).not.toHaveBeenCalled();
    fireEvent.blur(el);
    expect(onCommit.mock.calls).toEqual(sent === NO_COMMIT ? [] : [[sent]]);
  });

  it("uses the field kinds and placeholder of each type", () => {
    expect(cell("date", undefined).el.type).toBe("date");
    // A text field: a number field would read "3,5" as empty.
    expect(cell("number", undefined).el.type).toBe("text");
    expect(cell("number", undefined).el.inputMode).toBe("decimal");
    expect(cell("url", undefined).el.type).toBe("text");
    expect(cell("multiselect", undefined).el.placeholder).toBe("a, b, c");
  });
});

describe("fields that hold no value of their kind", () => {
  it("a number field left with text that is no number shows itself invalid until mended or emptied", () => {
    const { el, onCommit } = cell("number", 2.5);
    fireEvent.focus(el);
    fireEvent.change(el, { target: { value: "abc" } });
    fireEvent.blur(el);
    expect(onCommit).not.toHaveBeenCalled();
    expect(el.getAttribute("aria-invalid")).toBe("true");
    expect(el.value).toBe("abc");
    fireEvent.focus(el);
    fireEvent.change(el, { target: { value: "7,5" } });
    fireEvent.blur(el);
    expect(onCommit.mock.calls).toEqual([[7.5]]);
    expect(el.getAttribute("aria-invalid")).toBeNull();
  });

  it("a date typed only in part is not sent as an empty date", () => {
    const { el, onCommit } = cell("date", "2024-05-01");
    fireEvent.focus(el);
    // The browser gives an empty value for a date with a part still missing.
    fireEvent.change(el, { target: { value: "" } });
    Object.defineProperty(el, "validity", { value: { badInput: true }, configurable: true });
    fireEvent.blur(el);
    expect(onCommit).not.toHaveBeenCalled();
    expect(el.getAttribute("aria-invalid")).toBe("true");
  });

  it("an empty date field draws no placeholder date unless it is being typed in", () => {
    const { el } = cell("date", undefined);
    expect(el.className.split(" ")).toEqual(expect.arrayContaining(["text-transparent", "focus:text-inherit"]));
    expect(cell("date", "2024-05-01").el.className).not.toContain("text-transparent");
  });
});
