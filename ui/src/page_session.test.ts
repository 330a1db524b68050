import { beforeEach, describe, expect, it, vi } from "vitest";
import { normalize_bullets } from "./normalize_bullets";
import {
  flushPendingSaves,
  LONG_BODY,
  movedPath,
  openPageSession,
  pagesMoved,
  PageSession,
  RETRY_DELAY_MS,
  SAVE_DELAY_MS,
  type EditorPort,
} from "./page_session";
import type { Page } from "./types";

// A stand-in for the block editor: what it was given comes back as it was until the user types;
// typed content is exported as the real editor would, bullets as "*" (then normalised) and
// losing what its blocks cannot hold (here: HTML comments).
class FakeEditor implements EditorPort {
  markdown = "";
  typed = false;
  replaced: string[] = [];
  private listeners = new Set<() => void>();
  replaceWithMarkdown(markdown: string) {
    this.markdown = markdown;
    this.typed = false;
    this.replaced.push(markdown);
  }
  exportMarkdown() {
    if (!this.typed) return this.markdown;
    return normalize_bullets(this.markdown.replace(/<!--.*?-->\n?/g, "").replace(/^(\s*)- /gm, "$1* "));
  }
  onEdit(callback: () => void) {
    this.listeners.add(callback);
    return () => this.listeners.delete(callback);
  }
  type(markdown: string) {
    this.markdown = markdown;
    this.typed = true;
    this.listeners.forEach((l) => l());
  }
}

// A page file on a fake disk; reads and writes answer on the next turn, like the bridge. A
// versioned one also tells the file's version token (the same text, the same token), and its
// writes answer briefly, as the native side does.
class FakeDisk {
  title = "Ideias";
  body = "- um\n";
  writes: { body: string; title: string | null | undefined }[] = [];
  // Reads of the whole page, and of its version only.
  reads = 0;
  versionReads = 0;
  failReads = false;
  failWrites = false;
  pageVersion?: (relPath: string) => Promise<string>;
  constructor(readonly versioned = false) {
    if (versioned)
      this.pageVersion = vi.fn(async (relPath: string) => {
        this.versionReads++;
        if (this.failReads) throw "not found: " + relPath;
        return this.version();
      });
  }
  version = () => JSON.stringify([this.title, this.body]);
  meta = () => ({ id: "01J", title: this.title });
  readPage = vi.fn(async (relPath: string): Promise<Page> => {
    this.reads++;
    if (this.failReads) throw "not found: " + relPath;
    const page = { rel_path: relPath, id: "01J", title: this.title, body: this.body, meta: this.meta() };
    return this.versioned ? { ...page, version: this.version() } : page;
  });
  gone = false;
  restored: { meta: Page["meta"]; body: string; title: string | null | undefined }[] = [];
  writePage = vi.fn(async (relPath: string, body: string, title?: string | null) => {
    this.writes.push({ body, title });
    if (this.failWrites) throw "io error: disk full";
    if (this.gone) throw "not found: " + relPath;
    this.body = body;
    if (typeof title === "string") this.title = title;
    return this.versioned ? { rel_path: relPath, id: "01J", title: this.title, meta: this.meta(), version: this.version() } : null;
  });
  restorePage = vi.fn(async (_relPath: string, meta: Page["meta"], body: string, title?: string | null) => {
    this.restored.push({ meta, body, title });
    this.gone = false;
    this.failReads = false;
    this.body = body;
    if (typeof title === "string") this.title = title;
    return null;
  });
}

const PATH = "pages/ideias.md";
let disk: FakeDisk;
let editor: FakeEditor;

async function openSession(opts: { attach?: boolean } = {}) {
  const session = new PageSession(PATH, disk);
  session.start();
  if (opts.attach !== false) session.attachEditor(editor);
  await vi.advanceTimersByTimeAsync(0);
  return session;
}

const settle = () => vi.advanceTimersByTimeAsync(SAVE_DELAY_MS);

beforeEach(() => {
  vi.useFakeTimers();
  disk = new FakeDisk();
  editor = new FakeEditor();
});

