// The native shell's bridge: commands go out as JSON text through the "velmor" script message
// handler and come back as JSON text; events come in through window.__velmor_event.

export type EventHandler<T = unknown> = (event: { payload: T }) => void;
export type Unlisten = () => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmor?: MessageHandler } };
    __velmor_event?: (name: string, payloadJson: string) => void;
  }
}

function parseOr(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.velmor;
  if (!handler) throw "native bridge unavailable";
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (e) {
    // The shell rejects with an Error whose message is the error value's JSON text.
    throw parseOr(e instanceof Error ? e.message : String(e));
  }
  return (typeof reply === "string" ? JSON.parse(reply) : reply) as T;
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
