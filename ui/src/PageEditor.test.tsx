import { describe, expect, it, vi } from "vitest";
import { render, waitFor } from "@testing-library/react";
import PageEditor from "./PageEditor";
import type { EditorPort } from "./page_session";

describe("PageEditor", () => {
  it("replaces blocks from markdown without reporting an edit, and exports markdown", async () => {
    let port: EditorPort | null = null;
    render(<PageEditor theme="light" onReady={(p) => (port = p)} />);
    await waitFor(() => expect(port).not.toBeNull());
    const onEdit = vi.fn();
    port!.onEdit(onEdit);
    port!.replaceWithMarkdown("# Título\n\n- um\n- dois\n");
    await new Promise((r) => setTimeout(r, 50));
    expect(onEdit).not.toHaveBeenCalled();
    const md = port!.exportMarkdown();
    expect(md).toContain("# Título");
    expect(md).toMatch(/^\* um$/m);
  });
});
