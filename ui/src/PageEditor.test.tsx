import { describe, expect, it, vi } from "vitest";
import { render, waitFor } from "@testing-library/react";
import PageEditor from "./PageEditor";
import type { EditorPort } from "./page_session";

describe("PageEditor", () => {
  it("replaces blocks from markdown without reporting an edit, and gives the unedited body back as it was", async () => {
    let port: EditorPort | null = null;
    render(<PageEditor theme="light" onReady={(p) => (port = p)} />);
    await waitFor(() => expect(port).not.toBeNull());
    const onEdit = vi.fn();
    port!.onEdit(onEdit);
    const body = "# Título\n\n* um\n* dois\n\n<!-- nota -->\n";
    port!.replaceWithMarkdown(body);
    await new Promise((r) => setTimeout(r, 50));
    expect(onEdit).not.toHaveBeenCalled();
    expect(port!.exportMarkdown()).toBe(body);
  });

  it("hands no port once left before the frame that draws it; the next view's editor works", async () => {
    const early = vi.fn();
    const left = render(<PageEditor theme="light" onReady={early} />);
    left.unmount();
    let port: EditorPort | null = null;
    const view = render(<PageEditor theme="light" onReady={(p) => (port = p)} />);
    await waitFor(() => expect(port).not.toBeNull());
    await new Promise((r) => setTimeout(r, 50));
    expect(early).not.toHaveBeenCalled();
    port!.replaceWithMarkdown("# Outra\n\ntexto\n");
    expect(view.container.querySelector(".bn-editor")?.textContent).toContain("texto");
    expect(port!.exportMarkdown()).toBe("# Outra\n\ntexto\n");
  });
});
