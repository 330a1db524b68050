import type { Json } from "./types";

// The one way the views keep their objects across reloads. Returns `prev` wherever `next` holds
// the same JSON value, and `next` elsewhere, keeping the parts of `prev` that did not change: a
// reload that brings the same records keeps the objects already on screen, so memoised views see
// no change and draw nothing. The values are read-only: neither is changed afterwards.
export function keepEqual<T>(prev: T, next: T): T {
  // A kept call's unchanged answer is the very value it yielded before (see bridge.ts); what was
  // kept from it is taken again without a walk.
  if (isReference(prev) && keptFrom.get(prev) === next) return prev;
  const out = share(prev as Json, next as Json) as T;
  if (isReference(out)) keptFrom.set(out, next);
  return out;
}

// Each kept value and the answer it was last kept from.
const keptFrom = new WeakMap<object, unknown>();

function isReference(value: unknown): value is object {
  return typeof value === "object" && value !== null;
}

function share(prev: Json, next: Json): Json {
  if (prev === next) return prev;
  if (Array.isArray(prev) && Array.isArray(next)) {
    let same = prev.length === next.length;
    const out = next.map((item, i) => {
      const kept = i < prev.length ? share(prev[i], item) : item;
      if (kept !== prev[i]) same = false;
      return kept;
    });
    return same ? prev : out;
  }
  if (isObject(prev) && isObject(next)) {
    const prevKeys = Object.keys(prev);
    const nextKeys = Object.keys(next);
    // Key order is part of the value: the command layer sends keys in a fixed order.
    let same = prevKeys.length === nextKeys.length && nextKeys.every((k, i) => prevKeys[i] === k);
    const out: { [key: string]: Json } = {};
    for (const k of nextKeys) {
      const kept = Object.hasOwn(prev, k) ? share(prev[k], next[k]) : next[k];
      if (kept !== prev[k]) same = false;
      out[k] = kept;
    }
    return same ? prev : out;
  }
  return next;
}

function isObject(value: Json): value is { [key: string]: Json } {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
