import { flushPendingSaves } from "./page_session";
import { writesAnswered } from "./writes_in_flight";

// What the program's end asks of the page: everything the user typed is written before it
// reports back. A field that commits only when it is left (a property cell) registers how it
// commits while it has the focus.
const commits = new Set<() => void>();

export function commitOnQuit(commit: () => void): () => void {
  commits.add(commit);
  return () => commits.delete(commit);
}

// Commits the focused field, sends every pending save at once and waits until all the writes
// have answered (a failed one included: the end does not wait for a retry).
export async function flushForQuit(): Promise<void> {
  for (const commit of [...commits]) {
    try {
      commit();
    } catch {
      // One field's failure must not keep the others from being written.
    }
  }
  await flushPendingSaves();
  await writesAnswered();
}
