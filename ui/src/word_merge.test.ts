import { describe, expect, it } from "vitest";
import { mergeWords, tokens } from "./word_merge";

describe("tokens", () => {
  it("cuts words, white space runs, escapes and single marks", () => {
    expect(tokens("Olá, mundo  \n\n**x_y** \\_a")).toEqual(
      ["Olá", ",", " ", "mundo", "  \n\n", "*", "*", "x", "_", "y", "*", "*", " ", "\\_", "a"],
    );
  });
});

// Each case: the editor's markdown of a block before the edit and after it, and the block as the
// page writes it; then what the page gets.
describe("mergeWords", () => {
  it.each<[string, string, string, string, string]>([
    ["a word appended to a wrapped paragraph", "foo bar baz\n", "foo bar baz qux\n", "foo bar\nbaz\n\n", "foo bar\nbaz qux\n\n"],
    ["a word changed before a soft break", "um dois três\n", "um 2 três\n", "um dois\ntrês\n", "um 2\ntrês\n"],
    ["the bullet marker is the source's", "* item\n", "* item two\n", "+ item\n", "+ item two\n"],
    ["the numbering is the source's", "1. one\n", "1. one more\n", "2) one\n", "2) one more\n"],
    ["an escape the editor drops stays", "snake_case x\n", "snake_case y\n", "snake\\_case x\n", "snake\\_case y\n"],
    ["a change over a span written differently takes the editor's form of it", "snake_case\n", "snake\n", "snake\\_case\n", "snake\n"],
    ["formatting added to a word", "one two three", "one **two** three", "one\ntwo three", "one\n**two** three"],
    ["the source's emphasis markers stay around an edited word", "**bold** text", "**bolder** text", "__bold__ text", "__bolder__ text"],
    ["a setext heading stays setext", "# Title\n", "# New Title\n", "Title\n=====\n", "New Title\n=====\n"],
    ["an insertion beside a line break the source has", "a b", "a x b", "a\nb", "a x\nb"],
    ["an insertion at a line's start", "a b", "x a b", "a\nb", "x a\nb"],
    ["words typed at a line's end stay on that line", "um dois três", "um dois novo três", "um dois\ntrês", "um dois novo\ntrês"],
    ["two insertions at one point keep both, the user's first", "a b", "a? b", "a! b", "a?! b"],
    ["a word typed after an autolink goes after its bracket", "see https://x.com now", "see https://x.com zqxv now", "see <https://x.com> now", "see <https://x.com> zqxv now"],
    ["bold put on a word stays inside the brackets the source alone has", "link", "**link**", "[link]()", "[**link**]()"],
    ["bold put on a word after lines the source alone has", "> Foobar baz", "> Foobar **baz**", "> # Foo\n> bar\n> baz", "> # Foo\n> bar\n> **baz**"],
    ["a word appended after a closing mark the source alone has", "**foo**_", "**foo**_ zqxv", "__foo___", "__foo___ zqxv"],
    ["a word appended to an HTML element's text stays inside it", "# Picomatch", "# Picomatch zqxv", '<h1 align="center">Picomatch</h1>', '<h1 align="center">Picomatch zqxv</h1>'],
    ["a closing sequence stays after a word appended to a heading", "## foo", "## foo zqxv", "## foo ##", "## foo zqxv ##"],
    ["a deleted word keeps the line break after it", "one two three four", "one three four", "one two\nthree four", "one\nthree four"],
    ["a word deleted after a line break", "one two three four", "one two four", "one two\nthree four", "one two\nfour"],
    ["a reference link stays one", "See [the site](https://e.com) now\n", "See [the site](https://e.com) now!\n", "See [the site][s] now\n", "See [the site][s] now!\n"],
    ["the link text of a reference link edited", "See [the site](https://e.com)\n", "See [the web site](https://e.com)\n", "See [the site][s]\n", "See [the web site][s]\n"],
    ["a hard break written with spaces", "foo\\\nbar\n", "foo\\\nbar baz\n", "foo  \nbar\n", "foo  \nbar baz\n"],
    ["a list item's continuation line", "* item one continued\n", "* item one new continued\n", "- item one\n  continued\n", "- item one new\n  continued\n"],
    ["a nested item keeps its indentation", "* a\n  * b\n", "* a\n  * b c\n", "- a\n    - b\n", "- a\n    - b c\n"],
    ["the blank lines and indentation around the block stay", "* item\n", "* item x\n", "\n\n  - item\n\n\n", "\n\n  - item x\n\n\n"],
    ["a word typed at the start of an indented item", "* item\n", "* new item\n", "  - item\n", "  - new item\n"],
    ["an export that did not change gives the source back", "x  y\n", "x  y\n", "x\ny\n", "x\ny\n"],
    ["a block emptied writes nothing", "foo bar\n", "", "foo\nbar\n\n", ""],
    ["a fenced code line edited keeps the fence", "```text\nlet a = 1;\n```\n", "```text\nlet a = 2;\n```\n", "~~~\nlet a = 1;\n~~~\n", "~~~\nlet a = 2;\n~~~\n"],
    ["a mark inside an address the source alone writes is not the one beside the word", "`f`. Next", "`f`. x Next", "[`f`](https://a.net/b). Next", "[`f`](https://a.net/b). x Next"],
    ["table padding stays", "| a | b |\n| - | - |\n| 1 | 2 |\n", "| a | b |\n| - | - |\n| 1 | 3 |\n", "|a|b|\n|:-|-:|\n|1|2|\n", "|a|b|\n|:-|-:|\n|1|3|\n"],
  ])("%s", (_case, base, mine, source, expected) => {
    expect(mergeWords(base, mine, source)).toBe(expected);
  });
});
