import { useEffect, useRef, useState } from "react";
import { api } from "./api";
import { EVENT, ignore, REC_ERROR_PREFIX, REC_STATUS } from "./constants";
import { errorText } from "./error_text";
import { format_elapsed } from "./format_elapsed";
import LevelBar from "./LevelBar";
import { useNativeEvent } from "./useNativeEvent";

export const CLOCK_TICK_MS = 1000;

export type BarState = "idle" | "recording" | "transcribing" | "summarizing" | "error";

interface Levels {
  mic: number;
  sys: number;
}

export default function MeetingRecorderBar({ relPath }: { relPath: string }) {
  const [state, setState] = useState<BarState>("idle");
  const [message, setMessage] = useState("");
  const [elapsed, setElapsed] = useState(0);
  const [levels, setLevels] = useState<Levels>({ mic: 0, sys: 0 });
  const stateRef = useRef(state);
  stateRef.current = state;

  // Reopening the page being recorded picks the recording up with its clock.
  useEffect(() => {
    let current = true;
    api.recordingState().then(
      (status) => {
        if (current && status && status.rel_path === relPath) {
          setElapsed(status.elapsed_secs);
          setState("recording");
        }
      },
      ignore,
    );
    return () => {
      current = false;
    };
  }, [relPath]);

  useNativeEvent<Levels>(EVENT.audioLevel, (payload) => setLevels({ mic: payload.mic, sys: payload.sys }));
  useNativeEvent<{ state: string }>(EVENT.recordingStatus, (payload) => {
    const s = payload.state;
    if (s === REC_STATUS.recording || s === REC_STATUS.transcribing || s === REC_STATUS.summarizing) setState(s);
    else if (s === REC_STATUS.done) setState("idle");
    else if (typeof s === "string" && s.startsWith(REC_ERROR_PREFIX)) {
      setMessage(s);
      setState("error");
    }
  });

  useEffect(() => {
    if (state === "idle") setElapsed(0);
    if (state !== "recording") return;
    const clock = setInterval(() => setElapsed((e) => e + 1), CLOCK_TICK_MS);
    return () => clearInterval(clock);
  }, [state]);

  const start = () => {
    setMessage("");
    api.startRecording(relPath).then(
      () => setState("recording"),
      (reason) => {
        setMessage(errorText(reason));
        setState("error");
      },
    );
  };

  // The bar waits for the processing's first status to leave "recording". A refused stop starts
  // no processing, so no status would ever come: show the refusal instead of a clock running on.
  const stop = () => {
    api.stopRecording().catch((reason) => {
      if (stateRef.current !== "recording") return;
      setMessage(errorText(reason));
      setState("error");
    });
  };

  if (state === "idle") {
    return (
      <div className="mb-4">
        <button
          type="button"
          className="rounded-md border border-red-500 px-3 py-1.5 text-sm text-red-600 hover:bg-red-50 dark:text-red-400 dark:hover:bg-red-950/30"
          onClick={start}
        >
          <span className="inline-block h-2 w-2 rounded-full bg-red-500 align-middle" /> Gravar reunião
        </button>
      </div>
    );
  }

  return (
    <div className="mb-4 flex items-center gap-4 rounded-md border border-red-500 bg-red-50 px-3 py-2 text-sm dark:bg-red-950/30">
      {state === "recording" && (
        <>
          <span className="flex items-center gap-2 font-medium text-red-600 dark:text-red-400">
            <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-red-500" />
            {format_elapsed(elapsed)}
          </span>
          <LevelBar label="mic" value={levels.mic} />
          <LevelBar label="sist." value={levels.sys} />
          <button
            type="button"
            className="ml-auto rounded-md bg-red-600 px-3 py-1 text-white hover:bg-red-700"
            onClick={stop}
          >
            ■ Parar
          </button>
        </>
      )}
      {state === "transcribing" && (
        <span className="text-neutral-500 dark:text-neutral-400">⏳ Transcrevendo com whisper… (pode levar alguns minutos)</span>
      )}
      {state === "summarizing" && (
        <span className="text-neutral-500 dark:text-neutral-400">✨ Gerando resumo, decisões e action items…</span>
      )}
      {state === "error" && (
        <span className="text-red-600 dark:text-red-400">
          {message}{" "}
          <button type="button" className="underline" onClick={() => setState("idle")}>
            ok
          </button>
        </span>
      )}
    </div>
  );
}
