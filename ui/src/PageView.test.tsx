import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import PageView from "./PageView";
import { RETRY_DELAY_MS, SAVE_DELAY_MS, type EditorPort } from "./page_session";
import { flush, stubApi } from "./test_api";

// The editor stand-in: holds markdown and gives it back as the body to write.
const editor = vi.hoisted(() => ({
  markdown: "",
  theme: "",
  edit: null as null | (() => void),
}));

vi.mock("./PageEditor", () => ({
  default: function FakeEditor({ theme, onReady }: { theme: string; onReady: (p: EditorPort) => void }) {
    editor.theme = theme;
    useEffect(() => {
      onReady({
        replaceWithMarkdown: (md) => void (editor.markdown = md),
        exportMarkdown: () => editor.markdown,
        onEdit: (cb) => {
          editor.edit = cb;
          return () => {};
        },
      });
    }, [onReady]);
    return <div data-testid="editor">{editor.markdown}</div>;
  },
}));

let stubs: ReturnType<typeof stubApi>;
const onRenamed = vi.fn();

beforeEach(() => {
  vi.useFakeTimers();
  editor.markdown = "";
  stubs = stubApi();
  stubs.readPage.mockImplementation(async (p) => ({ rel_path: p, id: "1", title: "Kickoff", body: "- a\n", meta: {} }));
});

async function show(relPath = "pages/kickoff.md") {
  const view = render(<PageView relPath={relPath} vaultVersion={0} onRenamed={onRenamed} />);
  await flush();
  return view;
}

const type = (md: string) =>
  act(() => {
    editor.markdown = md;
    editor.edit!();
  });
const footer = () => screen.getByText("pages/kickoff.md").parentElement!.textContent;

describe("PageView", () => {
  it("shows the title, the editor once loaded, and the save status in the footer", async () => {
    await show();
    expect((screen.getByPlaceholderText("Sem título") as HTMLInputElement).value).toBe("Kickoff");
    expect(screen.getByTestId("editor").closest(".hidden")).toBeNull();
    expect(editor.theme).toBe("light");
    expect(footer()).toBe("pages/kickoff.md");
    type("- a\n    - b\n");
    expect(footer()).toBe("pages/kickoff.md" + "salvando…");
    await flush(SAVE_DELAY_MS);
    expect(stubs.writePage.mock.calls).toEqual([["pages/kickoff.md", "- a\n    - b\n", null]]);
    expect(footer()).toBe("pages/kickoff.md" + "salvo");
  });

  it("shows a rejected save's error in place of the status until a try succeeds", async () => {
    await show();
    stubs.writePage.mockRejectedValue("io: No space left on device");
    type("- a\n- b\n");
    await flush(SAVE_DELAY_MS);
    expect(footer()).toBe("pages/kickoff.md" + "erro ao salvar: io: No space left on device");
    expect(editor.markdown).toBe("- a\n- b\n");
    stubs.writePage.mockImplementation(async (p) => ({ rel_path: p, id: "1", title: "Kickoff", body: "", meta: {} }));
    await flush(RETRY_DELAY_MS);
    expect(stubs.writePage.mock.calls.map((c) => c[1])).toEqual(["- a\n- b\n", "- a\n- b\n"]);
    expect(footer()).toBe("pages/kickoff.md" + "salvo");
  });

  it("keeps the editor hidden and writes nothing when the first read fails", async () => {
    stubs.readPage.mockRejectedValue("not found: pages/kickoff.md");
    await show();
    expect(screen.getByTestId("editor").closest(".hidden")).not.toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Sem título"), { target: { value: "x" } });
    await flush(10 * SAVE_DELAY_MS);
    expect(stubs.writePage).not.toHaveBeenCalled();
  });

  it("sends a title typed before the body in the same write, and reloads the lists when the title is left", async () => {
    await show();
    const title = screen.getByPlaceholderText("Sem título");
    fireEvent.change(title, { target: { value: "Kickoff 2" } });
    fireEvent.blur(title);
    expect(onRenamed).toHaveBeenCalledTimes(1);
    await flush(400);
    type("- a\n- b\n");
    await flush(SAVE_DELAY_MS);
    expect(stubs.writePage.mock.calls).toEqual([["pages/kickoff.md", "- a\n- b\n", "Kickoff 2"]]);
  });

  it("re-reads at each vault change and shows a body changed outside", async () => {
    const { rerender } = await show();
    stubs.readPage.mockResolvedValueOnce({ rel_path: "", id: "1", title: "Novo", body: "fora\n", meta: {} });
    rerender(<PageView relPath="pages/kickoff.md" vaultVersion={1} onRenamed={onRenamed} />);
    await flush();
    expect(screen.getByTestId("editor").textContent).toBe("fora\n");
    expect((screen.getByPlaceholderText("Sem título") as HTMLInputElement).value).toBe("Novo");
    await flush(10 * SAVE_DELAY_MS);
    expect(stubs.writePage).not.toHaveBeenCalled();
  });

  it.each([
    ["databases/meetings/kickoff.md", true],
    ["databases/Meetings/kickoff.md", false],
    ["pages/meetings/kickoff.md", false],
  ])("on %s shows the recorder bar: %s", async (path, shown) => {
    await show(path);
    expect(screen.queryByText(/Gravar reunião/) !== null).toBe(shown);
  });
});
