import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/react";
import PropertyCell from "./PropertyCell";
import { PageSession, type EditorPort } from "./page_session";
import { flushForQuit } from "./quit_flush";
import { trackWrite } from "./writes_in_flight";
import type { Json, Page } from "./types";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function editorWith(markdown: string) {
  const listeners = new Set<() => void>();
  const port: EditorPort & { type(text: string): void } = {
    replaceWithMarkdown: (text) => void (markdown = text),
    exportMarkdown: () => markdown,
    onEdit: (callback) => {
      listeners.add(callback);
      return () => listeners.delete(callback);
    },
    type: (text) => {
      markdown = text;
      listeners.forEach((l) => l());
    },
  };
  return port;
}

// Writes that answer only when the test lets them, so that the flush is seen waiting.
function slowDisk() {
  const page: Page = { rel_path: "pages/a.md", id: "01J", title: "A", body: "um\n", meta: {} };
  const answers: (() => void)[] = [];
  return {
    page,
    answers,
    readPage: async () => ({ ...page }),
    writePage: (_rel: string, body: string, title?: string | null) =>
      trackWrite(
        new Promise<null>((resolve) =>
          answers.push(() => {
            page.body = body;
            if (typeof title === "string") page.title = title;
            resolve(null);
          }),
        ),
      ),
  };
}

describe("the flush at the program's end", () => {
  it("writes a pending body and title at once and resolves only when the write has answered", async () => {
    vi.useFakeTimers();
    const disk = slowDisk();
    const session = new PageSession("pages/a.md", disk);
    const editor = editorWith("");
    session.start();
    session.attachEditor(editor);
    await vi.advanceTimersByTimeAsync(0);
    editor.type("um dois\n");
    session.setTitle("A nova");

    let done = false;
    void flushForQuit().then(() => (done = true));
    // No timer runs: the save goes out now, not 800 ms later.
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.answers).toHaveLength(1);
    expect(done).toBe(false);
    disk.answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    expect(disk.page).toMatchObject({ body: "um dois\n", title: "A nova" });
  });

  it("commits the text of the focused property cell and waits for its write", async () => {
    let answer = () => {};
    const committed: Json[] = [];
    const onCommit = (value: Json) => {
      committed.push(value);
      void trackWrite(new Promise<void>((resolve) => (answer = resolve)));
    };
    const { container } = render(<PropertyCell prop={{ name: "Nota", type: "text" }} value="" onCommit={onCommit} />);
    const input = container.querySelector("input")!;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "digitado" } });

    let done = false;
    const flushed = flushForQuit().then(() => (done = true));
    await Promise.resolve();
    expect(committed).toEqual(["digitado"]);
    expect(done).toBe(false);
    answer();
    await flushed;
    // Leaving the field afterwards sends nothing more.
    fireEvent.blur(input);
    expect(committed).toEqual(["digitado"]);
  });

  it("commits nothing for a cell the user has left", async () => {
    const onCommit = vi.fn();
    const { container } = render(<PropertyCell prop={{ name: "Nota", type: "text" }} value="x" onCommit={onCommit} />);
    const input = container.querySelector("input")!;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "y" } });
    fireEvent.blur(input);
    await flushForQuit();
    expect(onCommit.mock.calls).toEqual([["y"]]);
  });
});
