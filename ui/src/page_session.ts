import { mergeBodies } from "./merge_bodies";
import type { Page } from "./types";

export const SAVE_DELAY_MS = 800;
// A rejected save is tried again this long after, and at each new change, until it succeeds.
export const RETRY_DELAY_MS = 2000;

// `failed`: the last write was rejected; the text stays unsaved and `error` says why.
export type SaveStatus = "idle" | "saving" | "saved" | "failed";

export interface PageViewState {
  title: string;
  loaded: boolean;
  status: SaveStatus;
  error?: string;
}

// The text of a rejection as the footer shows it.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// The little the page view needs of the block editor. `replaceWithMarkdown` is a reload, not an
// edit: it must not raise `onEdit`. `exportMarkdown` gives the body to write: the source of
// whatever the user did not change since the last replacement, byte for byte, and the editor's
// export (with `normalize_bullets` applied) of the rest.
export interface EditorPort {
  replaceWithMarkdown(markdown: string): void;
  exportMarkdown(): string;
  onEdit(callback: () => void): () => void;
}

export interface PageApi {
  readPage(relPath: string): Promise<Page>;
  writePage(relPath: string, body: string, title?: string | null): Promise<unknown>;
  // Writes a page that is gone back at its path; without it such a save fails like any other.
  restorePage?(relPath: string, meta: Page["meta"], body: string, title?: string | null): Promise<unknown>;
}

// The store's rejection of a page that is not there.
const NOT_FOUND_PREFIX = "not found: ";

// Sessions with a save pending, under way or failing.
const unsaved = new Set<PageSession>();

// The session of a page that still has something unsaved (a view left while its save was
// pending or failing), else a new one: a page opened again shows the text not yet written.
export function openPageSession(relPath: string, api: PageApi): PageSession {
  // The view that had it may not have let it go yet: a new view is drawn before the old one goes.
  for (const session of unsaved) if (session.relPath === relPath) return session;
  return new PageSession(relPath, api);
}

// Sends every pending save now and waits for all of them: a page about to move (a rename of it
// or of a parent) must not have a save still aimed at its old path.
export async function flushPendingSaves(): Promise<void> {
  await Promise.all([...unsaved].map((session) => session.flush()));
}

// Where a rename in this window that moved the page at `from` to `to` (its sub-pages, in the
// folder named after it, with it) has put the page at `relPath`; null when it did not move it.
export function movedPath(relPath: string, from: string, to: string): string | null {
  if (relPath === from) return to;
  const folder = from.replace(/\.md$/, "") + "/";
  if (!relPath.startsWith(folder)) return null;
  return to.replace(/\.md$/, "") + "/" + relPath.slice(folder.length);
}

// A rename in this window moved pages: what is still unsaved of them is written at their new
// paths.
export function pagesMoved(from: string, to: string) {
  for (const session of unsaved) {
    const moved = movedPath(session.relPath, from, to);
    if (moved !== null) session.moveTo(moved);
  }
}

// One open page: its first load, autosave and re-reads. It outlives its view so that a save
// pending when the user leaves the page still goes out.
//
// Guards beyond the plain autosave:
// - nothing is written before the first load has reached the editor;
// - a reload's replacement of the blocks is no edit, and a save whose body was not edited sends
//   the body as last read instead of the editor's lossy export;
// - every save re-reads the page first; when the body on disk is no longer the one this view
//   last read or wrote, the write is a three-way merge of the last known body, the user's
//   version and the disk's body;
// - a vault change seen while a save is pending or under way is re-read once it has gone out;
// - when the first re-read after a save finds a body that lacks what the save wrote (another
//   program wrote over it with a copy read before the save), the save's changes are merged
//   into that body again and written once more;
// - a rejected write keeps the text unsaved, shows the error (status `failed`) and is tried
//   again every RETRY_DELAY_MS and at each change until it succeeds, also after the view has
//   gone; while it fails a vault change is met by the next try, which merges the page read
//   with the unsaved body as the user's side, so a re-read never replaces unsaved text.
export class PageSession {
  private state: PageViewState = { title: "", loaded: false, status: "idle" };
  private listeners = new Set<() => void>();
  private editor: EditorPort | null = null;
  private stopEditing: (() => void) | null = null;
  private firstRead: Page | null = null;
  private started = false;
  private detached = false;
  private frozenExport: string | null = null;