describe("first load and autosave", () => {
  it("loads title and body into the editor and writes nothing without a change", async () => {
    const session = await openSession();
    expect(session.getState()).toEqual({ title: "Ideias", loaded: true, status: "idle" });
    expect(editor.replaced).toEqual(["- um\n"]);
    await vi.advanceTimersByTimeAsync(10_000);
    session.detach();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(disk.writePage).not.toHaveBeenCalled();
  });

  it("coalesces a title change and a body change into one write carrying both", async () => {
    const session = await openSession();
    session.setTitle("Ideias novas");
    await vi.advanceTimersByTimeAsync(500);
    editor.type("- um\n- dois\n    - tres\n");
    expect(session.getState().status).toBe("saving");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS - 1);
    expect(disk.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(disk.writes).toEqual([{ body: "- um\n- dois\n    - tres\n", title: "Ideias novas" }]);
    expect(session.getState().status).toBe("saved");
  });

  it("tells the view of a coming save once, not at every key typed", async () => {
    const session = await openSession();
    const states: string[] = [];
    session.subscribe(() => states.push(session.getState().status));
    for (let k = 1; k <= 20; k++) {
      editor.type(`- um${"!".repeat(k)}\n`);
      await vi.advanceTimersByTimeAsync(50);
    }
    await settle();
    expect(states).toEqual(["saving", "saved"]);
    expect(disk.writes).toEqual([{ body: `- um${"!".repeat(20)}\n`, title: null }]);
  });

  it("sends the title as null when only the body changed", async () => {
    await openSession();
    editor.type("- um\n- dois\n");
    await settle();
    expect(disk.writes).toEqual([{ body: "- um\n- dois\n", title: null }]);
  });

  it("still saves an edit when the view is left before the timer fires", async () => {
    const session = await openSession();
    editor.type("texto novo\n");
    await vi.advanceTimersByTimeAsync(200);
    session.detach();
    editor.markdown = "editor gone";
    await settle();
    expect(disk.writes).toEqual([{ body: "texto novo\n", title: null }]);
  });

});

describe("a rejected save", () => {
  it("shows the error, keeps the text and tries again every 2 s until it succeeds", async () => {
    const session = await openSession();
    disk.failWrites = true;
    editor.type("x\n");
    session.setTitle("Nova");
    await settle();
    expect(disk.writes).toHaveLength(1);
    expect(session.getState()).toMatchObject({ status: "failed", error: "io error: disk full" });
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS - 10);
    expect(disk.writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(disk.writes).toHaveLength(2);
    expect(session.getState().status).toBe("failed");
    disk.failWrites = false;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.writes).toHaveLength(3);
    // The title goes out with every try, not only the first.
    expect(disk.writes.map((w) => w.title)).toEqual(["Nova", "Nova", "Nova"]);
    expect(disk).toMatchObject({ body: "x\n", title: "Nova" });
    expect(session.getState().status).toBe("saved");
    expect(session.getState().error).toBeUndefined();
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS * 3);
    expect(disk.writes).toHaveLength(3);
  });

  it("is tried again at a new change, the error shown until a write succeeds", async () => {
    const session = await openSession();
    disk.failWrites = true;
    editor.type("x\n");
    await settle();
    editor.type("xy\n");
    expect(session.getState().status).toBe("failed");
    await settle();
    expect(disk.writes.map((w) => w.body)).toEqual(["x\n", "xy\n"]);
    disk.failWrites = false;
    editor.type("xyz\n");
    await settle();
    expect(disk.body).toBe("xyz\n");
    expect(session.getState().status).toBe("saved");
  });

  it("meets a vault change by merging the page read with the unsaved body, never replacing it", async () => {
    disk.body = "um\n\ndois\n";
    const session = await openSession();
    disk.failWrites = true;
    editor.type("um mais\n\ndois\n");
    await settle();
    // Another program changes another line while the save fails.
    disk.body = "um\n\ndois de fora\n";
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.markdown).toBe("um mais\n\ndois de fora\n");
    expect(session.getState().status).toBe("failed");
    disk.failWrites = false;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.body).toBe("um mais\n\ndois de fora\n");
  });

  it("goes on being tried after the view has gone, and once more at a flush", async () => {
    const session = await openSession();
    disk.failWrites = true;
    editor.type("guardado\n");
    await settle();
    session.detach();
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.writes).toHaveLength(2);
    // A flush (a rename, the program's end) tries at once instead of at the timer.
    const flushed = flushPendingSaves();
    await vi.advanceTimersByTimeAsync(0);
    await flushed;
    expect(disk.writes).toHaveLength(3);
    disk.failWrites = false;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.body).toBe("guardado\n");
  });

  it("shows its unsaved text when the page is opened again", async () => {
    const session = await openSession();
    disk.failWrites = true;
    editor.type("nao salvo\n");
    await settle();
    session.detach();
    const again = openPageSession(PATH, disk);
    expect(again).toBe(session);
    again.start();
    const newEditor = new FakeEditor();
    again.attachEditor(newEditor);
    expect(newEditor.markdown).toBe("nao salvo\n");
    expect(again.getState()).toMatchObject({ loaded: true, status: "failed" });
    disk.failWrites = false;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.body).toBe("nao salvo\n");
    // Saved: the next opening reads the page anew.
    expect(openPageSession(PATH, disk)).not.toBe(session);
  });
});

