import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  composeBody,
  groupBlocks,
  joinChunks,
  loadedBody,
  splitChunks,
  withSeparators,
  type CurrentBlock,
  type LoadedChunk,
} from "./markdown_chunks";

const FIXTURES = join(__dirname, "fixtures", "markdown");
const realDocuments = readdirSync(FIXTURES)
  .filter((f) => f.endsWith(".md"))
  .map((f) => [f, readFileSync(join(FIXTURES, f), "utf8")] as const);

describe("splitChunks", () => {
  it.each([
    ["empty", "", []],
    ["blank lines only", "\n\n", ["\n\n"]],
    ["paragraphs with their blank lines", "a\n\n\nb\n", ["a\n\n\n", "b\n"]],
    ["a list item per chunk, nested items inside", "- a\n  - a1\n- b\n\nc", ["- a\n  - a1\n", "- b\n\n", "c"]],
    ["indented items keep their indentation", "  * x\n  * y\n", ["  * x\n", "  * y\n"]],
    ["setext heading is one chunk", "Title\n=====\ntext\n", ["Title\n=====\n", "text\n"]],
    ["HTML comment and definition", "<!-- c -->\n[r]: http://x\n\np\n", ["<!-- c -->\n", "[r]: http://x\n\n", "p\n"]],
    ["CRLF", "a\r\n\r\nb\r\n", ["a\r\n\r\n", "b\r\n"]],
    ["leading blank lines go with the first chunk", "\n\n# H\n", ["\n\n# H\n"]],
  ])("%s", (_case, body, texts) => {
    expect(splitChunks(body).map((c) => c.text)).toEqual(texts);
  });

  it.each(realDocuments)("%s: the chunks joined give the body back", (_name, body) => {
    const chunks = splitChunks(body);
    expect(chunks.length).toBeGreaterThan(10);
    expect(chunks.map((c) => c.text).join("")).toBe(body);
  });
});

describe("separators", () => {
  const sep = (k: number) => `SEP${k}`;
  it("ends every chunk with a separator paragraph, the last one optional", () => {
    const chunks = splitChunks("# H\ntext\n- a\n- b");
    expect(withSeparators(chunks, sep)).toBe("# H\n\nSEP0\n\ntext\n\nSEP1\n\n- a\n\nSEP2\n\n- b\n\nSEP3\n\n");
    expect(withSeparators(chunks, sep, false)).toBe("# H\n\nSEP0\n\ntext\n\nSEP1\n\n- a\n\nSEP2\n\n- b");
  });

  it("groups blocks by the separators found and names the missing ones", () => {
    const blocks = ["a", "SEP0", "b", "c", "SEP2", "d", "SEP3", "extra"];
    const index = (b: string) => (b.startsWith("SEP") ? Number(b.slice(3)) : null);
    expect(groupBlocks(blocks, 4, index)).toEqual({ groups: [["a"], ["b", "c"], [], ["d"]], missing: [1] });
    expect(joinChunks(splitChunks("a\n\nb\n\nc\n\nd\n"), [1]).map((c) => c.text)).toEqual(["a\n\n", "b\n\nc\n\n", "d\n"]);
  });
});

// A stand-in for the editor's blocks: one block per chunk line of text, keyed by its text.
interface Fake extends CurrentBlock {
  text: string;
}
const block = (id: string, text: string, type = "paragraph"): Fake => ({ id, key: text, type, text });
const exportRun = (run: Fake[]) => run.map((b) => (b.type === "bulletListItem" ? `* ${b.text}` : b.text)).join("\n\n") + "\n";

function loaded(body: string, blocksPerChunk: Fake[][]) {
  const chunks: LoadedChunk[] = splitChunks(body).map((c, k) => ({
    ...c,
    ids: blocksPerChunk[k].map((b) => b.id),
    keys: blocksPerChunk[k].map((b) => b.key),
  }));
  return loadedBody(body, chunks);
}