  private lastKnownBody = "";
  // The front matter last read, for writing the page back should it go.
  private lastMeta: Page["meta"] | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = 0;
  private titleChanged = false;
  private bodyEdited = false;
  private edits = 0;
  private reloadWanted = false;
  private saving: Promise<void> | null = null;
  // The last write, until a re-read shows the disk holding it: the body it was merged against
  // and the body written.
  private unconfirmed: { base: string; written: string } | null = null;

  constructor(
    public relPath: string,
    private readonly api: PageApi,
    private readonly saveDelayMs = SAVE_DELAY_MS,
  ) {}

  getState = (): PageViewState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<PageViewState>) {
    this.state = { ...this.state, ...patch };
    if (!this.detached) for (const l of [...this.listeners]) l();
  }

  moveTo(relPath: string) {
    this.relPath = relPath;
  }

  start() {
    this.detached = false;
    if (this.started) return;
    this.started = true;
    this.api.readPage(this.relPath).then(
      (page) => {
        this.firstRead = page;
        this.applyFirstRead();
      },
      () => {},
    );
  }

  attachEditor(editor: EditorPort) {
    this.stopEditing?.();
    this.editor = editor;
    this.stopEditing = editor.onEdit(() => this.editorEdited());
    if (this.state.loaded) {
      // A view opened again on a session with unsaved text: the new editor shows that text.
      editor.replaceWithMarkdown(this.frozenExport ?? this.lastKnownBody);
      this.frozenExport = null;
      this.set({});
      return;
    }
    this.applyFirstRead();
  }

  // The view is going away; the editor goes with it, so its content is taken now for a save
  // still to come.
  detach() {
    if (this.editor && this.bodyEdited && this.state.loaded) this.frozenExport = this.editor.exportMarkdown();
    this.detached = true;
  }

  setTitle(text: string) {
    this.titleChanged = true;
    this.set({ title: text });
    this.scheduleSave();
  }

  vaultChanged() {
    if (!this.state.loaded || this.detached) return;
    if (this.state.status === "failed" && this.inFlight === 0) {
      // The next try re-reads and merges; it need not wait for its timer.
      this.scheduleSave(0);
      return;
    }
    if (this.busy()) {
      this.reloadWanted = true;
      return;
    }
    void this.reload();
  }

  private applyFirstRead() {
    const page = this.firstRead;
    if (this.state.loaded || !page || !this.editor) return;
    this.lastKnownBody = page.body;
    this.lastMeta = page.meta;
    this.editor.replaceWithMarkdown(page.body);
    // A title typed while the page was still loading wins over the stored one and is saved.
    this.set({ loaded: true, title: this.titleChanged ? this.state.title : page.title });
    if (this.titleChanged) this.scheduleSave();
  }

  private editorEdited() {
    if (!this.state.loaded) return;
    this.bodyEdited = true;
    this.edits++;
    this.scheduleSave();
  }

  private busy() {
    return this.timer !== null || this.inFlight > 0;
  }

  private scheduleSave(delayMs = this.saveDelayMs) {
    if (this.timer !== null) clearTimeout(this.timer);
    // A failing save keeps its error shown until a write succeeds. A status that stays the same
    // is not set again: every key typed comes here, and a new state re-renders the view, which
    // with the caret in the editor costs React a walk over the editor's whole DOM.
    if (this.state.status !== "failed" && this.state.status !== "saving") this.set({ status: "saving" });
    unsaved.add(this);
    this.timer = setTimeout(() => void this.runSave(), delayMs);
  }

  private runSave(): Promise<void> {
    this.saving = this.save().finally(() => {
      if (!this.busy()) unsaved.delete(this);
    });
    return this.saving;
  }

  // Sends a pending save at once, and waits for the save under way.
  async flush() {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
      await this.runSave();
    } else if (this.saving) {
      await this.saving;
    }
  }

  private replaceEditor(markdown: string) {
    if (!this.detached) this.editor?.replaceWithMarkdown(markdown);
  }

  private async save() {
    this.timer = null;
    if (!this.state.loaded) {
      // Nothing was read yet, so the editor holds nothing of the page: write nothing. A title
      // typed meanwhile stays marked and is saved once the page has loaded.
      if (this.inFlight === 0) this.set({ status: "idle" });
      return;
    }
    this.inFlight++;
    let disk: Page | null = null;
    try {
      disk = await this.api.readPage(this.relPath);
    } catch {
      disk = null;
    }

    // From here to the write, one step: nothing else runs in between.
    if (disk) this.lastMeta = disk.meta;
    const base = this.lastKnownBody;
    const edited = this.bodyEdited;
    this.bodyEdited = false;
    const exported = edited ? (this.frozenExport ?? this.editor!.exportMarkdown()) : null;
    const diskMoved = disk !== null && disk.body !== base;
    let body: string;
    if (!diskMoved) body = exported ?? base;
    else if (exported === null) body = disk!.body;
    else body = mergeBodies(base, exported, disk!.body);
    this.lastKnownBody = body;
    if (diskMoved) {
      if (this.detached) this.frozenExport = body;
      this.replaceEditor(body);
    }
    // Edits and title changes made during the re-read go out with this write.
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const title = this.titleChanged ? this.state.title : null;
    this.titleChanged = false;

    try {
      await this.write(body, title, disk === null);
      this.unconfirmed = { base: disk ? disk.body : base, written: body };
      this.inFlight--;
      if (!this.busy()) this.set({ status: "saved", error: undefined });
      else if (this.state.status === "failed") this.set({ status: "saving", error: undefined });
    } catch (reason) {
      this.inFlight--;
      // The page kept what it had; remember that, and that the editor's body and the title are
      // still unsaved.
      if (this.lastKnownBody === body) this.lastKnownBody = disk ? disk.body : base;
      if (edited) this.bodyEdited = true;
      if (title !== null) this.titleChanged = true;
      if (this.detached && this.bodyEdited && this.frozenExport === null) this.frozenExport = body;
      this.set({ status: "failed", error: errorText(reason) });
      // A change made meanwhile has its save scheduled already; else try again later.
      if (this.timer === null) this.scheduleSave(RETRY_DELAY_MS);
    }
    if (!this.busy() && this.reloadWanted) {
      this.reloadWanted = false;
      void this.reload();
    }
  }

  // A page gone from under the view (deleted or moved by another program) is written back at its
  // path with the front matter last read, rather than the user's text going nowhere.
  private async write(body: string, title: string | null, notRead: boolean) {
    try {
      await this.api.writePage(this.relPath, body, title);
    } catch (reason) {
      const gone = notRead && typeof reason === "string" && reason.startsWith(NOT_FOUND_PREFIX);
      if (!gone || this.lastMeta === null || !this.api.restorePage) throw reason;
      await this.api.restorePage(this.relPath, this.lastMeta, body, title);
    }
  }

  private async reload() {
    const editsBefore = this.edits;
    let page: Page;
    try {
      page = await this.api.readPage(this.relPath);
    } catch {
      return;
    }
    if (this.busy() || this.edits !== editsBefore) {
      // An edit came in while reading: its save re-reads the page itself.
      return;
    }
    const unconfirmed = this.unconfirmed;
    this.unconfirmed = null;
    this.lastMeta = page.meta;
    if (page.body === this.lastKnownBody) return;
    this.lastKnownBody = page.body;
    const kept = unconfirmed ? mergeBodies(unconfirmed.base, unconfirmed.written, page.body) : page.body;
    this.replaceEditor(kept);
    this.set({ title: page.title });
    if (kept !== page.body) {
      // What the last save wrote is gone from the page: write it back, merged.
      if (this.detached) this.frozenExport = kept;
      this.bodyEdited = true;
      this.scheduleSave();
    }
  }
}
