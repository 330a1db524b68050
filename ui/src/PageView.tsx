import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { api } from "./api";
import { MEETING_PREFIX, NEW_PAGE_TITLE, SAVE_ERROR_PREFIX } from "./constants";
import MeetingRecorderBar from "./MeetingRecorderBar";
import { openPageSession, type EditorPort, type PageViewState } from "./page_session";

// The block editor and its libraries make up most of the bundle: loaded on first use.
const PageEditor = lazy(() => import("./PageEditor"));

interface Props {
  relPath: string;
  vaultVersion: number;
  onRenamed: () => void;
}

function prefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
}

export default function PageView({ relPath, vaultVersion, onRenamed }: Props) {
  // The view is keyed by its path, so one session serves the view's whole life.
  const [session] = useState(() => openPageSession(relPath, api));
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const onReady = useCallback((port: EditorPort) => session.attachEditor(port), [session]);

  useLayoutEffect(() => {
    session.start();
    return () => session.detach();
  }, [session]);

  // Each vault change re-reads the page; before the first load has finished this does nothing.
  useEffect(() => {
    session.vaultChanged();
  }, [session, vaultVersion]);

  // The editor reaches 3rem past the column on each side for its "+" and drag handle; the column's
  // own padding keeps them inside the main area in a narrow window.
  return (
    <div className="mx-auto max-w-3xl px-12 py-8">
      {relPath.startsWith(MEETING_PREFIX) && <MeetingRecorderBar relPath={relPath} />}
      <TitleField value={state.title} onChange={(text) => session.setTitle(text)} onBlur={onRenamed} />
      <div className={state.loaded ? "mt-4 -mx-12" : "hidden"}>
        <Suspense fallback={null}>
          <PageEditor theme={prefersDark() ? "dark" : "light"} onReady={onReady} />
        </Suspense>
      </div>
      <div className="mt-6 flex items-center justify-between text-xs text-neutral-400">
        <span className="font-mono">{relPath}</span>
        <span className={state.status === "failed" ? "text-red-500" : undefined}>{statusText(state)}</span>
      </div>
    </div>
  );
}

function statusText(state: PageViewState): string {
  switch (state.status) {
    case "saving":
      return "salvando…";
    case "saved":
      return "salvo";
    case "failed":
      return SAVE_ERROR_PREFIX + (state.error ?? "");
    default:
      return "";
  }
}

// The title on as many lines as it needs: a one-line field would cut a long title at the
// window's edge. A title stays one line of text, so Enter and pasted line breaks add none.
function TitleField({ value, onChange, onBlur }: { value: string; onChange: (text: string) => void; onBlur: () => void }) {
  const field = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    const fit = () => {
      el.style.height = "auto";
      el.style.height = `${el.scrollHeight}px`;
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, [value]);
  return (
    <textarea
      ref={field}
      rows={1}
      className="block w-full resize-none overflow-hidden bg-transparent text-4xl leading-tight font-bold outline-none placeholder:text-neutral-300 dark:placeholder:text-neutral-600"
      placeholder={NEW_PAGE_TITLE}
      value={value}
      onChange={(e) => onChange(e.target.value.replace(/\r?\n/g, " "))}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.preventDefault();
      }}
      onBlur={() => onBlur()}
    />
  );
}
