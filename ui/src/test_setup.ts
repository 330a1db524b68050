import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

// happy-dom lays nothing out, so every element measures 0 × 0 and a list virtualiser would draw
// no row. Give elements the size of a sidebar column in an 800-pixel-high window.
Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 800 });
Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 256 });

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
