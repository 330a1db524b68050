import { useEffect, useLayoutEffect, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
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
import { TypedTextExtension } from "./typed_text";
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
      extensions: [...storableEditorOptions.extensions, LinkEndingExtension(), TypedTextExtension()],
    }),
  ) as Editor;
}

type Theme = "light" | "dark";

// A page editor made and drawn ahead, into a holder outside the window, for the next page
// opened: making one and putting it into the window take most of a frame. The view that takes
// it moves the holder in.
interface Held {
  editor: Editor;
  host: HTMLDivElement;
  root: Root;
  theme: Theme;
  // Settles once the editor is in its holder.
  mounted: Promise<void>;
  // Calls off the unmount that leaving the view set going.
  unmountLater?: () => void;
}

function hold(theme: Theme): Held {
  const editor = createEditor();
  const host = globalThis.document.createElement("div");
  const root = createRoot(host);
  let mounted!: () => void;
  const held = { editor, host, root, theme, mounted: new Promise<void>((resolve) => (mounted = resolve)) };
  root.render(<EditorView editor={editor} theme={theme} onMounted={mounted} />);
  return held;
}

let spare: Held | null = null;
let cancelSpare: (() => void) | null = null;
// How long after the last page opened the next editor is made: not during an open.
const SPARE_DELAY_MS = 1000;

// The spare editor, or null; another is made a while after the last open.
function takeSpare(theme: Theme): Held | null {
  const held = spare;
  spare = null;
  cancelSpare?.();
  const timer = setTimeout(() => {
    cancelSpare = whenIdle(() => {
      cancelSpare = null;
      spare ??= hold(theme);
    });
  }, SPARE_DELAY_MS);
  cancelSpare = () => clearTimeout(timer);
  return held;
}

// The BlockNote glue, kept small: everything the page view decides lives in PageSession, and
// what a save writes in SourceKeepingDocument.
//
// The editor is the spare, made and drawn while the window was idle (else it is made now and
// drawn in a task of its own), moved into the view in the click's frame; it takes the page's
// body only after the frame that shows it, so the click's frame holds neither the editor's
// making nor a parse of the page.
export default function PageEditor({ theme, onReady }: Props) {
  const slot = useRef<HTMLDivElement>(null);
  const held = useRef<Held | null>(null);

  useLayoutEffect(() => {
    // Taken or made here, not while rendering: drawing one starts another root's render.
    const own = (held.current ??= takeSpare(theme) ?? hold(theme));
    // Put back at once (a remount in development): it stays.
    own.unmountLater?.();
    slot.current!.appendChild(own.host);
    return () => {
      own.host.remove();
      // Not inside this commit: a root is unmounted outside another's rendering.
      const timer = setTimeout(() => own.root.unmount(), 0);
      own.unmountLater = () => clearTimeout(timer);
    };
    // The editor is made once; a new theme is drawn by the effect below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const own = held.current!;
    if (theme === own.theme) return;
    own.theme = theme;
    own.root.render(<EditorView editor={own.editor} theme={theme} onMounted={() => {}} />);
  }, [theme]);

  useEffect(() => {
    const own = held.current!;
    const editor = own.editor;
    const document = new SourceKeepingDocument(editor);
    // Replacing the blocks raises the editor's change notification synchronously; the flag
    // tells that notification apart from the user's edits.
    let replacing = false;
    let live = true;
    let cancel = () => {};
    void own.mounted.then(() => {
      if (!live) return;
      cancel = afterFrame(() =>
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
    });
    return () => {
      live = false;
      cancel();
    };
  }, [onReady]);

  return <div ref={slot} />;
}

function EditorView({ editor, theme, onMounted }: { editor: Editor; theme: Theme; onMounted: () => void }) {
  useEffect(() => onMounted(), [onMounted]);
  return (
    <BlockNoteView editor={editor} theme={theme} formattingToolbar={false} sideMenu={false} slashMenu={false}>
      <SlashMenu />
      <FormattingToolbarController formattingToolbar={StorableFormattingToolbar} />
      <SideMenuController sideMenu={(props) => <SideMenu {...props} dragHandleMenu={StorableDragHandleMenu} />} />
    </BlockNoteView>
  );
}
