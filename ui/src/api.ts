import { invoke } from "./bridge";
import { trackWrite } from "./writes_in_flight";
import type { DatabaseInfo, Json, Page, RecStatus, Row, Schema, SearchHit, TreeNode } from "./types";

// The one place that calls the native commands. Arguments go out unchanged, under the
// command's camelCase keys; the native side does all checking. The listings, read again at every
// vault change, are kept calls: an unchanged one yields the value it yielded before (read-only).
export const api = {
  listTree: () => invoke<TreeNode[]>("list_tree", {}, true),
  // With the version token of what was read.
  readPage: (relPath: string) => invoke<Page>("read_page", { relPath, versioned: true }),
  // The version token of the page file as it is now, without its text.
  pageVersion: (relPath: string) => invoke<string>("page_version", { relPath }),
  // Answered briefly (a `PageWritten`): the body sent does not come back.
  writePage: (relPath: string, body: string, title?: string | null) =>
    trackWrite(invoke<unknown>("write_page", { relPath, body, title: title ?? null, brief: true })),
  restorePage: (relPath: string, meta: Record<string, Json>, body: string, title?: string | null) =>
    trackWrite(invoke<Page>("restore_page", { relPath, meta, body, title: title ?? null })),
  createPage: (parentRel: string | null, title: string) => invoke<Page>("create_page", { parentRel, title }),
  renamePage: (relPath: string, newTitle: string) => invoke<Page>("rename_page", { relPath, newTitle }),
  deletePage: (relPath: string) => invoke<null>("delete_page", { relPath }),
  listDatabases: () => invoke<DatabaseInfo[]>("list_databases", {}, true),
  createDatabase: (schema: Schema) => invoke<DatabaseInfo>("create_database", { schema }),
  listRows: (db: string) => invoke<Row[]>("list_rows", { db }, true),
  createRow: (db: string, title: string) => invoke<Page>("create_row", { db, title }),
  setRowProperty: (relPath: string, key: string, value: Json) =>
    trackWrite(invoke<null>("set_row_property", { relPath, key, value })),
  search: (query: string) => invoke<SearchHit[]>("search", { query }),
  startRecording: (relPath: string) => invoke<null>("start_recording", { relPath }),
  stopRecording: () => invoke<null>("stop_recording", {}),
  recordingState: () => invoke<RecStatus | null>("recording_state", {}),
  // Tells the shell that the flush it asked for at the program's end has answered.
  quitFlushed: () => invoke<null>("quit_flushed", {}),
};

export type Api = typeof api;
