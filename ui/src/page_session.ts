import { errorText } from "./error_text";
import { afterFrame } from "./frames";
import { mergeBodies } from "./merge_bodies";
import type { Page, PageWritten } from "./types";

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
  // The version token of the page file as it is now (the kind `Page.version` holds). Without it,
  // or without the version of what the session holds, every check reads the page whole.
  pageVersion?(relPath: string): Promise<string>;
  // Answers the page as written (`PageWritten`) when the native side answers briefly.
  writePage(relPath: string, body: string, title?: string | null): Promise<unknown>;
  // Writes a page that is gone back at its path; without it such a save fails like any other.
  restorePage?(relPath: string, meta: Page["meta"], body: string, title?: string | null): Promise<unknown>;
}

// The store's rejection of a page that is not there.
const NOT_FOUND_PREFIX = "not found: ";

// A check's answer: the page file is still the one the session last read or wrote.
const UNCHANGED = "unchanged";

// A body longer than this (in UTF-16 units) goes to the bridge only after a frame has been drawn:
// composing it and writing the call's text (megabytes each) would otherwise fall in one frame.
export const LONG_BODY = 256 * 1024;
// How long a write waits at most for that frame (a hidden window draws none).
const FRAME_WAIT_MS = 50;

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
  const folder = subPageFolder(from);
  if (!relPath.startsWith(folder)) return null;
  return subPageFolder(to) + relPath.slice(folder.length);
}

