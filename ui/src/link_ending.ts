import { createExtension } from "@blocknote/core";
import { Plugin, PluginKey, type EditorState, type Transaction } from "prosemirror-state";

type Node = EditorState["doc"];
type Mark = Node["marks"][number];

const SCHEME = /^[a-z][a-z0-9+.-]*:(?:\/\/)?/i;

// Text that reads as a web address or a mail address, and nothing more.
function looksLikeUrl(text: string): boolean {
  return !/\s/u.test(text) && (SCHEME.test(text) || /^[^./@]+(\.[^./@]+)+([/?#:].*)?$/.test(text) || /^[^@]+@[^@]+\.[^@]+$/.test(text));
}

// The address a link made from `text` points to, when `href` is that address run on into what
// followed the line break: `href` cut where `text` ends in it. Null when the link is not the
// text's own address (a link with a label of its own is the user's to shape).
function endedHref(href: string, text: string): string | null {
  if (!looksLikeUrl(text)) return null;
  const bare = text.replace(SCHEME, "");
  const at = href.indexOf(bare);
  if (at < 0) return null;
  const scheme = href.slice(0, at);
  if (scheme !== "" && scheme.replace(SCHEME, "") !== "") return null;
  return href.slice(0, at + bare.length);
}

// Ranges of the final document that the transactions changed, mark changes included (their
// steps move nothing, so their maps are empty).
function changedRanges(transactions: readonly Transaction[]): { from: number; to: number }[] {
  let ranges: { from: number; to: number }[] = [];
  for (const tr of transactions) {
    for (const step of tr.steps) {
      const map = step.getMap();
      ranges = ranges.map((r) => ({ from: map.map(r.from, -1), to: map.map(r.to, 1) }));
      map.forEach((_oldFrom, _oldTo, from, to) => ranges.push({ from, to }));
      const { stepType, from, to } = step.toJSON();
      if ((stepType === "addMark" || stepType === "removeMark") && typeof from === "number" && typeof to === "number") {
        ranges.push({ from, to });
      }
    }
  }
  return ranges;
}

interface Run {
  mark: Mark;
  from: number;
  to: number;
  // Where the run's first line break starts, if it has one.
  lineBreak: number | null;
}

// The stretches of one textblock that carry one link mark each.
function linkRuns(block: Node, start: number): Run[] {
  const runs: Run[] = [];
  let open: Run | null = null;
  block.forEach((child, offset) => {
    const pos = start + offset;
    const mark = child.marks.find((m) => m.type.name === "link") ?? null;
    if (open && (!mark || !mark.eq(open.mark))) {
      runs.push(open);
      open = null;
    }
    if (!mark) return;
    if (!open) open = { mark, from: pos, to: pos, lineBreak: null };
    if (open.lineBreak === null) {
      if (child.type.name === "hardBreak") open.lineBreak = pos;
      else if (child.isText && child.text!.includes("\n")) open.lineBreak = pos + child.text!.indexOf("\n");
    }
    open.to = pos + child.nodeSize;
  });
  if (open) runs.push(open);
  return runs;
}

// A link ends where its address ends: a line break never carries a link on into the next line,
// whether the link was typed (made on the fly from an address) or came with pasted text, where
// the address was read on into the words after the break.
function endLinksAtLineBreaks(transactions: readonly Transaction[], state: EditorState): Transaction | null {
  // Only the user's own changes: blocks loaded from the page are shown as they were read.
  const own = transactions.some((tr) => tr.docChanged && tr.getMeta("addToHistory") !== false);
  if (!own) return null;
  const doc = state.doc;
  const tr = state.tr;
  const seen = new Set<number>();
  const endRuns = (node: Node, pos: number) => {
    if (seen.has(pos)) return;
    seen.add(pos);
    for (const run of linkRuns(node, pos + 1)) {
      if (run.lineBreak === null) continue;
      const text = doc.textBetween(run.from, run.lineBreak);
      const href = endedHref(String(run.mark.attrs.href ?? ""), text.trim());
      if (href === null) continue;
      tr.removeMark(run.from, run.to, run.mark);
      if (text.trim() !== "") tr.addMark(run.from, run.lineBreak, run.mark.type.create({ ...run.mark.attrs, href }));
    }
  };
  // A key typed changes the caret's own textblock, found without a walk from the top of the
  // document (a step per top-level block before it).
  const { $head } = state.selection;
  for (const { from, to } of changedRanges(transactions)) {
    if ($head.parent.isTextblock && from >= $head.start() && to <= $head.end()) {
      endRuns($head.parent, $head.before());
      continue;
    }
    doc.nodesBetween(Math.max(0, from - 1), Math.min(doc.content.size, to + 1), (node, pos) => {
      if (!node.isTextblock) return true;
      endRuns(node, pos);
      return false;
    });
  }
  return tr.docChanged ? tr.setMeta("preventAutolink", true) : null;
}

const linkEndingKey = new PluginKey("linkEnding");

export const LinkEndingExtension = createExtension(() => ({
  key: "linkEnding",
  prosemirrorPlugins: [
    new Plugin({
      key: linkEndingKey,
      appendTransaction: (transactions, _old, state) => endLinksAtLineBreaks(transactions, state),
    }),
  ],
}));

// The editor writes a link whose text is its own address as the bare address. Right before a hard
// line break (a "\" ending the line) that address would read back with the backslash in it, so
// there it is written in angle brackets, which end it. Fenced code is left as it is.
export function endBareLinksAtLineBreaks(markdown: string): string {
  let fence: string | null = null;
  return markdown
    .split(/(?<=\n)/)
    .map((line) => {
      const opener = line.match(/^ {0,3}(`{3,}|~{3,})/);
      if (opener) {
        if (fence === null) fence = opener[1][0];
        else if (opener[1][0] === fence) fence = null;
        return line;
      }
      if (fence !== null) return line;
      return line.replace(
        /(^|\s|(?<!\])\()((?:https?|ftps?):\/\/[^\s<>\\]+|mailto:[^\s<>\\]+)\\(\r?\n)$/i,
        (_all, lead: string, url: string, eol: string) => `${lead}<${url}>\\${eol}`,
      );
    })
    .join("");
}
