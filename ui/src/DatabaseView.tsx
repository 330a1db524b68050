import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  columnFilteringFeature,
  createFilteredRowModel,
  createSortedRowModel,
  globalFilteringFeature,
  rowSortingFeature,
  sortFn_alphanumeric,
  sortFn_basic,
  sortFn_datetime,
  sortFn_text,
  tableFeatures,
  useTable,
  type ColumnDef,
  type SortingState,
} from "@tanstack/react-table";
import { api } from "./api";
import { ignore, NEW_PAGE_TITLE, shownTitle } from "./constants";
import { keepEqual } from "./keep_equal";
import PropertyCell from "./PropertyCell";
import { rowPassesFilter } from "./row_filter";
import type { Json, Row, Schema } from "./types";

const features = tableFeatures({
  columnFilteringFeature,
  globalFilteringFeature,
  rowSortingFeature,
  filteredRowModel: createFilteredRowModel(),
  sortedRowModel: createSortedRowModel(),
  sortFns: { alphanumeric: sortFn_alphanumeric, text: sortFn_text, datetime: sortFn_datetime, basic: sortFn_basic },
});

export const TITLE_COLUMN = "__title";

// Each column's width, set on its header: the title column's is bounded, and long titles are cut
// inside it; a property column is as wide as its editor needs. Columns share what is left over
// when the table is narrower than its frame, and the frame scrolls sideways when it is wider.
function columnWidth(type: string | null): string {
  if (type === null) return "w-64 min-w-64";
  switch (type) {
    case "checkbox":
      return "w-20 min-w-20";
    case "number":
      return "w-32 min-w-32";
    case "select":
      return "w-36 min-w-36";
    case "date":
      return "w-40 min-w-40";
    default:
      return "w-48 min-w-48";
  }
}

interface Props {
  dir: string;
  vaultVersion: number;
  onOpenPage: (relPath: string) => void;
}

