import type { Json, Property } from "./types";

// How each property type's editor shows a stored value and what it sends for the text it holds.
// The text-like editors (multiselect, date, number, text, url) share one rule, in
// `unchangedCommit`: leaving a field untouched never removes or retypes a stored value that the
// field could not show faithfully.

export type Value = Json | undefined;

export type EditorKind = "checkbox" | "select" | "multiselect" | "date" | "number" | "text";

export function editorKind(type: string): EditorKind {
  switch (type) {
    case "checkbox":
    case "select":
    case "multiselect":
    case "date":
    case "number":
      return type;
    default:
      return "text";
  }
}

export function isTruthy(value: Value): boolean {
  if (value === undefined || value === null || value === false) return false;
  if (typeof value === "number") return value !== 0 && !Number.isNaN(value);
  if (typeof value === "string") return value !== "";
  return true;
}

// The value "written as text": scalars as themselves, lists and mappings as compact JSON.
export function valueAsText(value: Value): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
// The HTML number field's grammar for a valid floating-point number.
const NUMBER_RE = /^-?(\d+(\.\d+)?|\.\d+)([eE][-+]?\d+)?$/;

// What the field shows for a stored value (what a browser field of that kind can hold).
export function fieldText(kind: EditorKind, value: Value): string {
  switch (kind) {
    case "multiselect":
      return Array.isArray(value) ? value.map((v) => valueAsText(v)).join(", ") : "";
    case "date": {
      const text = valueAsText(value);
      return DATE_RE.test(text) ? text : "";
    }
    case "number": {
      const text = valueAsText(value);
      return NUMBER_RE.test(text) ? text : "";
    }
    default:
      return valueAsText(value);
  }
}

// A number as typed: the decimal point written as a point or, as the interface's language
// writes it, a comma. Undefined when the text is no number.
export function numberFromText(text: string): number | undefined {
  const t = text.trim();
  const point = /^[-+]?\d+,\d+([eE][-+]?\d+)?$/.test(t) ? t.replace(",", ".") : t;
  if (!NUMBER_RE.test(point.replace(/^\+/, ""))) return undefined;
  return Number(point);
}

// The value sent for the text a field holds when it is left; undefined when the text is not a
// value of the field's kind (nothing is sent, the stored value stays).
export function commitValue(kind: EditorKind, text: string): Json | undefined {
  switch (kind) {
    case "multiselect": {
      const parts = text
        .split(",")
        .map((p) => p.trim())
        .filter((p) => p !== "");
      return parts.length > 0 ? parts : null;
    }
    case "number":
      return text.trim() === "" ? null : numberFromText(text);
    default:
      return text === "" ? null : text;
  }
}

function sameJson(a: Value, b: Value): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

// For a field left with the text it was drawn with: the value to send again, or undefined to
// send nothing because the stored value is not one the field writes (sending the field's text
// would remove or retype it).
export function unchangedCommit(kind: EditorKind, value: Value): Json | undefined {
  if (value === undefined) return null;
  if (value === null) return undefined;
  const again = commitValue(kind, fieldText(kind, value));
  return sameJson(again, value) ? again : undefined;
}

export function selectChoice(prop: Property, value: Value): string {
  const text = value === undefined || value === null ? "" : valueAsText(value);
  return (prop.options ?? []).includes(text) ? text : "";
}
