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
import { ignore, SAVE_ERROR_PREFIX } from "./constants";
import { errorText } from "./error_text";
import { commitOnQuit } from "./quit_flush";
import type { Json, Property } from "./types";

// Stores a value; its promise, when it gives one, tells whether the store took it.
type Commit = (value: Json) => void | Promise<unknown>;

interface Props {
  prop: Property;
  value: Value;
  onCommit: Commit;
}

const fieldClass =
  "w-full min-w-32 rounded border border-transparent bg-transparent px-1.5 py-1 outline-none hover:border-neutral-200 focus:border-neutral-300 focus:bg-white dark:hover:border-neutral-700 dark:focus:border-neutral-600 dark:focus:bg-neutral-800";

export default function PropertyCell({ prop, value, onCommit }: Props) {
  const kind = editorKind(prop.type);
  if (kind === "checkbox") {
    // A checkbox shows the stored value, so a rejected change is seen undone.
    const commit = (value: Json) => void Promise.resolve(onCommit(value)).catch(ignore);
    return (
      <input
        type="checkbox"
        className="m-1.5"
        checked={isTruthy(value)}
        onChange={(e) => commit(e.target.checked)}
      />
    );
  }
  if (kind === "select") return <SelectField prop={prop} value={value} onCommit={onCommit} />;
  return <TextLikeField kind={kind} value={value} onCommit={onCommit} />;
}

// A drop-down holds the user's choice in the page itself, and shows the stored value only when a
// re-read brings another one or the store refuses the choice: then the refused choice is seen
// undone. Were the stored value the field's value in every redraw, a redraw that comes between the
// user's choice and its change event (a re-read still bringing the old value) would put the old
// choice back before the event reads it, and the old value would be stored in its place.
function SelectField({ prop, value, onCommit }: Props) {
  const stored = selectChoice(prop, value);
  const field = useRef<HTMLSelectElement>(null);
  const latest = useRef(stored);
  latest.current = stored;
  const showStored = () => {
    if (field.current) field.current.value = latest.current;
  };
  useEffect(showStored, [stored]);
  return (
    // Without its native look a drop-down lines up with the text fields; the arrow is ours.
    <div className="relative">
      <select
        ref={field}
        className={`${fieldClass} appearance-none pr-5`}
        defaultValue={stored}
        onChange={(e) => {
          const choice = e.target.value;
          void Promise.resolve(onCommit(choice === "" ? null : choice)).catch(showStored);
        }}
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

function TextLikeField({ kind, value, onCommit }: { kind: EditorKind; value: Value; onCommit: Commit }) {
  const shown = fieldText(kind, value);
  const [text, setText] = useState(shown);
  // Text that is no value of the field's kind; the stored value stays until it is mended.
  const [invalid, setInvalid] = useState(false);
  // The store's refusal of the text the field holds, which would otherwise read as stored.
  const [rejected, setRejected] = useState<string | null>(null);
  const inside = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  // While the user is in the field, the program's end commits what it holds, as leaving would.
  const stopQuitCommit = useRef<(() => void) | null>(null);
  const committedAtQuit = useRef(false);
  useEffect(() => () => stopQuitCommit.current?.(), []);

  // A re-read that brings another stored value redraws the field, unless the user is in it.
  useEffect(() => {
    if (!inside.current) {
      setText(shown);
      setInvalid(false);
      setRejected(null);
    }
  }, [shown]);

  const send = (sent: Json) => {
    setRejected(null);
    Promise.resolve(onCommit(sent)).catch((reason) => setRejected(errorText(reason)));
  };

  const leave = (field: HTMLInputElement) => {
    inside.current = false;
    stopQuitCommit.current?.();
    stopQuitCommit.current = null;
    // A date typed only in part reads as an empty field: that is no removal of the date.
    if (kind === "date" && field.validity?.badInput) {
      setInvalid(true);
      return;
    }
    if (text === shown) {
      setInvalid(false);
      const again = unchangedCommit(kind, value);
      if (again !== undefined) send(again);
      return;
    }
    const sent = commitValue(kind, text);
    setInvalid(sent === undefined);
    if (sent !== undefined) send(sent);
  };

  const latestLeave = useRef(leave);
  latestLeave.current = leave;

  let className = fieldClass;
  if (invalid || rejected !== null) className += " border-red-400 dark:border-red-500";
  // An empty date field would draw the browser's placeholder date, which reads like a date; it
  // shows its digits only while it is being typed in.
  else if (kind === "date" && text === "") className += " text-transparent focus:text-inherit";

  return (
    <input
      type={kind === "date" ? "date" : "text"}
      inputMode={kind === "number" ? "decimal" : undefined}
      className={className}
      aria-invalid={invalid || rejected !== null || undefined}
      title={rejected === null ? undefined : SAVE_ERROR_PREFIX + rejected}
      placeholder={kind === "multiselect" ? "a, b, c" : undefined}
      value={text}
      ref={field}
      onFocus={() => {
        inside.current = true;
        committedAtQuit.current = false;
        stopQuitCommit.current?.();
        stopQuitCommit.current = commitOnQuit(() => {
          if (!field.current || !inside.current) return;
          latestLeave.current(field.current);
          committedAtQuit.current = true;
        });
      }}
      onChange={(e) => setText(e.target.value)}
      onBlur={(e) => {
        // Already committed for the program's end: the same text is not sent twice.
        if (committedAtQuit.current) committedAtQuit.current = false;
        else leave(e.currentTarget);
      }}
    />
  );
}