describe("saves before the first load", () => {
  it("never writes the empty editor over the page, and saves a title typed during the load", async () => {
    let answer!: (p: Page) => void;
    disk.readPage.mockImplementationOnce(() => new Promise<Page>((r) => (answer = r)));
    const session = new PageSession(PATH, disk);
    session.start();
    session.attachEditor(editor);
    session.setTitle("Novo título");
    await vi.advanceTimersByTimeAsync(5 * SAVE_DELAY_MS);
    expect(disk.writePage).not.toHaveBeenCalled();
    disk.body = "corpo <!-- nota -->\n";
    answer({ rel_path: PATH, id: "01J", title: "Ideias", body: disk.body, meta: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getState().title).toBe("Novo título");
    await settle();
    // The body goes back exactly as read: the user changed only the title.
    expect(disk.writes).toEqual([{ body: "corpo <!-- nota -->\n", title: "Novo título" }]);
  });

  it("writes nothing at all when the first read fails", async () => {
    disk.failReads = true;
    const session = await openSession();
    session.setTitle("x");
    await vi.advanceTimersByTimeAsync(5 * SAVE_DELAY_MS);
    expect(session.getState()).toEqual({ title: "x", loaded: false, status: "idle" });
    expect(disk.writePage).not.toHaveBeenCalled();
  });

  it("waits for the editor when the page answers first, showing the title meanwhile", async () => {
    const session = await openSession({ attach: false });
    expect(session.getState()).toEqual({ title: "Ideias", loaded: false, status: "idle" });
    session.attachEditor(editor);
    expect(session.getState().loaded).toBe(true);
    expect(editor.replaced).toEqual(["- um\n"]);
  });

  it("keeps a title typed before the page answers, with the editor still to come", async () => {
    let answer!: (p: Page) => void;
    disk.readPage.mockImplementationOnce(() => new Promise<Page>((r) => (answer = r)));
    const session = new PageSession(PATH, disk);
    session.start();
    session.setTitle("Novo título");
    answer({ rel_path: PATH, id: "01J", title: "Ideias", body: disk.body, meta: {} });
    await vi.advanceTimersByTimeAsync(0);
    expect(session.getState().title).toBe("Novo título");
    session.attachEditor(editor);
    await settle();
    expect(session.getState().title).toBe("Novo título");
    expect(disk.writes).toEqual([{ body: "- um\n", title: "Novo título" }]);
  });
});

describe("reload on a vault change", () => {
  it.each([
    ["the body changed outside", "novo corpo\n", "Outro", ["- um\n", "novo corpo\n"], "Outro"],
    ["only the title changed outside", "- um\n", "Outro", ["- um\n"], "Ideias"],
  ])("when %s", async (_case, body, title, replaced, shownTitle) => {
    const session = await openSession();
    disk.body = body;
    disk.title = title;
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.replaced).toEqual(replaced);
    expect(session.getState().title).toBe(shownTitle);
  });

  it("does not turn a reload into a save of the editor's lossy export", async () => {
    const session = await openSession();
    disk.body = "* lista <!-- fica -->\n";
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect(editor.replaced.at(-1)).toBe("* lista <!-- fica -->\n");
    expect(disk.writePage).not.toHaveBeenCalled();
    expect(session.getState().status).toBe("idle");
  });

  it("reads nothing before the first load or while a save is pending", async () => {
    const session = await openSession({ attach: false });
    session.vaultChanged();
    expect(disk.reads).toBe(1);
    session.attachEditor(editor);
    editor.type("meu\n");
    session.vaultChanged();
    expect(disk.reads).toBe(1);
  });

  it("ignores the echo of its own save", async () => {
    const session = await openSession();
    editor.type("- a\n");
    await settle();
    const replacedBefore = editor.replaced.length;
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.replaced).toHaveLength(replacedBefore);
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect(disk.writes).toHaveLength(1);
  });
});

