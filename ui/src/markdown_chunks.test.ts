import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  BodyComposer,
  composeBody,
  groupBlocks,
  joinChunks,
  loadedBody,
  splitChunks,
  withSeparators,
  type BlockList,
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

describe("BodyComposer", () => {
  // A seeded random source, the same cases on every run.
  function random(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const list = (blocks: Fake[]): BlockList<Fake> => ({
    length: blocks.length,
    id: (i) => blocks[i].id,
    key: (i) => blocks[i].key,
    same: (i) => blocks[i],
    slice: (from, to) => blocks.slice(from, to),
  });
  // An edited chunk is carried as its blocks' text unless one holds "X"; a chunk of lines is cut
  // at a line, one block a line.
  const carry = (chunk: LoadedChunk, run: Fake[]) =>
    run.some((b) => b.text.includes("X")) ? null : run.map((b) => b.text).join("\n") + chunk.text.slice(chunk.text.trimEnd().length);
  const cut = (chunk: LoadedChunk, _run: Fake[], at: number): [string, string] | null => {
    const lines = chunk.text.split(/(?<=\n)/);
    return at < lines.length ? [lines.slice(0, at).join(""), lines.slice(at).join("")] : null;
  };

  // A body of chunks of every shape a save meets: paragraphs, headings, tight list items, chunks
  // that became no block, chunks of several blocks, CRLF or not, a final line end or not.
  function page(next: () => number, size: number) {
    const eol = next() < 0.2 ? "\r\n" : "\n";
    const chunks: LoadedChunk[] = [];
    const blocks: Fake[] = [];
    let list = 0;
    for (let k = 0; k < size; k++) {
      const r = next();
      const own = (b: Fake[], text: string, kind: string, extra = {}) => {
        chunks.push({ text, kind, ids: b.map((x) => x.id), keys: b.map((x) => x.key), ...extra });
        blocks.push(...b);
      };
      if (r < 0.4) own([block(`p${k}`, `para ${k}`)], `para ${k}${eol}${eol}`, "paragraph");
      else if (r < 0.5) own([block(`h${k}`, `# head ${k}`, "heading")], `# head ${k}${eol}`, "heading");
      else if (r < 0.7) {
        if (chunks.at(-1)?.kind !== "listItem") list++;
        own([block(`l${k}`, `item ${k}`, "bulletListItem")], `- item ${k}${eol}`, "listItem", { list });
      } else if (r < 0.8) own([], `<!-- note ${k} -->${eol}${eol}`, "html");
      else if (r < 0.85) own([], `[d${k}]: http://x/${k}${eol}${eol}`, "definition");
      else {
        const lines = [0, 1, 2].slice(0, 2 + Math.floor(next() * 2)).map((j) => block(`m${k}.${j}`, `line ${k}.${j}`));
        own(lines, lines.map((b) => b.text).join(eol) + eol + eol, "html");
      }
    }
    if (next() < 0.3 && chunks.length > 0) chunks.at(-1)!.text = chunks.at(-1)!.text.trimEnd();
    return { loaded: loadedBody(chunks.map((c) => c.text).join(""), chunks), blocks };
  }

  // One change to the blocks, as the user makes them between two saves.
  function change(next: () => number, blocks: Fake[], original: Map<string, Fake>, earlier: Fake[][], serial: { n: number }): Fake[] {
    const out = [...blocks];
    const at = Math.floor(next() * (out.length + 1));
    const r = next();
    const b = out[Math.min(at, out.length - 1)];
    if (r < 0.3 && b) out[out.indexOf(b)] = { ...b, key: `${b.text} edit${serial.n}`, text: `${b.text} edit${serial.n++}` };
    else if (r < 0.35 && b) out[out.indexOf(b)] = { ...b, key: `${b.text}X`, text: `${b.text}X` };
    else if (r < 0.45 && b && original.has(b.id)) out[out.indexOf(b)] = { ...original.get(b.id)! }; // undone: equal, not the same
    else if (r < 0.6) out.splice(at, 0, block(`new${serial.n}`, `typed ${serial.n++}`, next() < 0.5 ? "paragraph" : "bulletListItem"));
    else if (r < 0.75 && b) out.splice(out.indexOf(b), 1);
    else if (r < 0.8 && b) {
      out.splice(out.indexOf(b), 1);
      out.splice(Math.floor(next() * (out.length + 1)), 0, b);
    } else if (r < 0.9 && earlier.length > 0) return earlier[Math.floor(next() * earlier.length)]; // undone: the same blocks
    else if (b) out[out.indexOf(b)] = { ...b, key: `${b.text} edit${serial.n}`, text: `${b.text} edit${serial.n++}` };
    return out;
  }

  it("gives what composing the whole body gives, save after save, over pages edited and loaded at random", () => {
    for (let seed = 1; seed <= 1000; seed++) {
      const next = random(seed);
      const whole = page(next, 1 + Math.floor(next() * 40));
      const original = new Map(whole.blocks.map((b) => [b.id, b]));
      // Half the pages come in a few chunks at a time, as a long page's pieces do: their blocks
      // go after all the blocks there, and the body ends as read once the last chunk is in.
      const all = whole.loaded.chunks;
      const chunks = next() < 0.5 ? all.slice(0, Math.floor(next() * all.length)) : [...all];
      const owned = (list: LoadedChunk[]) => list.flatMap((c) => c.ids.map((id) => original.get(id)!));
      let loaded = { ...whole.loaded, chunks, finalNewline: chunks.length === all.length ? whole.loaded.finalNewline : true };
      const composer = new BodyComposer<Fake>();
      const serial = { n: 0 };
      let current = owned(chunks);
      const earlier: Fake[][] = [current];
      for (let save = 0; save < 8; save++) {
        const edits = Math.floor(next() * 3);
        for (let e = 0; e < edits; e++) current = change(next, current, original, earlier, serial);
        if (chunks.length < all.length && next() < 0.5) {
          const more = all.slice(chunks.length, chunks.length + 1 + Math.floor(next() * 5));
          chunks.push(...more);
          current = [...current, ...owned(more)];
          loaded = { ...loaded, finalNewline: chunks.length === all.length ? whole.loaded.finalNewline : true };
          if (next() < 0.3) composer.prepare(loaded, (id) => original.get(id), 2);
        }
        earlier.push(current);
        const reference = composeBody(loaded, current, exportRun, carry, cut);
        const incremental = composer.compose(loaded, list(current), (id) => original.get(id), exportRun, carry, cut);
        expect(incremental, `seed ${seed}, save ${save}`).toBe(reference);
      }
    }
  });

  it("works out again only the stretch around an edit", () => {
    const chunks = Array.from({ length: 100 }, (_, k) => block(`p${k}`, `para ${k}`));
    const loaded = loadedBody(
      chunks.map((b) => `${b.text}\n\n`).join(""),
      chunks.map((b) => ({ text: `${b.text}\n\n`, kind: "paragraph", ids: [b.id], keys: [b.key] })),
    );
    const composer = new BodyComposer<Fake>();
    const exported: string[] = [];
    const counting = (run: Fake[]) => (exported.push(...run.map((b) => b.id)), exportRun(run));
    const original = (id: string) => chunks.find((b) => b.id === id);
    const save = (blocks: Fake[]) => composer.compose(loaded, list(blocks), original, counting, carry, cut);
    const edited = chunks.map((b, k) => (k === 10 || k === 90 ? { ...b, key: "X", text: "X" } : b));
    expect(save(edited)).toBe(loaded.chunks.map((c, k) => (k === 10 || k === 90 ? "X\n\n" : c.text)).join(""));
    expect(exported).toEqual(["p10", "p90"]);
    // The next save, one more edit: the two stretches before are not exported again.
    exported.length = 0;
    const again = edited.map((b, k) => (k === 50 ? { ...b, key: "X", text: "X" } : b));
    expect(save(again)).toBe(loaded.chunks.map((c, k) => ([10, 50, 90].includes(k) ? "X\n\n" : c.text)).join(""));
    expect(exported).toEqual(["p50"]);
  });
});
