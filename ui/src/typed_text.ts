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

// Whether the window's caret is where the editor's selection says. The window moves its caret
// itself for keys such as End and tells the editor a moment later; a character typed in between
// belongs where the window's caret is, so it is left to the engine, which the editor then reads.
function caretAgrees(view: EditorView): boolean {
  const root = view.root as Document;
  const dom = root.getSelection?.();
  if (!dom || !dom.anchorNode || !dom.focusNode) return false;
  if (!view.dom.contains(dom.anchorNode) || !view.dom.contains(dom.focusNode)) return false;
  try {
    const { anchor, head } = view.state.selection;
    return view.posAtDOM(dom.anchorNode, dom.anchorOffset) === anchor && view.posAtDOM(dom.focusNode, dom.focusOffset) === head;
  } catch {
    return false;
  }
}

// A typed character goes into the document through the editor's own text input handling rather
// than the engine's native insert. The editor already does so for every selection but a text
// selection within one block; this does the same for that one too. The engine's own editing
// work after each typed key grows with the editable content around the caret (a fifth of a
// second a key with all of a 1 MB page in the editor, under a tenth this way): the editor's
// transaction rewrites one text node and puts the caret back. What the editor does with typed
// text stays:
// its input rules ("# " at a block start), the slash menu's trigger, stored marks, the link
// ending and the history's grouping of typed characters all take it through the same
// `handleTextInput` props and `insertText` that the native path ends in.
function typeCharacter(view: EditorView, event: KeyboardEvent): boolean {
  const { selection } = view.state;
  if (!(selection instanceof TextSelection) || !selection.$from.sameParent(selection.$to)) return false;
  if (!view.editable) return false;
  const text = typedCharacter(view, event);
  if (text === null || !caretAgrees(view)) return false;
  const { from, to } = selection;
  const insert = () => view.state.tr.insertText(text, from, to).scrollIntoView();
  if (!view.someProp("handleTextInput", (f) => f(view, from, to, text, insert))) view.dispatch(insert());
  return true;
}

// Backspace and Delete within the caret's own block go the same way: the engine names the text
// it would remove (the input event's target range, a whole character as the engine counts them)
// and the editor removes it. A key that joins blocks or removes anything but text, and a range
// the engine does not name, stay the engine's; the editor's keymap has had Backspace and Delete
// first (undoing an input rule, joining a block at its start).
function deleteText(view: EditorView, event: InputEvent): boolean {
  const backward = event.inputType === "deleteContentBackward";
  if (!backward && event.inputType !== "deleteContentForward") return false;
  if (view.composing || !event.cancelable || !view.editable) return false;
  const { selection, doc } = view.state;
  if (!(selection instanceof TextSelection) || !selection.empty || !caretAgrees(view)) return false;
  const ranges = event.getTargetRanges?.() ?? [];
  if (ranges.length !== 1) return false;
  let from: number, to: number;
  try {
    from = view.posAtDOM(ranges[0].startContainer, ranges[0].startOffset);
    to = view.posAtDOM(ranges[0].endContainer, ranges[0].endOffset);
  } catch {
    return false;
  }
  const caret = selection.head;
  if (to <= from || (backward ? to !== caret : from !== caret)) return false;
  const $caret = selection.$head;
  if (from < $caret.start() || to > $caret.end()) return false;
  const text = doc.textBetween(from, to, undefined, "\ufffc");
  if (text.length !== to - from || text.includes("\ufffc")) return false;
  event.preventDefault();
  view.dispatch(view.state.tr.delete(from, to).scrollIntoView());
  return true;
}

const typedTextKey = new PluginKey("typedText");

export const TypedTextExtension = createExtension(() => ({
  key: "typedText",
  prosemirrorPlugins: [
    new Plugin({
      key: typedTextKey,
      props: {
        handleKeyPress: (view, event) => typeCharacter(view, event),
        handleDOMEvents: { beforeinput: (view, event) => deleteText(view, event) },
      },
    }),
  ],
}));
