import { expect } from "vitest";
import { render, waitFor } from "@testing-library/react";
import type { BlockNoteEditor } from "@blocknote/core";
import PageEditor from "./PageEditor";
import type { EditorPort } from "./page_session";

export type View = NonNullable<BlockNoteEditor["prosemirrorView"]>;

// The page editor as the page view builds it, holding `markdown`, its view and whether its block
// menu is open.
export async function openEditor(markdown = "") {
  let port: EditorPort | null = null;
  const { container } = render(<PageEditor theme="light" onReady={(p) => (port = p)} />);
  await waitFor(() => expect(port).not.toBeNull());
  port!.replaceWithMarkdown(markdown);
  const view = (container.querySelector(".ProseMirror") as unknown as { editor: { view: View } }).editor.view;
  // The block menu follows the "/" that the editor marks while the menu is open.
  const menuOpen = () =>
    [...container.querySelectorAll(".bn-suggestion-decorator")].some((e) => e.textContent === "/");
  return { port: port!, view, menuOpen };
}
