// Notes where the focus is, so that an overlay that takes it can give it back: the focused
// element and its selection, the caret of a text field or the selection inside an editable area
// such as the page editor. The function returned puts both back, unless the element has left
// the page meanwhile (another page opened) or nothing had the focus.
export function keepFocus(doc: Document = document): () => void {
  const el = doc.activeElement;
  if (!(el instanceof HTMLElement) || el === doc.body) return () => {};
  const restoreSelection = keepSelection(el, doc);
  return () => {
    if (!el.isConnected) return;
    el.focus({ preventScroll: true });
    restoreSelection();
  };
}

function keepSelection(el: HTMLElement, doc: Document): () => void {
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) {
    const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = el;
    if (start === null || end === null) return () => {};
    return () => el.setSelectionRange(start, end, direction ?? undefined);
  }
  const selection = doc.getSelection();
  if (!selection || selection.rangeCount === 0 || !el.contains(selection.anchorNode) || !el.contains(selection.focusNode)) {
    return () => {};
  }
  const { anchorNode, anchorOffset, focusNode, focusOffset } = selection;
  return () => {
    if (anchorNode?.isConnected && focusNode?.isConnected) {
      doc.getSelection()?.setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset);
    }
  };
}