// The folder of a page's sub-pages: its path without ".md", then "/".
function subPageFolder(relPath: string): string {
  return relPath.replace(/\.md$/, "") + "/";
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
// - a re-read (before a save, at a vault change) first asks for the page file's version token
//   and reads the page only when it is not the one of the file last read or written: a page of
//   megabytes is not carried over the bridge and parsed on the page's thread to find it as it
//   was, as after the session's own write;
// - a vault change seen while a save is pending or under way is re-read once it has gone out;
// - when the first re-read after a save finds a body that lacks what the save wrote (another
//   program wrote over it with a copy read before the save), the save's changes are merged
//   into that body again and written once more;
// - a rejected write keeps the text unsaved, shows the error (status `failed`) and is tried
//   again every RETRY_DELAY_MS and at each change until it succeeds, also after the view has
//   gone; while it fails a vault change is met by the next try, which merges the page read
//   with the unsaved body as the user's side, so a re-read never replaces unsaved text.
//
// Order of answers. The shell runs commands one at a time in the order they were sent and
// answers them in that order. The session counts on it where two of its calls are out at once:
// - re-reads for two vault changes: the later answer holds the later page and is applied last;
// - a re-read still out when a save starts: it is answered before the save's own calls, so while
//   the save is under way, and dropped.
// Two saves are never out at once: one that comes due while another is under way waits for it to
// end, since its re-read, queued before the other's write, would find the page as it was before
// that write and take it for a change made by another program.
//
// Its state is three small machines, each named below: the first load (`Load`), the editor that
// shows the page (`View`) and the autosave (`Save`).
export class PageSession {
  private state: PageViewState = { title: "", loaded: false, status: "idle" };
  private listeners = new Set<() => void>();
  private load: Load = { name: "unstarted" };
  private view: View = { name: "waiting" };
  private save: Save = { name: "clean" };
  // The body to show when an editor is attached again: the text of an editor whose view went
  // with edits unsaved, or a body put in place while no editor was there. Null: the last known
  // body.
  private held: string | null = null;

  private lastKnownBody = "";
  // The front matter last read, for writing the page back should it go.
  private lastMeta: Page["meta"] | null = null;
  // The version token of the page file that holds `lastKnownBody` and `lastMeta`: that file was
  // read or written last. Null when not known; the next re-read then reads the page whole.
  private knownVersion: string | null = null;
  // What the next write must carry besides what it is given: the title and the body changed
  // since the last write that succeeded.
  private titleChanged = false;
  private bodyEdited = false;
  // Body edits so far: a re-read whose answer comes after an edit is dropped.
  private edits = 0;
  // A vault change met while a save was pending or under way: re-read once nothing is unsaved.
  private rereadWanted = false;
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
    if (this.view.name !== "gone") for (const l of [...this.listeners]) l();
  }

  moveTo(relPath: string) {
    this.relPath = relPath;
  }

  // A view shows the session (again); the first call reads the page.
  start() {
    if (this.view.name === "gone") this.view = { name: "waiting" };
    if (this.load.name !== "unstarted") return;
    this.load = { name: "reading" };
    this.api.readPage(this.relPath).then(
      (page) => {
        this.load = { name: "read", page };
        // The title shows as soon as the page answers; the body waits for the editor.
        if (this.view.name === "waiting" && !this.titleChanged) this.set({ title: page.title });
        this.applyFirstRead();
      },
      // The editor stays hidden and nothing is ever written: the page was never seen.
      () => (this.load = { name: "unreadable" }),
    );
  }

  attachEditor(editor: EditorPort) {
    if (this.view.name === "editing") this.view.stopEditing();
    const stopEditing = editor.onEdit(() => this.editorEdited());
    this.view = { name: "editing", editor, stopEditing };
    if (this.load.name === "loaded") {
      // A view opened again on a session with unsaved text: the new editor shows that text.
      editor.replaceWithMarkdown(this.held ?? this.lastKnownBody);
      this.held = null;
      this.set({});
      return;
    }
    this.applyFirstRead();
  }

  // The view is going away; the editor goes with it, so its content is taken now for a save
  // still to come.
  detach() {
    if (this.view.name === "editing") {
      if (this.bodyEdited && this.load.name === "loaded") this.held = this.view.editor.exportMarkdown();
      this.view.stopEditing();
    }
    this.view = { name: "gone" };
  }

  setTitle(text: string) {
    this.titleChanged = true;
    this.set({ title: text });
    this.scheduleSave();
  }

  vaultChanged() {
    if (this.load.name !== "loaded" || this.view.name === "gone") return;
    switch (this.save.name) {
      case "clean":
        void this.reread();
        return;
      case "failed":
        // The next try re-reads and merges; it need not wait for its timer.
        this.scheduleSave(0);
        return;
      case "pending":
      case "saving":
        this.rereadWanted = true;
        return;
    }
  }

  // The page answered and an editor is there, or the view has gone (a title typed during the
  // load is still saved).
  private applyFirstRead() {
    if (this.load.name !== "read" || this.view.name === "waiting") return;
    const page = this.load.page;
    // A long body goes to the editor after a frame: reading the page's answer and loading its
    // body are each most of a frame. Until then the page counts as not loaded yet.
    if (page.body.length > LONG_BODY && this.view.name === "editing" && !this.load.waited) {
      this.load.waited = true;
      if (!this.titleChanged) this.set({ title: page.title });
      afterFrame(() => this.applyFirstRead(), FRAME_WAIT_MS);
      return;
    }
    this.load = { name: "loaded" };
    this.lastKnownBody = page.body;
    this.lastMeta = page.meta;
    this.knownVersion = page.version ?? null;
    if (this.view.name === "editing") this.view.editor.replaceWithMarkdown(page.body);
    // A title typed while the page was still loading wins over the stored one and is saved.
    this.set({ loaded: true, title: this.titleChanged ? this.state.title : page.title });
    if (this.titleChanged) this.scheduleSave();
  }

  private editorEdited() {
    if (this.load.name !== "loaded") return;
    this.bodyEdited = true;
    this.edits++;
    this.scheduleSave();
  }

  private enter(save: Save) {
    this.save = save;
    if (save.name === "clean") unsaved.delete(this);
    else unsaved.add(this);
  }

  private timer(delayMs: number) {
    return setTimeout(() => this.timerFired(), delayMs);
  }

  private timerFired() {
    if (this.save.name === "saving") this.save.next = { name: "due" };
    else void this.startSave();
  }

  // A change (or a vault change while failing) asks for a save `delayMs` from now.
  private scheduleSave(delayMs = this.saveDelayMs) {
    // A failing save keeps its error shown until a write succeeds. A status that stays the same
    // is not set again: every key typed comes here, and a new state re-renders the view, which
    // with the caret in the editor costs React a walk over the editor's whole DOM.
    if (this.state.status !== "failed" && this.state.status !== "saving") this.set({ status: "saving" });
    const save = this.save;
    switch (save.name) {
      case "clean":
        this.enter({ name: "pending", timer: this.timer(delayMs) });
        return;
      case "pending":
      case "failed":
        clearTimeout(save.timer);
        this.enter({ name: save.name, timer: this.timer(delayMs) });
        return;
      case "saving":
        // Already due: the change goes out with that save.
        if (save.next?.name === "due") return;
        if (save.next) clearTimeout(save.next.timer);
        save.next = { name: "timer", timer: this.timer(delayMs) };
        return;
    }
  }

  private startSave(): Promise<void> {
    const saving: Saving = { name: "saving", next: null, done: Promise.resolve() };
    this.enter(saving);
    saving.done = this.runSave(saving);
    return saving.done;
  }

  // Sends a pending save at once, and waits for the save under way (and its follow-up, sent at
  // once too).
  async flush() {
    const save = this.save;
    if (save.name === "pending" || save.name === "failed") {
      clearTimeout(save.timer);
      await this.startSave();
      return;
    }
    if (save.name !== "saving") return;
    const followed = save.next !== null;
    if (save.next?.name === "timer") clearTimeout(save.next.timer);
    if (followed) save.next = { name: "due" };
    await save.done;
    // The follow-up was started as the save ended.
    if (followed && this.save.name === "saving") await this.save.done;
  }

  // Puts a body in place of the editor's; without an editor it is held for the next one.
  private show(markdown: string) {
    if (this.view.name === "editing") this.view.editor.replaceWithMarkdown(markdown);
    else this.held = markdown;
  }

  // The body as the user has it now.
  private editedBody(): string {
    if (this.view.name === "editing") return this.view.editor.exportMarkdown();
    return this.held ?? this.lastKnownBody;
  }

  private async runSave(saving: Saving) {
    if (this.load.name !== "loaded") {
      // Nothing was read yet, so the editor holds nothing of the page: write nothing. A title
      // typed meanwhile stays marked and is saved once the page has loaded.
      this.enter({ name: "clean" });
      this.set({ status: "idle" });
      return;
    }
    const read = await this.readChanged();
    // The page as read when its file changed; null when it is as last known or could not be read.
    const disk = read === UNCHANGED ? null : read;

    // From here to the write, one step: nothing else runs in between (but for a long body's wait
    // for a frame, just before the write: a change made then goes out with the next save).
    if (disk) this.took(disk);
    const base = this.lastKnownBody;
    const edited = this.bodyEdited;
    this.bodyEdited = false;
    const exported = edited ? this.editedBody() : null;
    const diskMoved = disk !== null && disk.body !== base;
    let body: string;
    if (!diskMoved) body = exported ?? base;
    else if (exported === null) body = disk!.body;
    else body = mergeBodies(base, exported, disk!.body);
    this.lastKnownBody = body;
    if (diskMoved) this.show(body);
    // Edits and title changes made during the re-read go out with this write.
    if (saving.next?.name === "timer") clearTimeout(saving.next.timer);
    saving.next = null;
    const title = this.titleChanged ? this.state.title : null;
    this.titleChanged = false;

    try {
      if (body.length > LONG_BODY) await new Promise<void>((resolve) => afterFrame(resolve, FRAME_WAIT_MS));
      this.wrote(await this.write(body, title, read === null));
    } catch (reason) {
      // The page kept what it had; remember that, and that the editor's body and the title are
      // still unsaved.
      if (this.lastKnownBody === body) this.lastKnownBody = disk ? disk.body : base;
      if (edited) this.bodyEdited = true;
      if (title !== null) this.titleChanged = true;
      if (this.view.name !== "editing" && this.bodyEdited && this.held === null) this.held = body;
      this.set({ status: "failed", error: errorText(reason) });
      // A change made meanwhile is the next try, at its own time; else try again later.
      const next = saving.next as FollowUp;
      if (next?.name === "due") void this.startSave();
      else this.enter({ name: "failed", timer: next?.timer ?? this.timer(RETRY_DELAY_MS) });
      return;
    }
    this.unconfirmed = { base: disk ? disk.body : base, written: body };
    const next = saving.next as FollowUp;
    if (next === null) {
      this.enter({ name: "clean" });
      this.set({ status: "saved", error: undefined });
    } else {
      if (this.state.status === "failed") this.set({ status: "saving", error: undefined });
      if (next.name === "due") void this.startSave();
      else this.enter({ name: "pending", timer: next.timer });
    }
    if (this.save.name === "clean" && this.rereadWanted) {
      this.rereadWanted = false;
      void this.reread();
    }
  }

  // A page gone from under the view (deleted or moved by another program) is written back at its
  // path with the front matter last read, rather than the user's text going nowhere. Answers what
  // the write answered; null for a page written back.
  private async write(body: string, title: string | null, notRead: boolean): Promise<unknown> {
    try {
      return await this.api.writePage(this.relPath, body, title);
    } catch (reason) {
      const gone = notRead && typeof reason === "string" && reason.startsWith(NOT_FOUND_PREFIX);
      if (!gone || this.lastMeta === null || !this.api.restorePage) throw reason;
      await this.api.restorePage(this.relPath, this.lastMeta, body, title);
      return null;
    }
  }

  // The page on disk when its file may have changed since the session last read or wrote it;
  // UNCHANGED when its version token is still the one known; null when it cannot be read.
  private async readChanged(): Promise<Page | typeof UNCHANGED | null> {
    const known = this.knownVersion;
    try {
      if (known !== null && this.api.pageVersion && (await this.api.pageVersion(this.relPath)) === known)
        return UNCHANGED;
      return await this.api.readPage(this.relPath);
    } catch {
      return null;
    }
  }

  // A page read: its front matter and version are now the last known.
  private took(page: Page) {
    this.lastMeta = page.meta;
    this.knownVersion = page.version ?? null;
  }

  // A write went through: a brief answer whose body is the one sent gives the file's version and
  // front matter as written; any other answer leaves the version unknown, so that the next
  // re-read reads the page as before.
  private wrote(answer: unknown) {
    const written = answer as PageWritten | null;
    if (written && typeof written.version === "string" && written.meta && written.body === undefined) {
      this.lastMeta = written.meta;
      this.knownVersion = written.version;
    } else {
      this.knownVersion = null;
    }
  }

  private async reread() {
    const editsBefore = this.edits;
    const read = await this.readChanged();
    // The view keeps what it shows; the next vault change reads again.
    if (read === null) return;
    if (this.save.name !== "clean" || this.edits !== editsBefore) {
      // An edit came in while reading: its save re-reads the page itself.
      return;
    }
    const unconfirmed = this.unconfirmed;
    this.unconfirmed = null;
    // The file is the one last read or written: the disk holds what the last save wrote.
    if (read === UNCHANGED) return;
    const page = read;
    this.took(page);
    if (page.body === this.lastKnownBody) return;
    this.lastKnownBody = page.body;
    const kept = unconfirmed ? mergeBodies(unconfirmed.base, unconfirmed.written, page.body) : page.body;
    this.show(kept);
    this.set({ title: page.title });
    if (kept !== page.body) {
      // What the last save wrote is gone from the page: write it back, merged.
      this.bodyEdited = true;
      this.scheduleSave();
    }
  }
}

