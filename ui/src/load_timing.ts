// Named spans of the page load on the page's performance timeline ("velmor:parse" and the
// like), read by the window benchmark to tell where an open's time goes. Cheap enough to leave
// in: a mark and a measure per span. `detail` goes with the span (a piece's length, say).
export function timed<T>(name: string, work: () => T, detail?: unknown): T {
  if (typeof performance === "undefined" || typeof performance.measure !== "function") return work();
  const start = performance.now();
  try {
    return work();
  } finally {
    try {
      performance.measure(`velmor:${name}`, { start, end: performance.now(), detail });
    } catch {
      // A timeline without user timing: nothing to record.
    }
  }
}
