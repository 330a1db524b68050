// The text of a rejected call as the page shows it (a save's footer, the recorder bar): the
// store's errors come as their display text; anything else as its message or its JSON.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