describe("a page changed on disk while an edit is pending", () => {
  it("keeps the outside change and the edit made at the same place, the outside one first", async () => {
    const session = await openSession();
    editor.type("- um\n- meu item\n");
    // The meeting pipeline rewrites the page meanwhile.
    disk.body = "- um\n\n## Resumo\n\nnotas\n";
    session.vaultChanged();
    await settle();
    expect(disk.writes).toEqual([{ body: "- um\n\n## Resumo\n\nnotas\n\n- meu item\n", title: null }]);
    expect(editor.replaced.at(-1)).toBe(disk.body);
    // The echo of that write changes nothing more.
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect(disk.writes).toHaveLength(1);
  });

  it("keeps the outside body when only the title was edited", async () => {
    const session = await openSession();
    session.setTitle("T");
    disk.body = "reescrito <!-- x -->\n";
    await settle();
    expect(disk.writes).toEqual([{ body: "reescrito <!-- x -->\n", title: "T" }]);
    expect(editor.replaced.at(-1)).toBe("reescrito <!-- x -->\n");
  });

  it("re-reads after its save a change that arrived while the save was under way", async () => {
    const session = await openSession();
    editor.type("meu\n");
    let release!: () => void;
    disk.writePage.mockImplementationOnce(async (_p, body) => {
      await new Promise<void>((r) => (release = r));
      disk.body = body;
      disk.writes.push({ body, title: null });
      // The pipeline lands right after the write.
      disk.body = "do pipeline\n";
      return null;
    });
    await settle();
    session.vaultChanged();
    expect(disk.reads).toBe(2);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.reads).toBe(3);
    // The pipeline wrote a page that lacks the save's text: it is merged in and written again.
    expect(editor.replaced.at(-1)).toBe("do pipeline\n\nmeu\n");
    await settle();
    expect(disk.body).toBe("do pipeline\n\nmeu\n");
    expect(session.getState().status).toBe("saved");
  });
});

