// The native shell's bridge: commands go out as JSON text through the "velmor" script message
// handler and come back as JSON text; events come in through window.__velmor_event.

import { ignore } from "./constants";

export type EventHandler<T = unknown> = (event: { payload: T }) => void;
export type Unlisten = () => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmor?: MessageHandler } };
    __velmor_event?: (name: string, payloadJson: string) => void;
    // Calls the page's first script posted before this bundle was loaded, by message text; each
    // is taken by the first invoke that would post the same message.
    __velmor_early?: Record<string, Promise<unknown> | undefined>;
  }
}

function parseOr(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// The last answer of each kept call (by message text): its parsed value and, once computed, its
// text's token. This spares the hand-over and the parse of an answer that did not change; what
// the views keep of their objects across reloads is keepEqual's, which takes such a repeated
// answer at once.
const kept = new Map<string, { token: string | null; value: unknown }>();

// Calls a command. With `keep`, the call's last answer is kept and the next call of the same
// command with the same arguments asks the shell to answer the empty text if its answer is the
// same text again; it then yields the very value it yielded before, so a listing asked for again
// and again costs neither the hand-over nor a parse while it does not change. The callers of a
// kept call must treat its value as read-only.
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  keep = false,
): Promise<T> {
  const handler = window.webkit?.messageHandlers?.velmor;
  if (!handler) throw "native bridge unavailable";
  const message = JSON.stringify({ cmd, args });
  // What this call holds is fixed when it is sent: an answer to an earlier call may come in
  // meanwhile, but the shell compares with the token this call names. Until the token of the
  // last answer is known the call asks plainly, so that calls are never held back.
  const held = keep ? kept.get(message) : undefined;
  const token = held?.token;
  let reply: unknown;
  try {
    const early = window.__velmor_early?.[message];
    if (early && !held) {
      window.__velmor_early![message] = undefined;
      reply = await early;
    } else {
      reply = await handler.postMessage(token ? JSON.stringify({ cmd, args, same_as: token }) : message);
    }
  } catch (e) {
    // The shell rejects with an Error whose message is the error value's JSON text.
    throw parseOr(e instanceof Error ? e.message : String(e));
  }
  if (typeof reply !== "string") return reply as T;
  if (token && reply === "") return held!.value as T;
  const value: unknown = JSON.parse(reply);
  if (keep) {
    const entry = { token: null as string | null, value };
    kept.set(message, entry);
    // Without its token the next call asks plainly.
    answerToken(reply).then((t) => (entry.token = t), ignore);
  }
  return value as T;
}

const utf8 = new TextEncoder();

// The token of an answer's text, as the shell computes it: the hex SHA-256 of its UTF-8 bytes.
// The digest runs off the page's thread.
export async function answerToken(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", utf8.encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}
const listeners = new Map<string, Set<EventHandler>>();

window.__velmor_event = (name: string, payloadJson: string) => {
  const set = listeners.get(name);
  if (!set) return;
  const payload = parseOr(payloadJson);
  for (const handler of [...set]) handler({ payload });
};

export function listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  // Wrap so that the same handler listened twice is two registrations, each with its own unlisten.
  const entry: EventHandler = (event) => handler(event as { payload: T });
  set.add(entry);
  return () => {
    set!.delete(entry);
  };
}
