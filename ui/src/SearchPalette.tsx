import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { api } from "./api";
import { ignore } from "./constants";
import { keepFocus } from "./focus_return";
import type { SearchHit } from "./types";

export const SEARCH_DEBOUNCE_MS = 150;

interface Props {
  onClose: () => void;
  onOpen: (relPath: string) => void;
}

export default function SearchPalette({ onClose, onOpen }: Props) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [highlight, setHighlight] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Set when the highlight moves by a key or new hits arrive: the highlighted hit is then
  // scrolled into view (a pointer's highlight is already in view, and scrolling would move the
  // list under it).
  const follow = useRef(false);

  // The focus goes back where it was when the palette closes: the field, or the editor with its
  // caret and selection, takes the next key.
  useLayoutEffect(() => {
    const restore = keepFocus();
    inputRef.current?.focus();
    return restore;
  }, []);

  useLayoutEffect(() => {
    if (!follow.current) return;
    follow.current = false;
    const list = listRef.current;
    const hit = list?.children[highlight] as HTMLElement | undefined;
    if (!list || !hit) return;
    if (highlight === 0) list.scrollTop = 0;
    else hit.scrollIntoView({ block: "nearest" });
  }, [highlight, hits]);

  // One search per pause in the typing; the previous hits stay until the next answer.
  useEffect(() => {
    const timer = setTimeout(() => {
      if (query.trim() === "") {
        setHits([]);
        setHighlight(0);
        return;
      }
      api.search(query).then(
        (answer) => {
          follow.current = true;
          setHits(answer);
          setHighlight(0);
        },
        ignore,
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      follow.current = true;
      setHighlight((i) => Math.max(0, Math.min(i + 1, hits.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      follow.current = true;
      setHighlight((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const hit = hits[highlight];
      if (hit) onOpen(hit.rel_path);
    }
  };

  return (
    <div className="fixed inset-0 z-50 bg-black/30" onClick={onClose}>
      <div
        className="mx-auto mt-24 w-full max-w-xl overflow-hidden rounded-lg bg-white shadow-lg dark:bg-neutral-800"
        onClick={(e) => e.stopPropagation()}
      >
        <input
          ref={inputRef}
          className="w-full border-b border-neutral-200 bg-transparent px-4 py-3 text-lg outline-none dark:border-neutral-700"
          placeholder="Buscar no vault…"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div ref={listRef} className="max-h-80 overflow-y-auto">
          {hits.map((hit, i) => (
            <button
              key={`${hit.rel_path}\u0000${i}`}
              type="button"
              className={`block w-full px-4 py-2 text-left ${i === highlight ? "bg-neutral-100 dark:bg-neutral-700" : ""}`}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => onOpen(hit.rel_path)}
            >
              <div className="text-sm font-medium">{hit.title}</div>
              <div className="truncate text-xs text-neutral-500 dark:text-neutral-400">{hit.snippet}</div>
              <div className="font-mono text-[10px] text-neutral-400">{hit.rel_path}</div>
            </button>
          ))}
          {query.trim() !== "" && hits.length === 0 && (
            <div className="px-4 py-3 text-sm text-neutral-400">Nada encontrado</div>
          )}
        </div>
      </div>
    </div>
  );
}