describe("before a page moves", () => {
  it("flushPendingSaves sends a pending save at once and waits for it", async () => {
    const session = await openSession();
    editor.type("- um\n- dois\n");
    session.detach(); // the user went on to rename it in the sidebar
    const flushed = flushPendingSaves();
    await vi.advanceTimersByTimeAsync(0);
    await flushed;
    expect(disk.writes).toEqual([{ body: "- um\n- dois\n", title: null }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(disk.writes).toHaveLength(1);
    await flushPendingSaves(); // nothing pending any more
    expect(disk.writes).toHaveLength(1);
  });
});

describe("pages written by other programs during an edit", () => {
  const TEMPLATE = "## Pauta\n\n- \n\n## Decisões\n\n- \n\n## Action items\n\n- [ ] \n";
  const NOTES = "\n## Resumo\n\nnotas da reunião\n\n## Transcrição\n\n[00:00] Olá.\n";

  it("keeps the typing in a section and the meeting notes written meanwhile, each once", async () => {
    disk.body = TEMPLATE;
    const session = await openSession();
    editor.type(TEMPLATE.replace("## Pauta\n\n- \n", "## Pauta\n\n- orçamento\n"));
    await vi.advanceTimersByTimeAsync(300);
    disk.body = TEMPLATE + NOTES;
    session.vaultChanged();
    await settle();
    const merged = TEMPLATE.replace("## Pauta\n\n- \n", "## Pauta\n\n- orçamento\n") + NOTES;
    expect(disk.writes.map((w) => w.body)).toEqual([merged]);
    expect(editor.replaced.at(-1)).toBe(merged);
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect(disk.writes).toHaveLength(1);
  });

  // With version tokens too: the echo of the session's own write is then read as a version only.
  it.each([false, true])("writes its change again when another program wrote over it with an older copy (versions: %s)", async (versioned) => {
    disk = new FakeDisk(versioned);
    disk.body = "início\n\n";
    const session = await openSession();
    editor.type("início palavra\n\n");
    await settle();
    expect(disk.body).toBe("início palavra\n\n");
    // The other program had read the page before that save and now writes its copy plus a line.
    disk.body = "início\n\nlinha de fora\n";
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.replaced.at(-1)).toBe("início palavra\n\nlinha de fora\n");
    await settle();
    expect(disk.body).toBe("início palavra\n\nlinha de fora\n");
    // Its echo changes nothing more.
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect(disk.writes).toHaveLength(2);
  });

  it("nothing compounds while another program appends a line every 10 ms", async () => {
    disk.body = "palavras:\n\n";
    const session = await openSession();
    let n = 0;
    const outside = setInterval(() => {
      disk.body += `linha de fora ${++n}\n`;
      session.vaultChanged();
    }, 10);
    // The user types a word, one letter every 150 ms, pauses, and types another.
    const typeWord = async (word: string) => {
      for (const letter of word) {
        const [first, ...rest] = editor.markdown.split("\n");
        editor.type([first + letter, ...rest].join("\n"));
        await vi.advanceTimersByTimeAsync(150);
      }
    };
    await typeWord(" um");
    await vi.advanceTimersByTimeAsync(2_000);
    await typeWord(" dois");
    await vi.advanceTimersByTimeAsync(2_000);
    clearInterval(outside);
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    const lines = disk.body.split("\n").filter((l) => l !== "");
    expect(lines[0]).toBe("palavras: um dois");
    expect(lines.slice(1)).toEqual(Array.from({ length: n }, (_, i) => `linha de fora ${i + 1}`));
    expect(editor.markdown).toBe(disk.body);
  });
});

describe("pages moved or deleted in this window", () => {
  it.each([
    ["pages/a.md", "pages/a.md", "pages/b.md", "pages/b.md"],
    ["pages/a/x.md", "pages/a.md", "pages/b.md", "pages/b/x.md"],
    ["pages/a/x/y.md", "pages/a.md", "pages/b-2.md", "pages/b-2/x/y.md"],
    ["pages/ab.md", "pages/a.md", "pages/b.md", null],
    ["pages/ab/x.md", "pages/a.md", "pages/b.md", null],
    ["databases/meetings/a.md", "pages/a.md", "pages/b.md", null],
  ])("%s after %s moved to %s is %s", (relPath, from, to, expected) => {
    expect(movedPath(relPath, from, to)).toBe(expected);
  });

  it("sends what is unsaved of a moved sub-page to its new path, and the page opened there shows it", async () => {
    disk.failWrites = true;
    const session = new PageSession("pages/a/x.md", disk);
    session.start();
    session.attachEditor(editor);
    await vi.advanceTimersByTimeAsync(0);
    editor.type("digitado\n");
    await settle();
    pagesMoved("pages/a.md", "pages/b.md");
    expect(openPageSession("pages/b/x.md", disk)).toBe(session);
    disk.failWrites = false;
    await vi.advanceTimersByTimeAsync(RETRY_DELAY_MS);
    expect(disk.writePage.mock.calls.at(-1)!.slice(0, 2)).toEqual(["pages/b/x.md", "digitado\n"]);
  });
});

describe("a page gone from under the view", () => {
  it("is written back with the front matter last read and the user's body, only after a change", async () => {
    const session = await openSession();
    disk.gone = true;
    disk.failReads = true;
    session.vaultChanged();
    await settle();
    expect(disk.restored).toEqual([]);
    editor.type("- um\n- dois\n");
    await settle();
    expect(disk.restored).toEqual([{ meta: { id: "01J", title: "Ideias" }, body: "- um\n- dois\n", title: null }]);
    expect(session.getState().status).toBe("saved");
  });
});

describe("a busy native side", () => {
  // Commands run one at a time in the order sent, each taking `ms`, as on the shell's command
  // thread when a long listing holds it.
  function inOrder(ms: number) {
    let line: Promise<unknown> = Promise.resolve();
    const later = <T>(call: () => Promise<T>): Promise<T> => {
      const answer = line.then(() => new Promise((r) => setTimeout(r, ms))).then(call);
      line = answer.catch(() => undefined);
      return answer;
    };
    return {
      readPage: (relPath: string) => later(() => disk.readPage(relPath)),
      writePage: (relPath: string, body: string, title?: string | null) => later(() => disk.writePage(relPath, body, title)),
    };
  }

  it("keeps a change typed while a save's re-read is slower than the save delay", async () => {
    const session = new PageSession(PATH, inOrder(1000));
    session.start();
    session.attachEditor(editor);
    await vi.advanceTimersByTimeAsync(1000);
    editor.type("- um\n- dois\n");
    // The save's re-read is sent at the delay and waits a second; the next letter's save comes due
    // before it has answered.
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS + 10);
    editor.type("- um\n- dois\n- tres\n");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(disk.body).toBe("- um\n- dois\n- tres\n");
    expect(editor.markdown).toBe("- um\n- dois\n- tres\n");
    expect(session.getState().status).toBe("saved");
  });
});

