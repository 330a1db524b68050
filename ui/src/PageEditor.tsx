import { useEffect, useState } from "react";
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
  useDictionary,
} from "@blocknote/react";
import { BlockNoteEditor } from "@blocknote/core";
import { BlockNoteView } from "@blocknote/mantine";
import "@blocknote/mantine/style.css";
import "./editor.css";
import { keepingCaret } from "./caret_keeping";
import { afterFrame } from "./frames";
import { whenIdle } from "./page_slices";
import { timed } from "./load_timing";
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

type Editor = BlockNoteEditor<any, any, any>;

function createEditor(): Editor {
  return timed("editor", () =>
    BlockNoteEditor.create({
      ...storableEditorOptions,
      extensions: [...storableEditorOptions.extensions, LinkEndingExtension()],
    }),
  ) as Editor;
}

// An editor made ahead, while the window is idle, for the next page opened: making one takes a
// good part of a frame. It is not mounted until a page takes it.
let spare: Editor | null = null;
let cancelSpare: (() => void) | null = null;
// How long after the last page opened the next editor is made: not during an open.
const SPARE_DELAY_MS = 1000;

// The spare editor, or null; another is made a while after the last open.
function takeSpare(): Editor | null {
  const editor = spare;
  spare = null;
  cancelSpare?.();
  const timer = setTimeout(() => {
    cancelSpare = whenIdle(() => {
      cancelSpare = null;
      spare ??= createEditor();
    });
  }, SPARE_DELAY_MS);
  cancelSpare = () => clearTimeout(timer);
  return editor;
}

// The BlockNote glue, kept small: everything the page view decides lives in PageSession, and
// what a save writes in SourceKeepingDocument.
//
// The editor is the spare, made while the window was idle (else it is made now), and it takes
// the page's body only after the frame that draws it: the frame of the click holds no parse of
// the page.
export default function PageEditor({ theme, onReady }: Props) {
  const [editor] = useState(() => takeSpare() ?? createEditor());

  useEffect(() => {
    const document = new SourceKeepingDocument(editor);
    // Replacing the blocks raises the editor's change notification synchronously; the flag
    // tells that notification apart from the user's edits.
    let replacing = false;
    return afterFrame(() =>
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
      }),
    );
  }, [editor, onReady]);

  return (
    <BlockNoteView editor={editor} theme={theme} formattingToolbar={false} sideMenu={false} slashMenu={false}>
      <SlashMenu />
      <FormattingToolbarController formattingToolbar={StorableFormattingToolbar} />
      <SideMenuController sideMenu={(props) => <SideMenu {...props} dragHandleMenu={StorableDragHandleMenu} />} />
    </BlockNoteView>
  );
}
