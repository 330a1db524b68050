import { describe, expect, it } from "vitest";
import { normalize_bullets } from "./normalize_bullets";
import { errorText } from "./error_text";
import { format_elapsed, level_fill_percent } from "./format_elapsed";
import { keepEqual } from "./keep_equal";
import { treePaths, visibleRows } from "./page_tree_rows";
import type { TreeNode } from "./types";

describe("normalize_bullets", () => {
  it.each([
    ["* a\n* b\n", "- a\n- b\n"],
    ["* a\n    * nested\n        * deeper\n", "- a\n    - nested\n        - deeper\n"],
    ["* a\n\t* tab indented", "- a\n\t- tab indented"],
    // A line indented by a tab alone is indented code.
    ["\t* tab indented", "\t* tab indented"],
    ["text * not a bullet", "text * not a bullet"],
    ["*emphasis* and **bold**", "*emphasis* and **bold**"],
    ["*\n*no space", "*\n*no space"],
    ["* * a", "- * a"],
    ["```\n* inside code\n```", "```\n* inside code\n```"],
    ["* a\n\n```c\n/*\n * a C comment\n */\n```\n", "- a\n\n```c\n/*\n * a C comment\n */\n```\n"],
    ["~~~md\n* a sample list\n~~~\n* real", "~~~md\n* a sample list\n~~~\n- real"],
    ["para\n\n    * indented code\n", "para\n\n    * indented code\n"],
    ["<div>\n* inside HTML\n</div>\n", "<div>\n* inside HTML\n</div>\n"],
    ["1. one\n   * under a number\n", "1. one\n   - under a number\n"],
    ["* item\n  ```\n  * code in an item\n  ```\n", "- item\n  ```\n  * code in an item\n  ```\n"],
    ["para\r\n* crlf\r\n", "para\r\n- crlf\r\n"],
    ["- already\n1. numbered", "- already\n1. numbered"],
    ["", ""],
  ])("%j becomes %j", (input, expected) => {
    expect(normalize_bullets(input)).toBe(expected);
  });
});

describe("format_elapsed", () => {
  it.each([
    [0, "00:00"],
    [5, "00:05"],
    [59, "00:59"],
    [60, "01:00"],
    [61, "01:01"],
    [3599, "59:59"],
    [6000, "100:00"],
    [60 * 1000 + 7, "1000:07"],
  ])("%i seconds is %s", (secs, text) => {
    expect(format_elapsed(secs)).toBe(text);
  });
});

describe("level_fill_percent", () => {
  it.each([
    [0, 0],
    [0.001, 0],
    [0.00125, 1],
    [0.1, 40],
    [0.2, 80],
    [0.25, 100],
    [1, 100],
    [-0.1, 0],
    [Number.NaN, 0],
  ])("level %f fills %i percent", (value, percent) => {
    expect(level_fill_percent(value)).toBe(percent);
  });
});