describe("version tokens", () => {
  beforeEach(() => {
    disk = new FakeDisk(true);
  });

  it("reads no body before a save or at its echo while the file is the one last read or written", async () => {
    const session = await openSession();
    editor.type("- um\n- dois\n");
    await settle();
    expect(disk.writes).toEqual([{ body: "- um\n- dois\n", title: null }]);
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    editor.type("- um\n- dois\n- tres\n");
    await settle();
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect([disk.reads, disk.versionReads, disk.writes.length]).toEqual([1, 4, 2]);
    expect(editor.replaced).toEqual(["- um\n"]);
    expect(disk.body).toBe("- um\n- dois\n- tres\n");
    expect(session.getState().status).toBe("saved");
  });

  it.each([
    ["an edit pending", "- um\n- meu item\n", null, "- um\n\n## Resumo\n\nnotas\n", "- um\n\n## Resumo\n\nnotas\n\n- meu item\n"],
    ["only the title edited", null, "T", "reescrito <!-- x -->\n", "reescrito <!-- x -->\n"],
  ])("reads a page changed outside with %s, and merges as before", async (_case, typed, title, outside, merged) => {
    const session = await openSession();
    if (typed !== null) editor.type(typed);
    if (title !== null) session.setTitle(title);
    disk.body = outside;
    session.vaultChanged();
    await settle();
    expect(disk.writes).toEqual([{ body: merged, title }]);
    expect(editor.replaced.at(-1)).toBe(merged);
    expect(disk.reads).toBe(2);
    // The echo of that write reads no body and changes nothing more.
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(10 * SAVE_DELAY_MS);
    expect([disk.reads, disk.writes.length]).toEqual([2, 1]);
  });

  it("shows a change made outside while nothing is unsaved, and the title with it", async () => {
    const session = await openSession();
    disk.body = "novo corpo\n";
    disk.title = "Outro";
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(editor.replaced).toEqual(["- um\n", "novo corpo\n"]);
    expect(session.getState().title).toBe("Outro");
    expect(disk.writePage).not.toHaveBeenCalled();
  });

  it("writes a page gone back with the front matter its last write gave it", async () => {
    const session = await openSession();
    session.setTitle("Novo título");
    await settle();
    session.vaultChanged(); // the echo, read as a version only
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.reads).toBe(1);
    disk.gone = true;
    disk.failReads = true;
    session.vaultChanged();
    editor.type("- um\n- dois\n");
    await settle();
    expect(disk.restored).toEqual([{ meta: { id: "01J", title: "Novo título" }, body: "- um\n- dois\n", title: null }]);
    // Written back, its version is not known: the next check reads it whole.
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.reads).toBe(2);
    expect(editor.replaced).toEqual(["- um\n"]);
  });

  it("reads the page whole after a write whose answer holds another body than the one sent", async () => {
    const session = await openSession();
    disk.writePage.mockImplementationOnce(async (relPath, body) => {
      disk.writes.push({ body, title: null });
      disk.body = body.trimEnd() + "\n";
      return { rel_path: relPath, id: "01J", title: disk.title, meta: disk.meta(), version: disk.version(), body: disk.body };
    });
    editor.type("- um\n\n\n");
    await settle();
    session.vaultChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(disk.reads).toBe(2);
  });
});

describe("a long body", () => {
  it("reaches the editor a frame after the page answers, its title at once", async () => {
    const long = "linha\n".repeat(LONG_BODY / 6 + 1);
    disk.body = long;
    const session = await openSession();
    expect(session.getState().title).toBe("Ideias");
    expect(editor.replaced).toEqual([]);
    expect(session.getState().loaded).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(editor.replaced).toEqual([long]);
    expect(session.getState().loaded).toBe(true);
  });

  it("is written after a frame, and what is typed meanwhile goes out with the next save", async () => {
    const long = "linha\n".repeat(LONG_BODY / 6 + 1);
    disk.body = long;
    const session = await openSession();
    await vi.advanceTimersByTimeAsync(100);
    editor.type(long + "um\n");
    await settle();
    expect(disk.writes).toEqual([]);
    editor.type(long + "um\ndois\n");
    await vi.advanceTimersByTimeAsync(100);
    expect(disk.writes.map((w) => w.body)).toEqual([long + "um\n"]);
    expect(session.getState().status).toBe("saving");
    await vi.advanceTimersByTimeAsync(SAVE_DELAY_MS + 100);
    expect(disk.writes.map((w) => w.body)).toEqual([long + "um\n", long + "um\ndois\n"]);
    expect(session.getState().status).toBe("saved");
  });
});
