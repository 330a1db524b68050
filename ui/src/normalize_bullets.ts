import { fromMarkdown } from "mdast-util-from-markdown";

type Node = { type: string; position?: { start: { offset?: number } }; children?: Node[] };

const LINE_START_STAR = /^[^\S\r\n\u2028\u2029]*\* /m;

// The editor exports bullet lists with "* "; the vault's pages use "- ". Only the markers of the
// list items the markdown holds change, each one that opens its line (after indentation only):
// a "* " inside a fenced or indented code block, an HTML block or a paragraph's text is content,
// and stays.
export function normalize_bullets(markdown: string): string {
  if (!LINE_START_STAR.test(markdown)) return markdown;
  const markers: number[] = [];
  const walk = (node: Node) => {
    const at = node.position?.start.offset;
    if (node.type === "listItem" && at !== undefined && markdown.startsWith("* ", at) && opensLine(markdown, at)) {
      markers.push(at);
    }
    node.children?.forEach(walk);
  };
  walk(fromMarkdown(markdown) as Node);
  if (markers.length === 0) return markdown;
  let out = "";
  let from = 0;
  for (const at of markers) {
    out += markdown.slice(from, at) + "-";
    from = at + 1;
  }
  return out + markdown.slice(from);
}

function opensLine(text: string, at: number): boolean {
  for (let i = at - 1; i >= 0; i--) {
    const c = text[i];
    if (c === "\n" || c === "\r" || c === "\u2028" || c === "\u2029") return true;
    if (!/\s/.test(c)) return false;
  }
  return true;
}