describe("keepEqual", () => {
  const tree = (): TreeNode[] => [
    { rel_path: "a.md", title: "A", children: [{ rel_path: "a/x.md", title: "X", children: [] }] },
    { rel_path: "b.md", title: "B", children: [] },
  ];

  it("keeps the previous value whole when the next one is equal", () => {
    const prev = tree();
    expect(keepEqual(prev, tree())).toBe(prev);
    const dbs = [{ dir: "m", schema: { name: "M", properties: [{ name: "S", type: "select", options: ["a"] }] }, row_count: 1 }];
    expect(keepEqual(dbs, structuredClone(dbs))).toBe(dbs);
  });

  it.each([
    ["a child's title", (t) => void (t[0].children[0].title = "Y"), [false, false, true]],
    ["a top-level title", (t) => void (t[1].title = "C"), [true, true, false]],
    ["a new child", (t) => void t[1].children.push({ rel_path: "b/n.md", title: "N", children: [] }), [true, true, false]],
    ["a removed page", (t) => void t.pop(), [true, true, null]],
  ] as [string, (t: TreeNode[]) => void, [boolean, boolean, boolean | null]][])("after %s, keeps every part that did not change", (_case, change, kept) => {
    const prev = tree();
    const next = tree();
    change(next);
    const out = keepEqual(prev, next);
    expect(out).not.toBe(prev);
    expect(out).toEqual(next);
    // [first page, its children, second page] kept from prev, or null when gone.
    const [first, children, second] = kept;
    expect(out[0] === prev[0]).toBe(first);
    expect(out[0].children === prev[0].children).toBe(children);
    if (second === null) expect(out).toHaveLength(1);
    else expect(out[1] === prev[1]).toBe(second);
  });

  it("takes again the answer it kept from, and compares any other", () => {
    const prev = tree();
    const answer = tree();
    answer[1].title = "C";
    const out = keepEqual(prev, answer);
    expect(keepEqual(out, answer)).toBe(out);
    // The first answer again, in a new object: the second page changes back, the first is kept.
    const back = keepEqual(out, tree());
    expect(back).toEqual(tree());
    expect(back[0]).toBe(prev[0]);
    expect(back[1]).not.toBe(out[1]);
  });

  it.each([
    ["another key order", { a: 1, b: 2 }, { b: 2, a: 1 }],
    ["a key more", { a: 1 }, { a: 1, b: null }],
    ["a key named like an object's own property", {}, { constructor: 1 }],
    ["null for an object", { a: { b: 1 } }, { a: null }],
    ["an array for an object", { a: {} }, { a: [] }],
    ["a string for a number", { a: 1 }, { a: "1" }],
  ])("takes the next value for %s", (_case, prev, next) => {
    const out = keepEqual<object>(prev, next);
    expect(out).not.toBe(prev);
    expect(JSON.stringify(out)).toBe(JSON.stringify(next));
  });
});

describe("visibleRows", () => {
  const node = (rel_path: string, children: TreeNode[] = []): TreeNode => ({ rel_path, title: rel_path, children });
  const tree = [node("a", [node("a/1", [node("a/1/x")]), node("a/2")]), node("b", [node("b/1")]), node("c")];
  const shown = (collapsed: string[]) =>
    visibleRows(tree, new Set(collapsed)).map((r) => `${"  ".repeat(r.depth)}${r.node.rel_path}`);

  it.each([
    ["nothing collapsed", [], ["a", "  a/1", "    a/1/x", "  a/2", "b", "  b/1", "c"]],
    ["a top-level node", ["a"], ["a", "b", "  b/1", "c"]],
    ["a nested node", ["a/1"], ["a", "  a/1", "  a/2", "b", "  b/1", "c"]],
    ["a nested node under a collapsed one", ["a", "a/1"], ["a", "b", "  b/1", "c"]],
    ["a node without children", ["c"], ["a", "  a/1", "    a/1/x", "  a/2", "b", "  b/1", "c"]],
  ])("with %s collapsed", (_case, collapsed, rows) => {
    expect(shown(collapsed)).toEqual(rows);
  });

  it("walks a tree deeper than the call stack, and lists every path", () => {
    let deep = node("leaf");
    for (let i = 0; i < 20000; i++) deep = node(`n${i}`, [deep]);
    const rows = visibleRows([deep], new Set());
    expect(rows).toHaveLength(20001);
    expect(rows[20000]).toMatchObject({ depth: 20000, node: { rel_path: "leaf" } });
    expect(treePaths([deep]).size).toBe(20001);
    expect([...treePaths(tree)].sort()).toEqual(["a", "a/1", "a/1/x", "a/2", "b", "b/1", "c"]);
  });
});

describe("errorText", () => {
  const circular: { self?: unknown } = {};
  circular.self = circular;
  it.each([
    ["the store's text", "io error: disk full", "io error: disk full"],
    ["an Error's message", new Error("native bridge gone"), "native bridge gone"],
    ["another value as JSON", { code: 5 }, '{"code":5}'],
    ["a value JSON cannot write", circular, "[object Object]"],
    ["undefined", undefined, "undefined"],
  ])("gives %s", (_case, reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});