type Timer = ReturnType<typeof setTimeout>;

// The first load. Nothing is written before it has reached the editor.
//   unstarted --start--> reading --answer--> read --editor attached, or the view gone--> loaded
//   reading --rejected--> unreadable (for good: the session never writes)
// An editor attached while reading takes the page as it answers (reading → read → loaded at once).
type Load =
  | { name: "unstarted" }
  | { name: "reading" }
  | { name: "unreadable" }
  // `waited`: a long body has waited a frame for the editor.
  | { name: "read"; page: Page; waited?: boolean }
  | { name: "loaded" };

// The editor that shows the page.
//   waiting   no editor yet (a new view's editor is still loading): bodies put in place are held
//   editing   the view's editor shows the page; its edits ask for saves
//   gone      the view has gone: no edits come, nothing is shown, and the state is not announced;
//             the body the user left is held for a save still to come and for the next view
// waiting/gone --attachEditor--> editing --detach--> gone --start--> waiting
type View =
  | { name: "waiting" }
  | { name: "editing"; editor: EditorPort; stopEditing: () => void }
  | { name: "gone" };

// The autosave, one save at a time.
//   clean    nothing unsaved. A change → pending; a vault change re-reads the page at once.
//   pending  a save waits for its timer (SAVE_DELAY_MS after the last change, which restarts it).
//            A vault change is re-read once the save has gone out; a flush sends it now.
//   saving   a save is under way: it re-reads the page, then writes. A change made before the
//            re-read answers goes out with it; a later one is its follow-up (`next`), waiting
//            for its timer or, once that has fired, due as soon as the save ends. A vault change
//            is re-read once nothing is unsaved.
//   failed   the last write was rejected (status `failed`, its error shown): the text stays
//            unsaved and is tried again at the timer (RETRY_DELAY_MS, a change's SAVE_DELAY_MS,
//            or at once on a vault change, whose page the try merges with the unsaved text).
// saving ends: written → clean, or pending / saving again when a follow-up is waiting / due;
// rejected → failed, or saving again when a follow-up is due. While a retry is under way the
// state is saving and the error stays shown until a write succeeds.
type Save = { name: "clean" } | { name: "pending"; timer: Timer } | { name: "failed"; timer: Timer } | Saving;
type Saving = { name: "saving"; next: FollowUp; done: Promise<void> };
type FollowUp = null | { name: "timer"; timer: Timer } | { name: "due" };
