// Records as the command layer sends them (snake_case keys), read as they come.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface TreeNode {
  rel_path: string;
  title: string;
  children: TreeNode[];
}

export interface Page {
  rel_path: string;
  id: string;
  title: string;
  body: string;
  meta: Record<string, Json>;
  // read_page's, when asked for: the version token of the file's bytes it was read from.
  version?: string;
}

// write_page's brief answer: the page as written, with the version of the text written; `body`
// only when the body read from that text is not the one sent.
export interface PageWritten {
  rel_path: string;
  id: string;
  title: string;
  meta: Record<string, Json>;
  version: string;
  body?: string;
}

export type PropertyType = "text" | "number" | "select" | "multiselect" | "date" | "checkbox" | "url";

export interface Property {
  name: string;
  type: PropertyType | string;
  options?: string[];
}

export interface Schema {
  name: string;
  properties: Property[];
}

export interface DatabaseInfo {
  dir: string;
  schema: Schema;
  row_count: number;
}

export interface Row {
  rel_path: string;
  id: string;
  title: string;
  props: Record<string, Json>;
}

export interface SearchHit {
  rel_path: string;
  title: string;
  snippet: string;
}

export interface RecStatus {
  rel_path: string;
  elapsed_secs: number;
}

export type Selection = null | { kind: "page"; relPath: string } | { kind: "db"; dir: string };
