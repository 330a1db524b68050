import { createHash } from "node:crypto";
import { describe, expect, it, vi, beforeEach } from "vitest";
import { answerToken, invoke, listen } from "./bridge";
import { api } from "./api";

function installHandler(impl: (msg: string) => Promise<unknown>) {
  const postMessage = vi.fn(impl);
  window.webkit = { messageHandlers: { velmor: { postMessage } } };
  return postMessage;
}

describe("bridge", () => {
  beforeEach(() => {
    delete window.webkit;
  });

  it("sends the command as JSON text and parses the JSON reply", async () => {
    const post = installHandler(async () => '{"b":1,"a":[2]}');
    await expect(invoke("read_page", { relPath: "pages/a.md" })).resolves.toEqual({ b: 1, a: [2] });
    expect(post).toHaveBeenCalledWith('{"cmd":"read_page","args":{"relPath":"pages/a.md"}}');
  });

  it.each([
    ["a JSON string", '"not found: pages/x.md"', "not found: pages/x.md"],
    ["text that is not JSON", "Command nope not found", "Command nope not found"],
  ])("rejects with the error value for %s", async (_name, message, expected) => {
    installHandler(async () => {
      throw new Error(message);
    });
    await expect(invoke("read_page", {})).rejects.toBe(expected);
  });

  it("dispatches events to each listener until it unlistens", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = await listen("audio-level", a);
    await listen("audio-level", b);
    window.__velmor_event!("audio-level", '{"mic":0.1,"sys":0}');
    window.__velmor_event!("other", "null");
    stopA();
    window.__velmor_event!("audio-level", '{"mic":0,"sys":0.2}');
    expect(a.mock.calls).toEqual([[{ payload: { mic: 0.1, sys: 0 } }]]);
    expect(b).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenLastCalledWith({ payload: { mic: 0, sys: 0.2 } });
  });
});

