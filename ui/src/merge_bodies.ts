import { diff3Merge } from "node-diff3";

// A page body as lines, each with its own line end ("\n" or "\r\n"); the last one may have none.
function lines(text: string): string[] {
  return text === "" ? [] : text.split(/(?<=\n)/);
}

function append(out: string[], part: string[], eol: string) {
  if (part.length === 0) return;
  const last = out.length - 1;
  // A side that ended the file without a line end would run on into the next side's lines.
  if (last >= 0 && !out[last].endsWith("\n")) out[last] += eol;
  out.push(...part);
}

// Whether `inner` runs, line for line, somewhere inside `outer`.
function holds(outer: string[], inner: string[]): boolean {
  if (inner.length === 0 || inner.length > outer.length) return false;
  for (let at = 0; at + inner.length <= outer.length; at++) {
    if (inner.every((line, k) => outer[at + k] === line)) return true;
  }
  return false;
}

// Three-way merge of a page body, line by line: `base` is the body both sides started from,
// `mine` the editor's version and `disk` the one another writer stored meanwhile. Changes that do
// not overlap are all taken; where both sides changed the same lines, the disk's lines come first
// and then the editor's (a blank line between them), so nothing either side wrote is lost. Lines both sides changed alike
// appear once.
export function mergeBodies(base: string, mine: string, disk: string): string {
  if (mine === base || mine === disk) return disk;
  if (disk === base) return mine;
  const regions = diff3Merge(lines(disk), lines(base), lines(mine), { excludeFalseConflicts: true });
  const eol = disk.includes("\r\n") ? "\r\n" : "\n";
  const out: string[] = [];
  for (const region of regions) {
    if (region.ok) append(out, region.ok, eol);
    else if (region.conflict) {
      const { a: theirs, b: ours } = region.conflict;
      // One side's lines already hold the other's (another writer took up the editor's saved
      // lines and added to them): those lines once.
      if (holds(theirs, ours) || holds(ours, theirs)) {
        append(out, theirs.length >= ours.length ? theirs : ours, eol);
        continue;
      }
      append(out, theirs, eol);
      // A blank line between the two keeps them separate blocks, not one paragraph.
      if (theirs.length > 0 && ours.length > 0 && theirs.at(-1)!.trim() !== "" && ours[0].trim() !== "") {
        append(out, [eol], eol);
      }
      append(out, ours, eol);
    }
  }
  return out.join("");
}
