// The save of a long page with all of it in the editor: how long composing the body takes after
// one word is edited, and how each piece taken in costs with the page already in. Run:
//   cd ui && npx vitest run --config ../bench/editor/source_saves.config.ts long_page_save
// (VELMOR_SIZES=1000,5000 chooses the pages, in KB; VELMOR_PROFILE=file.cpuprofile writes a CPU
// profile of the saves of the last page.)
//
// The pages are the window benchmark's (bench/window/large_page_bench.py builds them, from real
// documents under ui/node_modules and the machine's Node.js and npm documentation), loaded in
// slices as the window loads them, every slice run at once, into the real editor (BlockNote
// under happy-dom). Then, for each save, one word is appended to a paragraph and the body is
// composed after the idle moments of the pause before it. The first save, unedited, is made
// before any idle moment: it takes in every chunk of the page at once. Each save's body is checked against the
// source with the edit made.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { Session } from "node:inspector";
import { join } from "node:path";
import { BlockNoteEditor } from "@blocknote/core";
import { SourceKeepingDocument } from "../../ui/src/source_keeping_document";
import { FIRST_PIECE, SLICED_FROM, type Idle } from "../../ui/src/page_slices";

const ROOT = join(__dirname, "..", "..");
const SIZES = (process.env.VELMOR_SIZES ?? "1000,5000").split(",").map(Number);

function pageBody(kb: number): string {
  const script = [
    "import sys, large_page_bench as b",
    `sys.stdout.write(b.page_body(b.corpus_files(b.CORPUS), ${kb}))`,
  ].join("\n");
  return execFileSync("python3", ["-c", script], {
    env: { ...process.env, PYTHONPATH: [join(ROOT, "tests", "support", "python"), join(ROOT, "bench", "window")].join(":") },
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
}

function textOf(block: { content?: unknown }): string {
  return Array.isArray(block.content) ? block.content.map((c: { text?: string }) => c.text ?? "").join("") : "";
}

const ms = (t: number) => t.toFixed(1);

// `it` comes from the runner (globals).
it("composing the body of a long page, all of it in the editor", () => {
  const rows: string[] = [];
  for (const kb of SIZES) {
    const body = pageBody(kb);
    const editor = BlockNoteEditor.create();
    const queue: (() => void)[] = [];
    const idle: Idle = (work) => {
      const run = () => work({ timeRemaining: () => 0 });
      queue.push(run);
      return () => queue.splice(queue.indexOf(run) >>> 0, 1);
    };
    const doc = new SourceKeepingDocument(editor, { from: SLICED_FROM, first: FIRST_PIECE, idleLoad: Infinity, idle });
    const loadStart = performance.now();
    doc.load(body);
    // Each slice's time against the blocks already in, by tenths of the page.
    const slices: { blocks: number; ms: number; bytes: number }[] = [];
    while (queue.length > 0) {
      const blocks = editor.prosemirrorState.doc.firstChild!.childCount;
      const start = performance.now();
      queue.shift()!();
      slices.push({ blocks, ms: performance.now() - start, bytes: 0 });
    }
    const loadMs = performance.now() - loadStart;
    const blocks = editor.document;
    const profiler = process.env.VELMOR_PROFILE ? new Session() : null;
    profiler?.connect();
    profiler?.post("Profiler.enable");
    profiler?.post("Profiler.start");
    const unedited = performance.now();
    const same = doc.body() === body;
    const firstMs = performance.now() - unedited;

    // Paragraphs of plain words, each found once in the body, spread over the page: one edited a save.
    const plain = blocks.filter((b) => {
      const text = textOf(b);
      return b.type === "paragraph" && /^[A-Za-z][A-Za-z ,.]{20,}$/.test(text) && body.split(text).length === 2;
    });
    const picks = [0.99, 0.5, 0.02, 0.75, 0.98].map((f) => plain[Math.floor(f * (plain.length - 1))]);
    let expected = body;
    const times: number[] = [];
    let right = true;
    picks.forEach((block, k) => {
      const word = ` palavra${k}`;
      const text = textOf(editor.getBlock(block.id)!);
      editor.updateBlock(block.id, { content: text + word });
      expected = expected.replace(text, text + word);
      // The idle moments before the save (the 800 ms pause after typing).
      while (queue.length > 0) queue.shift()!();
      const start = performance.now();
      const saved = doc.body();
      times.push(performance.now() - start);
      right &&= saved === expected;
    });
    profiler?.post("Profiler.stop", (_err, { profile }) => writeFileSync(process.env.VELMOR_PROFILE!, JSON.stringify(profile)));
    const tenth = Math.ceil(slices.length / 10);
    const growth = [0, 4, 9]
      .map((d) => slices.slice(d * tenth, (d + 1) * tenth))
      .filter((s) => s.length > 0)
      .map((s) => `${s[0].blocks}: ${ms(s.reduce((a, b) => a + b.ms, 0) / s.length)}`)
      .join(", ");
    rows.push(
      `| ${kb} KB | ${blocks.length} | ${(loadMs / 1000).toFixed(1)} s, ${slices.length} slices (blocks in: ms a slice) ${growth} | ${ms(firstMs)} ms${same ? "" : " (NOT the body)"} | ${times.map(ms).join(" / ")} ms | ${right ? "yes" : "NO"} |`,
    );
    editor._tiptapEditor.destroy();
  }
  console.log(
    [
      "| page | top-level blocks | all in | first save, unedited, nothing prepared | saves, one word each (end, middle, top, 3/4, end) | bodies right |",
      "|---|---|---|---|---|---|",
      ...rows,
    ].join("\n"),
  );
}, 3_600_000);
