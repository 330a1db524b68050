import { useEffect } from "react";
import { useCreateBlockNote } from "@blocknote/react";
import { BlockNoteView } from "@blocknote/mantine";
import "@blocknote/mantine/style.css";
import "./editor.css";
import type { EditorPort } from "./page_session";

interface Props {
  theme: "light" | "dark";
  onReady: (port: EditorPort) => void;
}

// The BlockNote glue, kept small: everything the page view decides lives in PageSession.
export default function PageEditor({ theme, onReady }: Props) {
  const editor = useCreateBlockNote();

  useEffect(() => {
    // Replacing the blocks raises the editor's change notification synchronously; the flag
    // tells that notification apart from the user's edits.
    let replacing = false;
    onReady({
      replaceWithMarkdown(markdown) {
        replacing = true;
        try {
          editor.replaceBlocks(editor.document, editor.tryParseMarkdownToBlocks(markdown));
        } finally {
          replacing = false;
        }
      },
      exportMarkdown: () => editor.blocksToMarkdownLossy(editor.document),
      onEdit: (callback) =>
        editor.onChange(() => {
          if (!replacing) callback();
        }),
    });
  }, [editor, onReady]);

  return <BlockNoteView editor={editor} theme={theme} />;
}
