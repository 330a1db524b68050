import { describe, expect, it, vi, beforeEach } from "vitest";
import { invoke, listen } from "./bridge";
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

describe("api", () => {
  it("sends each command with its argument object, keys in order, values unchanged", async () => {
    const post = installHandler(async () => "null");
    const schema = { name: "X", properties: [] };
    const cases: [() => Promise<unknown>, string][] = [
      [() => api.listTree(), '{"cmd":"list_tree","args":{}}'],
      [() => api.readPage("pages/a.md"), '{"cmd":"read_page","args":{"relPath":"pages/a.md"}}'],
      [() => api.writePage("p.md", "b"), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":null}}'],
      [() => api.writePage("p.md", "b", null), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":null}}'],
      [() => api.writePage("p.md", "b", ""), '{"cmd":"write_page","args":{"relPath":"p.md","body":"b","title":""}}'],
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