export default function DatabaseView({ dir, vaultVersion, onOpenPage }: Props) {
  const [schema, setSchema] = useState<Schema | null>(null);
  const [rows, setRows] = useState<Row[]>([]);
  const [sorting, setSorting] = useState<SortingState>([]);
  const [filter, setFilter] = useState("");

  const load = useCallback(async () => {
    const databases = await api.listDatabases();
    const info = databases.find((d) => d.dir === dir);
    // A re-read that brings the same schema keeps its object, and the columns with it.
    if (info) setSchema((prev) => keepEqual(prev, info.schema));
    const next = await api.listRows(dir);
    setRows((prev) => keepEqual(prev, next));
  }, [dir]);

  useEffect(() => {
    load().catch(ignore);
  }, [load, vaultVersion]);

  const commit = useCallback(
    async (relPath: string, key: string, value: Json) => {
      await api.setRowProperty(relPath, key, value);
      // The value is stored: a re-read that fails leaves the table as it is.
      await load().catch(ignore);
    },
    [load],
  );

  // The columns' cell renderers are components to the table: they must stay the same functions
  // across re-reads, or every re-read would rebuild the cells and lose a field being typed in.
  const actions = useRef({ onOpenPage, commit });
  actions.current = { onOpenPage, commit };

  const columns = useMemo<ColumnDef<typeof features, Row>[]>(() => {
    if (!schema) return [];
    const title: ColumnDef<typeof features, Row> = {
      id: TITLE_COLUMN,
      header: "Título",
      accessorFn: (row) => row.title,
      cell: ({ row }) => (
        <button
          type="button"
          title="Abrir página"
          className="block w-full max-w-60 truncate px-1.5 py-1 text-left font-medium hover:underline"
          onClick={() => actions.current.onOpenPage(row.original.rel_path)}
        >
          {shownTitle(row.original.title)}
        </button>
      ),
    };
    return [
      title,
      ...schema.properties.map<ColumnDef<typeof features, Row>>((prop) => ({
        id: prop.name,
        header: prop.name,
        accessorFn: (row) => row.props[prop.name],
        cell: ({ row }) => (
          <PropertyCell
            prop={prop}
            value={row.original.props[prop.name]}
            onCommit={(value) => actions.current.commit(row.original.rel_path, prop.name, value)}
          />
        ),
      })),
    ];
  }, [schema]);

  const table = useTable({
    features,
    columns,
    data: rows,
    getRowId: (row) => row.rel_path,
    state: { sorting, globalFilter: filter },
    onSortingChange: setSorting,
    onGlobalFilterChange: setFilter,
    // The filter looks at the whole row at once, so it runs on the title column alone.
    getColumnCanGlobalFilter: (column) => column.id === TITLE_COLUMN,
    globalFilterFn: (row, _columnId, value) => rowPassesFilter(row.original, String(value)),
  });

  const createRow = async (title: string) => {
    const page = await api.createRow(dir, title);
    // The row exists: it opens even when the table could not be read again.
    await load().catch(ignore);
    onOpenPage(page.rel_path);
  };

  if (!schema) return null;
  const schemaTypes = new Map(schema.properties.map((p) => [p.name, p.type]));

  const field =
    "w-56 min-w-0 rounded border border-neutral-300 bg-white px-2 py-1 text-sm outline-none focus:border-neutral-500 dark:border-neutral-600 dark:bg-neutral-800";

  // The view fills the main area's height and the table's frame the rest of it, so that the
  // frame's own scroll bars, the sideways one included, stay in view over any number of rows,
  // with the header row held at its top.
  return (
    <div className="flex h-full flex-col p-6">
      <h1 className="mb-4 shrink-0 text-3xl font-bold break-words">{schema.name}</h1>
      {/* The fields give up some of their width rather than wrap: beside the sidebar, an 800 px
          window leaves less than their full width. */}
      <div className="mb-3 flex shrink-0 items-center justify-between gap-2">
        <input className={field} placeholder="Filtrar…" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <NewRowField className={field} onCreate={(title) => createRow(title).catch(ignore)} />
      </div>
      {/* A short window still leaves the frame a few rows; the main area scrolls then. A cell that
          takes the focus (Tab, Shift+Tab) is scrolled wholly into the frame, clear of the header. */}
      <div
        className="table-frame min-h-40 scroll-pt-10 overflow-auto rounded-lg border border-neutral-200 dark:border-neutral-700"
        onFocus={(e) => {
          if (e.target instanceof HTMLElement && e.target !== e.currentTarget) {
            e.target.scrollIntoView({ block: "nearest", inline: "nearest" });
          }
        }}
      >
        <table className="min-w-full text-sm">
          <thead>
            {table.getHeaderGroups().map((group) => (
              <tr key={group.id}>
                {group.headers.map((header) => {
                  const sorted = header.column.getIsSorted();
                  const width = columnWidth(header.column.id === TITLE_COLUMN ? null : (schemaTypes.get(header.column.id) ?? ""));
                  return (
                    <th
                      key={header.id}
                      className={`sticky top-0 z-10 cursor-pointer bg-neutral-50 px-2 py-2 text-left font-medium whitespace-nowrap text-neutral-600 select-none dark:bg-neutral-800 dark:text-neutral-300 ${width}`}
                      onClick={header.column.getToggleSortingHandler()}
                    >
                      <table.FlexRender header={header} />
                      {sorted === "asc" ? " ↑" : sorted === "desc" ? " ↓" : ""}
                    </th>
                  );
                })}
              </tr>
            ))}
          </thead>
          <tbody>
            {rows.length === 0 ? (
              <tr>
                <td colSpan={columns.length} className="px-2 py-6 text-center text-neutral-400">
                  Nenhuma linha ainda — crie a primeira acima.
                </td>
              </tr>
            ) : (
              table.getRowModel().rows.map((row) => (
                <tr
                  key={row.id}
                  className="border-t border-neutral-100 align-top hover:bg-neutral-50 dark:border-neutral-800 dark:hover:bg-neutral-800/50"
                >
                  {row.getAllCells().map((cell) => (
                    <td key={cell.id} className="px-1 py-0.5 align-top">
                      <table.FlexRender cell={cell} />
                    </td>
                  ))}
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}

// The new-row field and its button. The field keeps its own text, so that typing in it redraws
// only the field, not the table.
function NewRowField({ className, onCreate }: { className: string; onCreate: (title: string) => void }) {
  const [text, setText] = useState("");
  const create = () => {
    const title = text.trim() || NEW_PAGE_TITLE;
    setText("");
    onCreate(title);
  };
  return (
    <div className="flex min-w-0 items-center gap-2">
      <input
        className={className}
        placeholder="Título da nova linha"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") create();
        }}
      />
      <button
        type="button"
        className="shrink-0 rounded bg-neutral-800 px-3 py-1 text-sm whitespace-nowrap text-white hover:bg-neutral-700 dark:bg-neutral-200 dark:text-neutral-900 dark:hover:bg-neutral-300"
        onClick={create}
      >
        + Nova
      </button>
    </div>
  );
}
