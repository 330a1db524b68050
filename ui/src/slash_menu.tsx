import { useCallback, useEffect } from "react";
import { filterSuggestionItems, type BlockNoteEditor } from "@blocknote/core";
import { SuggestionMenu } from "@blocknote/core/extensions";
import { getDefaultReactSlashMenuItems, SuggestionMenuController, useBlockNoteEditor } from "@blocknote/react";
import type { Transaction } from "prosemirror-state";

type Editor = BlockNoteEditor<any, any, any>;

const TRIGGER = "/";

// "/" opens the block menu only where a new kind of block is being asked for: at the start of a
// block or of a line, or after white space. Inside a word ("https://exemplo.com.br/table",
// "e/ou") it is just a character. Table cells never open it, as in the editor's own menu.
export function opensSlashMenu(tr: Transaction): boolean {
  const { $from } = tr.selection;
  if ($from.parent.type.isInGroup("tableContent")) return false;
  if ($from.parentOffset === 0) return true;
  const before = $from.parent.textBetween($from.parentOffset - 1, $from.parentOffset, undefined, "\n");
  return /^\s$/u.test(before);
}

// The items the menu shows for `query`: the editor's own.
export function slashMenuItems(editor: Editor, query: string) {
  return filterSuggestionItems(getDefaultReactSlashMenuItems(editor), query);
}

// The menu takes Enter to choose its highlighted item. When it shows no item there is nothing
// to choose: Enter and Shift+Enter then do what they do with no menu open (split the block, break
// the line), instead of being swallowed. This runs before the menu's own key handler, which sits
// on the editor's element.
export function passEnterThroughEmptyMenu(editor: Editor): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return;
    const view = editor.prosemirrorView;
    if (!view || !(event.target instanceof Node) || !view.dom.contains(event.target)) return;
    const menu = editor.getExtension(SuggestionMenu);
    const state = menu?.store.state;
    if (!menu || !state?.show || state.triggerCharacter !== TRIGGER) return;
    if (slashMenuItems(editor, state.query).length > 0) return;
    event.stopPropagation();
    menu.closeMenu();
    // What the editor does with the key when nothing else takes it.
    if (view.someProp("handleKeyDown", (handle) => handle(view, event))) event.preventDefault();
  };
  window.addEventListener("keydown", onKeyDown, true);
  return () => window.removeEventListener("keydown", onKeyDown, true);
}

// The editor's block menu under the rules above; the view is built with `slashMenu={false}`.
export function SlashMenu() {
  const editor = useBlockNoteEditor();
  const getItems = useCallback(async (query: string) => slashMenuItems(editor, query), [editor]);
  useEffect(() => passEnterThroughEmptyMenu(editor), [editor]);
  return <SuggestionMenuController triggerCharacter={TRIGGER} shouldOpen={opensSlashMenu} getItems={getItems} />;
}
