import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import MeetingRecorderBar from "./MeetingRecorderBar";
import { flush, stubApi } from "./test_api";

const PATH = "databases/meetings/kickoff.md";
let stubs: ReturnType<typeof stubApi>;

beforeEach(() => {
  vi.useFakeTimers();
  stubs = stubApi();
});

const status = (state: string) => act(() => window.__velmor_event!("recording-status", JSON.stringify({ state })));
const level = (mic: number, sys: number) => act(() => window.__velmor_event!("audio-level", JSON.stringify({ mic, sys })));
const text = () => document.body.textContent;
const fill = (label: string) => (screen.getByTitle(label).querySelector(".bg-green-500") as HTMLElement).style.width;

async function show(path = PATH) {
  const view = render(<MeetingRecorderBar relPath={path} />);
  await flush();
  return view;
}

describe("MeetingRecorderBar", () => {
  it("runs through a recording and its processing", async () => {
    await show();
    expect(text()).toBe(" Gravar reunião");
    fireEvent.click(screen.getByRole("button"));
    expect(stubs.startRecording).toHaveBeenCalledWith(PATH);
    await flush();
    expect(text()).toContain("00:00");
    await flush(3000);
    expect(text()).toContain("00:03");
    level(0.2, 0.001);
    expect(fill("mic")).toBe("80%");
    expect(fill("sist.")).toBe("0%");
    fireEvent.click(screen.getByText("■ Parar"));
    expect(stubs.stopRecording).toHaveBeenCalledTimes(1);
    await flush(2000);
    // Still recording until the processing reports.
    expect(text()).toContain("00:05");
    status("transcribing");
    expect(text()).toBe("⏳ Transcrevendo com whisper… (pode levar alguns minutos)");
    status("summarizing");
    expect(text()).toBe("✨ Gerando resumo, decisões e action items…");
    status("done");
    expect(text()).toBe(" Gravar reunião");
    // A second recording on the same page starts its clock afresh.
    status("recording");
    expect(text()).toContain("00:00");
  });

  it.each([
    ["a rejected start", async () => {
      stubs.startRecording.mockRejectedValueOnce("já existe uma gravação em andamento");
      fireEvent.click(screen.getByRole("button"));
      await flush();
    }, "já existe uma gravação em andamento ok"],
    ["an error status", async () => status("error: ffmpeg falhou"), "error: ffmpeg falhou ok"],
    ["a rejected stop", async () => {
      status("recording");
      stubs.stopRecording.mockRejectedValueOnce("nenhuma gravação em andamento");
      fireEvent.click(screen.getByText("■ Parar"));
      await flush(5000);
    }, "nenhuma gravação em andamento ok"],
  ])("shows %s with ok returning to idle", async (_case, act_, shown) => {
    await show();
    await act_();
    expect(text()).toBe(shown);
    fireEvent.click(screen.getByText("ok"));
    expect(text()).toBe(" Gravar reunião");
  });

  it("ignores unknown statuses and takes levels in any state", async () => {
    await show();
    status("paused");
    expect(text()).toBe(" Gravar reunião");
    level(0.3, 0.1);
    status("recording");
    expect(fill("mic")).toBe("100%");
    expect(fill("sist.")).toBe("40%");
  });

  it.each([
    ["the same page", { rel_path: PATH, elapsed_secs: 61 }, "01:01"],
    ["another page", { rel_path: "databases/meetings/outra.md", elapsed_secs: 61 }, null],
    ["no recording", null, null],
  ])("on show asks the recording state: %s", async (_case, answer, clock) => {
    stubs.recordingState.mockResolvedValueOnce(answer);
    await show();
    if (clock) {
      expect(text()).toContain(clock);
      await flush(1000);
      expect(text()).toContain("01:02");
    } else expect(text()).toBe(" Gravar reunião");
  });

  it("asks again when the path changes, and stays as it is when that is rejected", async () => {
    const { rerender } = await show();
    stubs.recordingState.mockRejectedValueOnce("x");
    rerender(<MeetingRecorderBar relPath="databases/meetings/b.md" />);
    await flush();
    expect(stubs.recordingState).toHaveBeenCalledTimes(2);
    expect(text()).toBe(" Gravar reunião");
  });

  it("stops listening when removed", async () => {
    const { unmount } = await show();
    unmount();
    status("transcribing");
    level(0.1, 0.1);
    expect(text()).toBe("");
  });
});
