// A long HTML table (a project's contributors, hundreds of cells with pictures) is one markdown
// block, and the editor's import of it alone can take a frame of its own. Such a table is read in
// parts instead, a run of rows at a time, and the parts' rows are put together into the one table
// block the whole would have given. Only the reading is cut: the table's source stays one chunk,
// written as read.

// A piece that is one HTML table block: "<table" opening its first line, no blank line before the
// blank lines that end it, and nothing in it that makes rows depend on one another (cells spanning
// rows, a header, a caption, column groups, a table inside a cell).
const OPENS = /^<table[\s>]/i;
const WHOLE_ONLY = /<(?:thead|tfoot|th|caption|colgroup|col)[\s>/]|rowspan/i;
// A line that opens a row.
const ROW = /^[ \t]*<tr[\s>]/i;

// A line that is an HTML comment alone (a block of its own), as tools write before and after a
// table they keep up to date ("<!-- prettier-ignore-start -->").
const COMMENT_LINE = /^<!--.*-->[ \t]*\r?$/;

// How `text` (a piece of a page) is read in parts: the comment lines before the table, each a
// chunk of its own, and the parts of the table, each a table on its own: the lines before its
// first row (its opening) with runs of whole rows of about `size` characters, the last run with
// the lines that close the table. Null when the piece is not one table that reads the same in
// parts.
export function tableParts(text: string, size: number): { comments: string[]; table: string; parts: string[] } | null {
  const comments: string[] = [];
  let at = 0;
  for (let end = text.indexOf("\n"); end >= 0 && COMMENT_LINE.test(text.slice(at, end)); end = text.indexOf("\n", at)) {
    comments.push(text.slice(at, end + 1));
    at = end + 1;
  }
  const table = text.slice(at);
  if (!OPENS.test(table) || WHOLE_ONLY.test(table)) return null;
  const body = table.replace(/(?:\r?\n[ \t]*)*$/, "");
  if (/\n[ \t]*\r?\n/.test(body) || (body.match(/<table[\s>]/gi) ?? []).length !== 1) return null;
  const lines = body.split("\n");
  const rowStarts = lines.flatMap((line, k) => (ROW.test(line) ? [k] : []));
  if (rowStarts.length < 2) return null;
  // The opening holds no row.
  const opening = lines.slice(0, rowStarts[0]).join("\n");
  if (/<\/?t[rd][\s>]/i.test(opening)) return null;
  const parts: string[] = [];
  let from = rowStarts[0];
  let length = 0;
  for (let r = 0; r < rowStarts.length; r++) {
    const last = r + 1 === rowStarts.length;
    const end = last ? lines.length : rowStarts[r + 1];
    for (let k = rowStarts[r]; k < end; k++) length += lines[k].length + 1;
    if (!last && length < size) continue;
    parts.push(`${opening}\n${lines.slice(from, end).join("\n")}${last ? "" : "\n</table>"}\n`);
    from = end;
    length = 0;
  }
  return parts.length > 1 ? { comments, table, parts } : null;
}

type Block = any;

// The table block of the whole from the blocks read from each part: the first part's table with
// every part's rows in order. Null unless each part read as one table of the same columns.
export function joinTableParts(parts: Block[][]): Block | null {
  const tables = parts.map((blocks) => (blocks.length === 1 && blocks[0].type === "table" ? blocks[0] : null));
  if (tables.some((t) => t === null || !Array.isArray(t.content?.rows))) return null;
  const [first, ...others] = tables;
  const same = (t: Block) =>
    JSON.stringify({ ...t.content, rows: undefined }) === JSON.stringify({ ...first.content, rows: undefined }) &&
    JSON.stringify(t.props) === JSON.stringify(first.props) &&
    (t.children ?? []).length === 0;
  if (!same(first) || !others.every(same)) return null;
  return { ...first, content: { ...first.content, rows: tables.flatMap((t) => t.content.rows) } };
}