describe("composeBody", () => {
  const BODY = "# T  \n\nfirst *para*\n\n<!-- keep -->\n\n* one\n* two\n\nlast\n";
  const H = block("h", "# T", "heading");
  const P = block("p", "first para");
  const L1 = block("l1", "one", "bulletListItem");
  const L2 = block("l2", "two", "bulletListItem");
  const Z = block("z", "last");
  const doc = () => loaded(BODY, [[H], [P], [], [L1], [L2], [Z]]);

  it.each<[string, Fake[], string]>([
    ["nothing changed", [H, P, L1, L2, Z], BODY],
    ["a paragraph edited", [H, block("p", "first edited"), L1, L2, Z], "# T  \n\nfirst edited\n\n<!-- keep -->\n\n* one\n* two\n\nlast\n"],
    ["a list item edited stays in a tight list", [H, P, block("l1", "uno", "bulletListItem"), L2, Z], "# T  \n\nfirst *para*\n\n<!-- keep -->\n\n- uno\n* two\n\nlast\n"],
    ["a new item after a list item", [H, P, L1, block("n", "new", "bulletListItem"), L2, Z], "# T  \n\nfirst *para*\n\n<!-- keep -->\n\n* one\n- new\n* two\n\nlast\n"],
    ["the last block edited", [H, P, L1, L2, block("z", "end")], "# T  \n\nfirst *para*\n\n<!-- keep -->\n\n* one\n* two\n\nend\n"],
    ["a block typed at the end", [H, P, L1, L2, Z, block("n", "more")], BODY + "\nmore\n"],
    ["a block moved to the top is written anew there", [Z, H, P, L1, L2], "last\n\n# T  \n\nfirst *para*\n\n<!-- keep -->\n\n* one\n* two\n\n"],
    ["the block before a comment deleted keeps the comment", [H, L1, L2, Z], "# T  \n\n<!-- keep -->\n\n* one\n* two\n\nlast\n"],
    ["the blocks on both sides of a comment deleted take it along", [H, L2, Z], "# T  \n\n* two\n\nlast\n"],
    ["everything deleted", [], ""],
  ])("%s", (_case, current, expected) => {
    expect(composeBody(doc(), current, exportRun)).toBe(expected);
  });

  it("keeps a heading's next line close and a body's missing final line end", () => {
    const body = "# H\ntext";
    const d = loaded(body, [[block("h", "# H", "heading")], [block("t", "text")]]);
    expect(composeBody(d, [block("h", "# H2", "heading"), block("t", "text")], exportRun)).toBe("# H2\ntext");
    expect(composeBody(d, [block("h", "# H", "heading"), block("t", "text 2")], exportRun)).toBe("# H\ntext 2");
  });

  it("keeps the blank lines after an edited last block", () => {
    const d = loaded("palavras:\n\n", [[block("p", "palavras:")]]);
    expect(composeBody(d, [block("p", "palavras: um")], exportRun)).toBe("palavras: um\n\n");
  });

  it("keeps the indentation of an indented list for an item edited in it", () => {
    const body = "  * a\n  * b\n\nfim\n";
    const A = block("a", "a", "bulletListItem");
    const B = block("b", "b", "bulletListItem");
    const d = loaded(body, [[A], [B], [block("f", "fim")]]);
    expect(composeBody(d, [A, block("b", "b2", "bulletListItem"), block("f", "fim")], exportRun)).toBe("  * a\n  - b2\n\nfim\n");
  });

  it("writes CRLF for what it exports into a CRLF body", () => {
    const body = "a\r\n\r\nb\r\n";
    const d = loaded(body, [[block("a", "a")], [block("b", "b")]]);
    expect(composeBody(d, [block("a", "a"), block("b", "b\nc")], exportRun)).toBe("a\r\n\r\nb\r\nc\r\n");
  });

  it("a body of comments only keeps them when blocks are typed", () => {
    const body = "<!-- a -->\n\n[x]: http://x\n";
    const d = loaded(body, [[], []]);
    expect(composeBody(d, [block("n", "new")], exportRun)).toBe("<!-- a -->\n\n[x]: http://x\n\nnew\n");
  });
});
