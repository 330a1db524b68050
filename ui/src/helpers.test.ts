import { describe, expect, it } from "vitest";
import { normalize_bullets } from "./normalize_bullets";
import { format_elapsed, level_fill_percent } from "./format_elapsed";

describe("normalize_bullets", () => {
  it.each([
    ["* a\n* b\n", "- a\n- b\n"],
    ["* a\n    * nested\n        * deeper\n", "- a\n    - nested\n        - deeper\n"],
    ["\t* tab indented", "\t- tab indented"],
    ["text * not a bullet", "text * not a bullet"],
    ["*emphasis* and **bold**", "*emphasis* and **bold**"],
    ["*\n*no space", "*\n*no space"],
    ["* * a", "- * a"],
    ["```\n* inside code\n```", "```\n- inside code\n```"],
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
