import { createExtension } from "@blocknote/core";
import { Plugin, PluginKey, TextSelection } from "prosemirror-state";
import type { EditorView } from "prosemirror-view";

// The one character a key press types, or null when the engine is left to it: while an input
// method composes (dead keys, compose sequences), for any key held with Ctrl, Alt or Meta, for
// Enter (the editor's keymap has it), and when the event's key is not the single character it
// carries (text committed by an input method, which may be longer).
function typedCharacter(view: EditorView, event: KeyboardEvent): string | null {
  if (view.composing || event.isComposing || event.keyCode === 229) return null;
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  const text = event.key;
  if (typeof text !== "string" || text.length === 0 || text.codePointAt(0) !== event.charCode) return null;
  if (String.fromCodePoint(event.charCode) !== text || /[\r\n]/.test(text)) return null;
  return text;
}

// A typed character goes into the document through the editor's own text input handling rather
// than the engine's native insert. The editor already does so for every selection but a text
// selection within one block; this does the same for that one too. The engine's insert command
// recomputes the caret's place from the start of the editable root and lays it out at every key,
// which grows with the page (a fifth of a second a key with a whole 1 MB page in the editor);
// the editor's transaction changes one text node. What the editor does with typed text stays:
// its input rules ("# " at a block start), the slash menu's trigger, stored marks, the link
// ending and the history's grouping of typed characters all take it through the same
// `handleTextInput` props and `insertText` that the native path ends in.
function typeCharacter(view: EditorView, event: KeyboardEvent): boolean {
  const { selection } = view.state;
  if (!(selection instanceof TextSelection) || !selection.$from.sameParent(selection.$to)) return false;
  if (!view.editable) return false;
  const text = typedCharacter(view, event);
  if (text === null) return false;
  const { from, to } = selection;
  const insert = () => view.state.tr.insertText(text, from, to).scrollIntoView();
  if (!view.someProp("handleTextInput", (f) => f(view, from, to, text, insert))) view.dispatch(insert());
  return true;
}

const typedTextKey = new PluginKey("typedText");

export const TypedTextExtension = createExtension(() => ({
  key: "typedText",
  prosemirrorPlugins: [
    new Plugin({
      key: typedTextKey,
      props: { handleKeyPress: (view, event) => typeCharacter(view, event) },
    }),
  ],
}));
