import { describe, expect, it } from "vitest";
import { displayBody, shownChunks } from "./display_copy";

describe("displayBody", () => {
  it.each([
    ["a wrapped paragraph", "um\ndois \n  três\n", "um dois três\n"],
    ["hard breaks stay", "um  \ndois\\\ntrês\n", "um  \ndois\\\ntrês\n"],
    ["a quote's lines", "> um\n> dois\n>\n> três\n", "> um dois\n>\n> três\n"],
    ["a list item's continuation, indented and lazy", "- um\n  dois\ntrês\n", "- um dois três\n"],
    ["a wrapped link text", "[um\ndois](/x)\n", "[um dois](/x)\n"],
    ["a code span across lines", "`a\nb`\n", "`a b`\n"],
    ["fenced code and HTML as they stand, indented code fenced", "```\na\nb\n```\n\n<div>\na\n</div>\n\n    x\n    y\n", "```\na\nb\n```\n\n<div>\na\n</div>\n\n```\nx\ny\n```\n"],
    ["indented code's text kept: blank lines, tabs, white space, backticks", "\tx  \n\n      ```y\n\n\n  \t\tz\n\ntext\n", "````\nx  \n\n  ```y\n\n\n\tz\n````\n\ntext\n"],
    ["indented code followed by a line of white space", "\n    \n    foo\n    \n\n", "\n    \n```\nfoo\n```\n    \n\n"],
    ["indented code holding fence lines", "    ```\n    aaa\n    ```\n", "````\n```\naaa\n```\n````\n"],
    ["indented code in a list item, in the item's indentation", "- a\n\n      x\n\n      y\n- b\n", "- a\n\n  ```\n  x\n\n  y\n  ```\n- b\n"],
    ["indented code in a quote or opening a list item as it stands", ">     x\n\n-     y\n", ">     x\n\n-     y\n"],
    ["a fence left open is closed", "```js\na\n", "```js\na\n```\n"],
    ["a fence left open in a list item is closed in it", "- a\n\n  ~~~~\n  b\n- c\n", "- a\n\n  ~~~~\n  b\n  ~~~~\n- c\n"],
    ["a full reference", "[um][r]\n\n[r]: /u \"T\"\n", "[um](/u \"T\")\n\n\\[r]: /u \"T\"\n"],
    ["collapsed and shortcut references", "[r][] [r]\n\n[R]: <a b>\n", "[r](<a b>) [r](<a b>)\n\n\\[R]: <a b>\n"],
    ["an image reference", "![alt][r]\n\n[r]: i.png\n", "![alt](i.png)\n\n\\[r]: i.png\n"],
    ["brackets without a definition", "[x] and [y][z]\n", "[x] and [y][z]\n"],
    ["footnotes left alone", "a[^1]\n\n[^1]: nota\n", "a[^1]\n\n[^1]: nota\n"],
    ["a setext heading's lines", "um\ndois\n===\n", "um dois\n===\n"],
    ["headings as the editor reads them", "  ## um ##\n\ndois\n  ===\n\ntrês\n--\n\n- # quatro\n", "## um ##\n\ndois\n===\n\ntrês\n---\n\n- # quatro\n"],
    ["a code span opening a line with three backticks or more", "``` ```\naaa\n\n> ```` a`b ````\n", "` ` aaa\n\n> `` a`b ``\n"],
    ["a list item's text on the line after its marker", "-   \n  um\n\n1.\n   # dois\n", "- um\n\n1. # dois\n"],
    ["CRLF", "um\r\ndois\r\n", "um dois\r\n"],
    ["a table's lines beside a wrapped paragraph", "um\ndois\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\ntrês\nquatro\n", "um dois\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\ntrês quatro\n"],
    ["a table without outer bars, CRLF", "um\r\ndois\r\n\r\na | b\r\n--- | ---\r\n1 | 2\r\n", "um dois\r\n\r\na | b\r\n--- | ---\r\n1 | 2\r\n"],
    ["bars in a wrapped paragraph", "a | b\nc - d\n", "a | b c - d\n"],
    ["character references as the characters", "a&nbsp;b &copy; &#35; \\&amp; &bogus; `&amp;`\n", "a\u00a0b © \\# \\&amp; &bogus; `&amp;`\n"],
  ])("%s", (_case, body, shown) => {
    expect(displayBody(body)).toBe(shown);
  });

  it("gives each chunk its own part, the chunks' sources unchanged", () => {
    const body = "Veja [o site][s].\n\n[s]: /x\n[t]: /y\n";
    const chunks = shownChunks(body);
    expect(chunks.map((c) => c.text).join("")).toBe(body);
    expect(chunks.map((c) => c.shown ?? c.text)).toEqual(["Veja [o site](/x).\n\n", "\\[s]: /x\n", "\\[t]: /y\n"]);
  });
});
