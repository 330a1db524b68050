import { useEffect } from "react";
import {
  DragHandleMenu,
  FormattingToolbar,
  FormattingToolbarController,
  getFormattingToolbarItems,
  RemoveBlockItem,
  SideMenu,
  SideMenuController,
  TableColumnHeaderItem,
  TableRowHeaderItem,
  useCreateBlockNote,
  useDictionary,
} from "@blocknote/react";
import { BlockNoteView } from "@blocknote/mantine";
import "@blocknote/mantine/style.css";
import "./editor.css";
import { keepingCaret } from "./caret_keeping";
import { LinkEndingExtension } from "./link_ending";
import type { EditorPort } from "./page_session";
import { SlashMenu } from "./slash_menu";
import { SourceKeepingDocument } from "./source_keeping_document";
import { storableEditorOptions } from "./storable_schema";

interface Props {
  theme: "light" | "dark";
  onReady: (port: EditorPort) => void;
}

// The toolbar offers no formatting that a page file cannot store (see storable_schema).
const UNSTORABLE_BUTTONS = new Set([
  "underlineStyleButton",
  "textAlignLeftButton",
  "textAlignCenterButton",
  "textAlignRightButton",
  "colorStyleButton",
]);

function StorableFormattingToolbar() {
  return (
    <FormattingToolbar>
      {getFormattingToolbarItems().filter((item) => !UNSTORABLE_BUTTONS.has(String(item.key)))}
    </FormattingToolbar>
  );
}

function StorableDragHandleMenu() {
  const dict = useDictionary();
  return (
    <DragHandleMenu>
      <RemoveBlockItem>{dict.drag_handle.delete_menuitem}</RemoveBlockItem>
      <TableRowHeaderItem>{dict.drag_handle.header_row_menuitem}</TableRowHeaderItem>
      <TableColumnHeaderItem>{dict.drag_handle.header_column_menuitem}</TableColumnHeaderItem>
    </DragHandleMenu>
  );
}

// The BlockNote glue, kept small: everything the page view decides lives in PageSession, and
// what a save writes in SourceKeepingDocument.
export default function PageEditor({ theme, onReady }: Props) {
  const editor = useCreateBlockNote({
    ...storableEditorOptions,
    extensions: [...storableEditorOptions.extensions, LinkEndingExtension()],
  });

  useEffect(() => {
    const document = new SourceKeepingDocument(editor);
    // Replacing the blocks raises the editor's change notification synchronously; the flag
    // tells that notification apart from the user's edits.
    let replacing = false;
    onReady({
      replaceWithMarkdown(markdown) {
        replacing = true;
        try {
          keepingCaret(editor, () => document.load(markdown));
        } finally {
          replacing = false;
        }
      },
      exportMarkdown: () => document.body(),
      onEdit: (callback) =>
        editor.onChange(() => {
          if (!replacing && !document.inserting) callback();
        }),
    });
  }, [editor, onReady]);

  return (
    <BlockNoteView editor={editor} theme={theme} formattingToolbar={false} sideMenu={false} slashMenu={false}>
      <SlashMenu />
      <FormattingToolbarController formattingToolbar={StorableFormattingToolbar} />
      <SideMenuController sideMenu={(props) => <SideMenu {...props} dragHandleMenu={StorableDragHandleMenu} />} />
    </BlockNoteView>
  );
}
