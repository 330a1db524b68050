import type { Row } from "./types";

// The text a row is filtered on: its title, one space, and its properties as compact JSON.
export function rowFilterText(row: Row): string {
  return `${row.title} ${JSON.stringify(row.props)}`.toLowerCase();
}

export function rowPassesFilter(row: Row, filter: string): boolean {
  return rowFilterText(row).includes(filter.toLowerCase());
}
