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
// A page's open is spread over frames, so that none of them waits for all of it: the frame of
// the click draws the view without its editor (the title comes as soon as the page answers);
// after it the editor is made (or the spare taken), then put into the window, and only after
// the frame that draws it does it take the page's body.
export default function PageEditor({ theme, onReady }: Props) {
  const [editor, setEditor] = useState<Editor | null>(null);
  useEffect(() => {
    // An editor made or taken and not yet handed to the view.
    let made: Editor | null = null;
    const mount = () => {
      setEditor(made);
      made = null;
    };
    let cancel = afterFrame(() => {
      made = takeSpare();
      if (made) return mount();
      made = createEditor();
      cancel = afterFrame(mount);
    });
    return () => {
      cancel();
      // Left before it was put in: the next page takes it.
      if (made) spare ??= made;
    };
  }, []);
  return editor && <MountedEditor editor={editor} theme={theme} onReady={onReady} />;
}

function MountedEditor({ editor, theme, onReady }: Props & { editor: Editor }) {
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