describe("kept calls", () => {
  beforeEach(() => {
    delete window.webkit;
    delete window.__velmor_early;
    // The same digest, computed at once: the digest of an answer ends before the next call.
    vi.spyOn(crypto.subtle, "digest").mockImplementation(async (_algorithm, data) => {
      const bytes = createHash("sha256")
        .update(data as Uint8Array)
        .digest();
      return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
    });
  });

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("names the token of the answer held and yields the very value it held for the empty text", async () => {
    const tree = '[{"rel_path":"pages/a\u00e7ao.md","title":"Ação ✓ 😀","children":[]}]';
    const replies = [tree, "", '[{"rel_path":"pages/b.md","title":"B","children":[]}]', ""];
    const post = installHandler(async () => replies.shift()!);
    const args = { db: "kept-1" };
    const first = await invoke("list_rows", args, true);
    await settle();
    const second = await invoke("list_rows", args, true);
    expect(second).toBe(first);
    await settle();
    const third = await invoke<{ title: string }[]>("list_rows", args, true);
    expect(third[0].title).toBe("B");
    await settle();
    expect(await invoke("list_rows", args, true)).toBe(third);
    const token = createHash("sha256").update(tree).digest("hex");
    const newer = createHash("sha256").update('[{"rel_path":"pages/b.md","title":"B","children":[]}]').digest("hex");
    expect(post.mock.calls.map(([m]) => m)).toEqual([
      '{"cmd":"list_rows","args":{"db":"kept-1"}}',
      `{"cmd":"list_rows","args":{"db":"kept-1"},"same_as":"${token}"}`,
      `{"cmd":"list_rows","args":{"db":"kept-1"},"same_as":"${token}"}`,
      `{"cmd":"list_rows","args":{"db":"kept-1"},"same_as":"${newer}"}`,
    ]);
  });

  it("keeps each call by its arguments, and a plain call of the same command is never kept", async () => {
    const post = installHandler(async (m) => (JSON.parse(m).args.db === "a" ? '["a"]' : '["b"]'));
    await invoke("list_rows", { db: "a" }, true);
    await invoke("list_rows", { db: "b" }, true);
    await invoke("list_rows", { db: "c" });
    await settle();
    await invoke("list_rows", { db: "c" });
    await invoke("list_rows", { db: "b" }, true);
    const sent = post.mock.calls.map(([m]) => JSON.parse(m));
    expect(sent.map((m) => [m.args.db, m.same_as])).toEqual([
      ["a", undefined],
      ["b", undefined],
      ["c", undefined],
      ["c", undefined],
      ["b", await answerToken('["b"]')],
    ]);
  });

  it("answers an empty text for a call sent before a newer answer came in with the value that call held", async () => {
    let release: (reply: string) => void = () => {};
    const replies = ['["old"]'];
    installHandler((m) =>
      JSON.parse(m).same_as ? new Promise((resolve) => (release = resolve)) : Promise.resolve(replies.shift()!),
    );
    const old = await invoke("list_rows", { db: "kept-2" }, true);
    await settle();
    const pending = invoke("list_rows", { db: "kept-2" }, true);
    const firstRelease = release;
    const newer = invoke("list_rows", { db: "kept-2" }, true);
    firstRelease('["new"]');
    expect(await pending).toEqual(["new"]);
    release("");
    expect(await newer).toBe(old);
  });

  it("takes over a call the page's first script made, once", async () => {
    const post = installHandler(async () => '["later"]');
    const message = '{"cmd":"list_rows","args":{"db":"early"}}';
    window.__velmor_early = { [message]: Promise.resolve('["early"]') };
    expect(await invoke("list_rows", { db: "early" }, true)).toEqual(["early"]);
    expect(post).not.toHaveBeenCalled();
    expect(await invoke("list_rows", { db: "early" })).toEqual(["later"]);

    window.__velmor_early = { [message]: Promise.reject(new Error('"io error: x"')) };
    await expect(invoke("list_rows", { db: "early" })).rejects.toBe("io error: x");
  });

  it.each([
    ["", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"],
    ["null", "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"],
    ["Ação ✓ 😀", createHash("sha256").update(Buffer.from("Ação ✓ 😀", "utf8")).digest("hex")],
  ])("the token of %j is the hex SHA-256 of its UTF-8 text", async (text, token) => {
    vi.mocked(crypto.subtle.digest).mockRestore();
    expect(await answerToken(text)).toBe(token);
  });
});

describe("api", () => {
  it("sends each command with its argument object, keys in order, values unchanged", async () => {
    const post = installHandler(async () => "null");
    const schema = { name: "X", properties: [] };
    const cases: [() => Promise<unknown>, string][] = [
      [() => api.listTree(), '{"cmd":"list_tree","args":{}}'],
      [() => api.readPage("pages/a.md"), '{"cmd":"read_page","args":{"relPath":"pages/a.md","versioned":true}}'],
      [() => api.pageVersion("pages/a.md"), '{"cmd":"page_version","args":{"relPath":"pages/a.md"}}'],
      [() => api.writePage("p.md", "b"), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":null,"brief":true}}'],
      [() => api.writePage("p.md", "b", null), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":null,"brief":true}}'],
      [() => api.writePage("p.md", "b", ""), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":"","brief":true}}'],
      [() => api.createPage(null, "Sem título"), '{"cmd":"create_page","args":{"parentRel":null,"title":"Sem título"}}'],
      [() => api.createPage("pages/a.md", " t "), '{"cmd":"create_page","args":{"parentRel":"pages/a.md","title":" t "}}'],
      [() => api.renamePage("pages/a.md", " B "), '{"cmd":"rename_page","args":{"relPath":"pages/a.md","newTitle":" B "}}'],
      [() => api.deletePage("pages/a.md"), '{"cmd":"delete_page","args":{"relPath":"pages/a.md"}}'],
      [() => api.listDatabases(), '{"cmd":"list_databases","args":{}}'],
      [() => api.createDatabase(schema), '{"cmd":"create_database","args":{"schema":{"name":"X","properties":[]}}}'],
      [() => api.listRows("meetings"), '{"cmd":"list_rows","args":{"db":"meetings"}}'],
      [() => api.createRow("meetings", "T"), '{"cmd":"create_row","args":{"db":"meetings","title":"T"}}'],
      [() => api.setRowProperty("r.md", "Tags", ["a"]), '{"cmd":"set_row_property","args":{"relPath":"r.md","key":"Tags","value":["a"]}}'],
      [() => api.setRowProperty("r.md", "Tags", null), '{"cmd":"set_row_property","args":{"relPath":"r.md","key":"Tags","value":null}}'],
      [() => api.search(" x "), '{"cmd":"search","args":{"query":" x "}}'],
      [() => api.startRecording("databases/meetings/a.md"), '{"cmd":"start_recording","args":{"relPath":"databases/meetings/a.md"}}'],
      [() => api.stopRecording(), '{"cmd":"stop_recording","args":{}}'],
      [() => api.recordingState(), '{"cmd":"recording_state","args":{}}'],
    ];
    for (const [call, sent] of cases) {
      post.mockClear();
      await call();
      expect(post).toHaveBeenCalledWith(sent);
    }
  });
});
