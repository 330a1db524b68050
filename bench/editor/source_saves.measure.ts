// Lines of a page changed outside the user's edit by one save, before and after the
// source-keeping save, on the real documents of the front end's fixtures. Run:
//   cd ui && npx vitest run --config ../bench/editor/source_saves.config.ts
// "before" is the whole document through the editor's markdown export and normalize_bullets;
// "after" is SourceKeepingDocument. The edit: one word typed at the end of the page's last
// block of text. A line counts as changed when it is not kept by a line diff of the file before
// and after the save; the edited line itself is not counted. The "normalised" column counts
// after the "* " to "- " rule has been applied to the file before the save as well.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { BlockNoteEditor } from "@blocknote/core";
import { diffComm } from "node-diff3";
import { normalize_bullets } from "../../ui/src/normalize_bullets";
import { SourceKeepingDocument } from "../../ui/src/source_keeping_document";

const FIXTURES = join(__dirname, "..", "..", "ui", "src", "fixtures", "markdown");
const WORD = " palavra";

function lines(text: string): string[] {
  return text.split("\n").filter((l, i, all) => i < all.length - 1 || l !== "");
}

// Lines of `before` that the save did not keep, less the edited one.
function changedOutside(before: string, after: string): number {
  let lost = 0;
  for (const part of diffComm(lines(before), lines(after))) {
    if (part.common) continue;
    lost += (part.buffer1 ?? []).length;
  }
  return Math.max(0, lost - 1);
}

// `it` comes from the runner (globals).
it("lines changed outside the edit", () => {
  const editor = BlockNoteEditor.create();
  const doc = new SourceKeepingDocument(editor);
  const rows: string[] = [];
  for (const name of readdirSync(FIXTURES).filter((f) => f.endsWith(".md"))) {
    const body = readFileSync(join(FIXTURES, name), "utf8");
    doc.load(body);
    const blocks = editor.document;
    const last = [...blocks].reverse().find((b) => Array.isArray(b.content) && b.content.length > 0)!;
    editor.updateBlock(last, { content: [...(last.content as never[]), { type: "text", text: WORD, styles: {} }] as never });
    const lossy = normalize_bullets(editor.blocksToMarkdownLossy(editor.document));
    const kept = doc.body();
    const total = lines(body).length - 1;
    const pct = (n: number) => `${n} (${((100 * n) / total).toFixed(1)} %)`;
    rows.push(
      `| ${name} | ${total} | ${pct(changedOutside(body, lossy))} | ${pct(changedOutside(normalize_bullets(body), lossy))} | ${pct(changedOutside(body, kept))} |`,
    );
  }
  console.log(
    [
      "| document | other lines | changed before | changed before, normalised | changed after |",
      "|---|---|---|---|---|",
      ...rows,
    ].join("\n"),
  );
}, 120_000);
