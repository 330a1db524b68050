import { vi, type MockInstance } from "vitest";
import { act } from "@testing-library/react";
import { api } from "./api";

type Api = typeof api;
type Stubs = { [K in keyof Api]: MockInstance<Api[K]> };

// Replaces every command with a spy answering an empty result; tests override what they need.
export function stubApi(): Stubs {
  const page = (relPath: string) => ({ rel_path: relPath, id: "01J", title: "", body: "", meta: {} });
  return {
    listTree: vi.spyOn(api, "listTree").mockResolvedValue([]),
    readPage: vi.spyOn(api, "readPage").mockImplementation(async (p) => page(p)),
    pageVersion: vi.spyOn(api, "pageVersion").mockResolvedValue(""),
    writePage: vi.spyOn(api, "writePage").mockImplementation(async (p) => page(p)),
    restorePage: vi.spyOn(api, "restorePage").mockImplementation(async (p) => page(p)),
    createPage: vi.spyOn(api, "createPage").mockImplementation(async () => page("pages/sem-titulo.md")),
    renamePage: vi.spyOn(api, "renamePage").mockImplementation(async (p) => page(p)),
    deletePage: vi.spyOn(api, "deletePage").mockResolvedValue(null),
    listDatabases: vi.spyOn(api, "listDatabases").mockResolvedValue([]),
    createDatabase: vi.spyOn(api, "createDatabase").mockRejectedValue("unused"),
    listRows: vi.spyOn(api, "listRows").mockResolvedValue([]),
    createRow: vi.spyOn(api, "createRow").mockImplementation(async (db) => page(`databases/${db}/sem-titulo.md`)),
    setRowProperty: vi.spyOn(api, "setRowProperty").mockResolvedValue(null),
    search: vi.spyOn(api, "search").mockResolvedValue([]),
    startRecording: vi.spyOn(api, "startRecording").mockResolvedValue(null),
    stopRecording: vi.spyOn(api, "stopRecording").mockResolvedValue(null),
    recordingState: vi.spyOn(api, "recordingState").mockResolvedValue(null),
    quitFlushed: vi.spyOn(api, "quitFlushed").mockResolvedValue(null),
  };
}

// Lets pending promise continuations and timers up to `ms` run under fake timers, inside act so
// that React applies the state they set.
export const flush = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
