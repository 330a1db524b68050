import { useEffect, useRef, useState } from "react";
import {
  commitValue,
  editorKind,
  fieldText,
  isTruthy,
  selectChoice,
  unchangedCommit,
  type EditorKind,
  type Value,
} from "./property_values";
import type { Json, Property } from "./types";

interface Props {
  prop: Property;
  value: Value;
  onCommit: (value: Json) => void;
}

const fieldClass =
  "w-full min-w-32 rounded border border-transparent bg-transparent px-1.5 py-1 outline-none hover:border-neutral-200 focus:border-neutral-300 focus:bg-white dark:hover:border-neutral-700 dark:focus:border-neutral-600 dark:focus:bg-neutral-800";

export default function PropertyCell({ prop, value, onCommit }: Props) {
  const kind = editorKind(prop.type);
  if (kind === "checkbox") {
    return (
      <input
        type="checkbox"
        className="m-1.5"
        checked={isTruthy(value)}
        onChange={(e) => onCommit(e.target.checked)}
      />
    );
  }
  if (kind === "select") {
    return (
      // Without its native look a drop-down lines up with the text fields; the arrow is ours.
      <div className="relative">
        <select
          className={`${fieldClass} appearance-none pr-5`}
          value={selectChoice(prop, value)}
          onChange={(e) => onCommit(e.target.value === "" ? null : e.target.value)}
        >
          <option value="">—</option>
          {(prop.options ?? []).map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
        <svg
          aria-hidden="true"
          viewBox="0 0 8 5"
          className="pointer-events-none absolute top-1/2 right-1.5 h-1.5 w-2 -translate-y-1/2 text-neutral-400"
        >
          <path d="M0.5 0.5 4 4 7.5 0.5" fill="none" stroke="currentColor" strokeWidth="1.2" />
        </svg>
      </div>
    );
  }
  return <TextLikeField kind={kind} value={value} onCommit={onCommit} />;
}

function TextLikeField({ kind, value, onCommit }: { kind: EditorKind; value: Value; onCommit: (value: Json) => void }) {
  const shown = fieldText(kind, value);
  const [text, setText] = useState(shown);
  const focused = useRef(false);

  // A re-read that brings another stored value redraws the field, unless the user is in it.
  useEffect(() => {
    if (!focused.current) setText(shown);
  }, [shown]);

  const leave = () => {
    focused.current = false;
    if (text === shown) {
      const again = unchangedCommit(kind, value);
      if (again !== undefined) onCommit(again);
    } else {
      onCommit(commitValue(kind, text));
    }
  };

  return (
    <input
      type={kind === "date" ? "date" : kind === "number" ? "number" : "text"}
      // An empty date field shows the browser's placeholder date: faint like the other fields' placeholders.
      className={kind === "date" && text === "" ? `${fieldClass} text-current/50` : fieldClass}
      placeholder={kind === "multiselect" ? "a, b, c" : undefined}
      value={text}
      onFocus={() => (focused.current = true)}
      onChange={(e) => setText(e.target.value)}
      onBlur={leave}
    />
  );
}
