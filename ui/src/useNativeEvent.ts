import { useEffect, useRef } from "react";
import { listen } from "./bridge";

// Calls the handler with each payload of the named native event while the component is mounted.
// The latest handler is called, so it may close over the current render's state.
export function useNativeEvent<T>(name: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listen<T>(name, ({ payload }) => latest.current(payload)), [name]);
}
